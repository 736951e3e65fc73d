// Turns at the verdict rate: bare reader A, the program and bare reader B, each first in
// turn. The verdict is the median turn's ratio of bare reader A's losses a second to the
// program's; its A/A the same ratio of bare reader A's to bare reader B's, from the same turns.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ratio_report.h"
#include "tracking/tracking.h"

namespace tracking {
namespace {

// The program loses at most 1 / goal times as often as a bare reader in the same turns.
constexpr double goal = 0.8;

// How much less often `b` loses than `a`: a's losses (gaps between reads that held two steps
// of an axis) a second over b's, one added to each so that none is no division by zero.
double loss_ratio(const free_run& a, const free_run& b) {
    if (a.seconds <= 0 || b.seconds <= 0) return 0;
    return ((static_cast<double>(a.lossy_gaps) + 1) / a.seconds) / ((static_cast<double>(b.lossy_gaps) + 1) / b.seconds);
}

// Turn by turn, sorted: the host's state drifts between turns, and a burst of it in one
// turn weighs only that turn.
std::vector<double> turn_ratios(const run_set& a, const run_set& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.runs.size() && i < b.runs.size(); ++i) r.push_back(loss_ratio(a.runs[i], b.runs[i]));
    std::sort(r.begin(), r.end());
    return r;
}

double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    return sorted[static_cast<std::size_t>(std::lround(q * static_cast<double>(sorted.size() - 1)))];
}

}  // namespace

void take_turns(bool interrupt, free_results& f, int turns) {
    for (int i = 0; i < turns; ++i)
        for (int k = 0; k < 3; ++k) switch ((i + k) % 3) {
                case 0: f.bare_a.add(bare_run(interrupt, f.ladder_rate, plan.run_s)); break;
                case 1: f.program.add(program_run(interrupt, f.ladder_rate, plan.run_s)); break;
                default: f.bare_b.add(bare_run(interrupt, f.ladder_rate, plan.run_s)); break;
            }
}

bool turns_summary(bool interrupt, const free_results& f) {
    std::printf("  at %s steps/s, %zu turns of bare reader A, program, bare reader B, %.1f s a run:\n",
                round_rate(f.ladder_rate).c_str(), f.program.runs.size(), plan.run_s);
    print_set("program", f.program);
    print_set("bare reader A", f.bare_a);
    print_set("bare reader B", f.bare_b);
    const std::string name = "tracking/" + mode_name(interrupt) + "/free_running";
    const std::vector<double> turns = turn_ratios(f.bare_a, f.program);
    const std::vector<double> aa = turn_ratios(f.bare_a, f.bare_b);
    bool met;
    if (planted) {
        // The self-test: the planted regression must bring the verdict's ratio below its goal.
        met = bench::verdict(("tracking_selftest/" + mode_name(interrupt)).c_str(), quantile(turns, 0.5), goal, false,
                             "%s, at %s steps/s (the real build's verdict rate), losses a second, bare reader A %.1f, "
                             "program %.1f; the verdict's statistic, the median turn's ratio, quartiles %.2f to %.2f, "
                             "must fall below its goal",
                             planted_what(interrupt).c_str(), round_rate(f.ladder_rate).c_str(), f.bare_a.lossy_gaps_per_s(),
                             f.program.lossy_gaps_per_s(), quantile(turns, 0.25), quantile(turns, 0.75));
    } else {
        met = bench::verdict(name.c_str(), quantile(turns, 0.5), goal, true,
                             "at %s steps/s (the bare reader's lowest losing 10 times a second or more), losses a "
                             "second (gaps between reads that held two steps of an axis), bare reader A %.1f, program "
                             "%.1f; the median turn's ratio of bare reader A's (+1) to the program's (+1), quartiles "
                             "%.2f to %.2f",
                             round_rate(f.ladder_rate).c_str(), f.bare_a.lossy_gaps_per_s(),
                             f.program.lossy_gaps_per_s(), quantile(turns, 0.25), quantile(turns, 0.75));
    }
    std::printf("%s A/A: bare reader A against bare reader B in the same turns, losses a second %.1f and %.1f; the "
                "median turn's ratio %.2f, quartiles %.2f to %.2f (information: the verdict's statistic between two "
                "identical readers)\n",
                planted ? ("tracking_selftest/" + mode_name(interrupt)).c_str() : name.c_str(),
                f.bare_a.lossy_gaps_per_s(), f.bare_b.lossy_gaps_per_s(), quantile(aa, 0.5), quantile(aa, 0.25),
                quantile(aa, 0.75));
    if (planted) return met;
    const int faults = f.program.count(&free_run::decoding_fault);
    const bool own = bench::verdict((name + "/own_losses").c_str(), faults, 0, false,
                                    "program runs that lost steps where no gap between reads held two of an axis's "
                                    "steps %d",
                                    faults);
    return met && own;
}

}  // namespace tracking
