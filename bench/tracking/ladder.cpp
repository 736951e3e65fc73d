// The bare reader's ladder: the verdict rate is the highest rate at which a bare reader's
// windows are clean often enough, so the verdict runs where the host's gaps matter.
#include "tracking/tracking.h"

namespace tracking {
namespace {

constexpr double ladder_rates[] = {1000,  1400,  2000,  2800,  4000,  5600,  8000,  11000,
                                   16000, 22000, 32000, 45000, 64000, 90000, 128000};
// The bare reader's windows clean at least this often at the verdict rate (the lowest rate
// if none is).
constexpr double ladder_goal = 0.95;

}  // namespace

void climb_ladder(bool interrupt, free_results& f) {
    f.ladder_rate = ladder_rates[0];
    for (double rate : ladder_rates) {
        run_set at;
        for (int i = 0; i < plan.ladder_runs; ++i) at.add(bare_run(interrupt, rate, plan.ladder_s));
        f.ladder.emplace_back(rate, at.clean_windows());
        if (at.clean_windows() < ladder_goal) break;
        f.ladder_rate = rate;
    }
}

}  // namespace tracking
