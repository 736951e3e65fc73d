// All three axes moving at once, counted by the real readout loop (read_encoders: the
// frame, the display pass and the polling or interrupt reader, default time display) while
// the real terminal renderer draws the screen into a pseudo-terminal, as in use.
//
// The verdicts come from a free-running machine (sim::free_running, the board's line source):
// the encoders' lines are worked out from the clock at every read, each axis at its own rate
// with its steps between the others', and nothing waits for the reader. Steps are lost
// whenever the reader is away from the port for longer than a step, for whatever reason: the
// loop's own work or the host holding its thread off. The machine itself tells every gap
// between two reads that held two steps of an axis (a loss for any reader), so each run
// gives how often its reader lost, beside whether its count came out right. In interrupt
// mode the card's interrupts come from the board's own interrupt thread, with its latency,
// for the program's handler and the bare reader's alike.
//
// Per mode: a bare reader (a loop that only reads and decodes) climbs a ladder of rates to
// the lowest where it loses some ten times a second; at that rate the program and two bare
// readers take turns, and the verdict is the median turn's ratio of bare reader A's losses a
// second to the program's, its A/A the same ratio of bare reader A's to bare reader B's. Then
// a sustained run of each reader, runs with stops and the demo's rounds (false marks), and
// program runs with stalls injected into the reads (marks). bench_tracking_planted, built from
// the same sources, plants a regression in each mode and must come out below the goals.
// Any verdict NOT MET makes the exit status 1. DRO_BENCH_QUICK=1: fewer and shorter runs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <ostream>

#include "console/console.h"
#include "ratio_report.h"
#include "terminal/terminal.h"
#include "tracking/tracking.h"

namespace tracking {

free_results free[2];

void print_set(const char* who, const run_set& s) {
    std::printf("  %-13s %2zu runs: clean runs %.2f, clean windows %.3f, lossy gaps %.1f/s; longest gap median %.0f "
                "us, max %.0f us; gaps/s over 10 us %.0f, 20 us %.0f, 50 us %.1f, 100 us %.2f, 1 ms %.3f",
                who, s.runs.size(), s.clean_runs(), s.clean_windows(), s.lossy_gaps_per_s(), s.median_gap_us(),
                s.longest_gap_us(), s.gaps_per_s(3), s.gaps_per_s(4), s.gaps_per_s(5), s.gaps_per_s(6),
                s.gaps_per_s(9));
    if (s.silent() > 0) std::printf("; lost beyond the marks %.0f", s.silent());
    if (s.unfair() > 0) std::printf(" {UNFAIR: %d runs began with a thread of an earlier run alive}", s.unfair());
    std::printf("\n");
}

namespace {

void free_running_verdict(benchmark::State& state, bool interrupt) {
    for (auto _ : state) {
        free_results& f = free[interrupt];
        f = free_results{};
        count_threads_between_runs();
        const auto began = clock::now();
        const double saved = planted ? saved_verdict_rate(interrupt) : 0;
        if (saved > 0) f.ladder_rate = saved;
        else climb_ladder(interrupt, f);
        if (planted) plant_for_rate(interrupt, f.ladder_rate);
        take_turns(interrupt, f, planted ? plan.planted_turns : plan.turns);
        if (!planted) {
            save_verdict_rate(interrupt, f.ladder_rate);
            run_sustained(interrupt, f);
            run_stalled(interrupt, f);
        }
        f.ran = true;
        state.counters["rate"] = f.ladder_rate;
        state.counters["program_clean_windows"] = f.program.clean_windows();
        state.SetIterationTime(std::chrono::duration<double>(clock::now() - began).count());
    }
}

bool free_summary(bool interrupt) {
    const free_results& f = free[interrupt];
    if (!f.ran) return true;
    std::printf("tracking %s, free-running machine (X at the rate, Y at %.2f of it down, Z at %.2f; windows of %.0f "
                "ms; each axis's fastest rate stated as the machine's)%s:\n",
                mode_name(interrupt).c_str(), -axis_share[1], axis_share[2], window_ns / 1e6,
                interrupt ? "; interrupts from the board's interrupt thread" : "");
    if (!f.ladder.empty()) {
        std::printf("  bare reader's ladder (clean windows, and losses a second in its run that lost least; %d x %.1f s a rate):", plan.ladder_runs,
                    plan.ladder_s);
        for (const auto& r : f.ladder)
            std::printf(" %sk %.2f %.1f/s", round_rate(r.rate / 1e3).c_str(), r.clean_windows, r.losses_per_s);
        std::printf(" => %s steps/s\n", round_rate(f.ladder_rate).c_str());
    }
    bool ok = turns_summary(interrupt, f);
    if (planted) return ok;
    ok = sustained_summary(interrupt, f) && ok;
    ok = stalls_summary(interrupt, f) && ok;
    return ok;
}

}  // namespace
}  // namespace tracking

int main(int argc, char** argv) {
    using namespace tracking;
    read_plan();
    for (bool interrupt : {false, true})
        add("tracking/" + mode_name(interrupt) + "/free_running" + (planted ? "/planted" : ""),
            [=](benchmark::State& s) { free_running_verdict(s, interrupt); });
    if (!planted) register_clocked();
    benchmark::Initialize(&argc, argv);
    const bool color = ::isatty(STDOUT_FILENO);
    // The terminal is ours: a known type, and the Unicode glyphs the renderer prefers.
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    if (!open_terminal()) return 1;
    bench::collecting_reporter reporter(color ? benchmark::ConsoleReporter::OO_Defaults
                                              : benchmark::ConsoleReporter::OO_Tabular);
    {
        // The table goes where standard output was; the renderer has the pseudo-terminal.
        __gnu_cxx::stdio_filebuf<char> out_buf(::dup(saved_stdout()), std::ios::out);
        std::ostream out(&out_buf);
        reporter.SetOutputStream(&out);
        terminal::install();
        benchmark::RunSpecifiedBenchmarks(&reporter);
        console::restore_mode();
        terminal::shutdown();
        out.flush();
        reporter.SetOutputStream(&std::cout);
    }
    close_terminal();
    if (!planted) {
        clocked_summary();
        const double pass = reporter.ns_per_item("readout/display_pass/three_axes_changed");
        const double quiet = reporter.ns_per_item("readout/poll_encoders/quiet_exit");
        if (pass > 0 && quiet > 0)
            std::printf("polling loop between two reads while moving, default time display: display pass %.0f ns + "
                        "quiet exit %.0f ns = %.0f ns (simulated port)\n",
                        pass, quiet, pass + quiet);
    }
    std::printf("terminal output over all runs: %.1f MB\n", static_cast<double>(bytes_drawn()) / 1e6);
    if (plan.quick) std::printf("DRO_BENCH_QUICK: a short look, fewer and shorter runs than the verdicts want\n");
    bool ok = true;
    for (bool interrupt : {false, true}) ok = free_summary(interrupt) && ok;
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
