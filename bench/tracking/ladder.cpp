// The bare reader's ladder: the verdict rate is the lowest rate at which a bare reader loses
// often enough for the turns to count its losses, so the verdict runs where the host's gaps
// matter and a turn's ratio is not a handful of chance losses.
#include <algorithm>

#include "tracking/tracking.h"

namespace tracking {
namespace {

constexpr double ladder_rates[] = {1000,  1400,  2000,  2800,  4000,  5600,  8000,  11000,
                                   16000, 22000, 32000, 45000, 64000, 90000, 128000};
// At the verdict rate a bare reader loses at least this often (the highest rate if it never
// does): some tens of losses a turn, so that two identical readers' ratio is near 1.
constexpr double ladder_goal_losses_per_s = 10;

}  // namespace

void climb_ladder(bool interrupt, free_results& f) {
    for (double rate : ladder_rates) {
        run_set at;
        for (int i = 0; i < plan.ladder_runs; ++i) at.add(bare_run(interrupt, rate, plan.ladder_s));
        // Each run must lose that often: a burst of the host in one run is not the rate's.
        double fewest = 1e300;
        for (const free_run& r : at.runs) fewest = std::min(fewest, r.seconds > 0 ? r.lossy_gaps / r.seconds : 0.0);
        f.ladder.push_back({rate, at.clean_windows(), fewest});
        f.ladder_rate = rate;
        if (fewest >= ladder_goal_losses_per_s) break;
    }
}

}  // namespace tracking
