// Program runs with stalls injected into the reads: every axis that lost steps must show a
// possible error for the time away, the decoder's own errors not counted.
#include <cstdio>

#include "ratio_report.h"
#include "tracking/tracking.h"

namespace tracking {

void run_stalled(bool interrupt, free_results& f) {
    for (int i = 0; i < plan.stall_runs; ++i)
        f.program_stalled.add(program_run(interrupt, f.ladder_rate, plan.stall_run_s, true));
}

bool stalls_summary(bool interrupt, const free_results& f) {
    std::printf("  with stalls injected into the data reads (30 us to 2 ms, one every 20 ms), %s steps/s, %.1f s a "
                "run:\n",
                round_rate(f.ladder_rate).c_str(), plan.stall_run_s);
    print_set("program", f.program_stalled);
    int lossy_stalled = 0, marked_stalled = 0, unflagged_stalled = 0;
    f.program_stalled.marks(lossy_stalled, marked_stalled, unflagged_stalled);
    int lossy = lossy_stalled, marked = marked_stalled, unflagged = unflagged_stalled;
    f.program.marks(lossy, marked, unflagged);
    f.program_sustained.marks(lossy, marked, unflagged);
    const std::string name = "tracking/" + mode_name(interrupt) + "/marks";
    // No lossy axis-run at all is no evidence: NOT MET.
    return bench::verdict(name.c_str(), lossy > 0 ? static_cast<double>(marked) / lossy : 0.0, 1.0, true,
                          "axis-runs that lost steps and show a possible error for time away (the decoder's own "
                          "errors not counted), %d of %d, %d of them with no error of the decoder's (with stalls "
                          "injected %d of %d, %d)",
                          marked, lossy, unflagged, marked_stalled, lossy_stalled, unflagged_stalled);
}

}  // namespace tracking
