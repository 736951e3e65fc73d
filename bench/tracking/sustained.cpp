// Long runs of each reader at a rate the host's gaps allow, and the false marks: possible
// errors on axes that lost nothing, in the sustained runs, in runs with stops, starts and
// reversals near that rate, and in the demo's rounds (rests of the interrupt chain included:
// the board knows the plan, and so tells the readers).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ratio_report.h"
#include "state/state.h"
#include "tracking/tracking.h"

namespace tracking {
namespace {

// Stops, starts and reversals at X's `rate` (the other axes at their shares), about 1.6 s.
sim::motion_plan stops_plan(double r) {
    const double y = r * axis_share[1], z = r * axis_share[2];
    sim::motion_plan p;
    p.segments = {
        {0.25, {r, y, z}},     {0.15, {0, 0, 0}},  {0.25, {-r, -y, 0}}, {0.10, {0, 0, -z}},
        {0.15, {0, 0, 0}},     {0.20, {r, 0, z}},  {0.10, {-r, y, -z}}, {0.15, {0, 0, 0}},
        {0.20, {0, -y, z}},    {0.05, {0, 0, 0}},
    };
    return p;
}

double plan_seconds(const sim::motion_plan& p) {
    double s = 0;
    for (const sim::segment& g : p.segments) s += g.seconds;
    return s;
}

void fastest_of(const sim::motion_plan& p, std::int32_t out[3]) {
    for (int a = 0; a < 3; ++a) {
        double m = 1;
        for (const sim::segment& g : p.segments) m = std::max(m, std::fabs(g.rate[a]));
        out[a] = static_cast<std::int32_t>(std::ceil(m));
    }
}

void print_sustained(const char* who, const run_set& s) {
    if (s.runs.empty()) return;
    const free_run& r = s.runs.front();
    std::printf("  %-13s %.0f s at %s steps/s: %s (lost %.0f, E %.0f), longest gap %.0f us: would run clean to %s "
                "steps/s per axis\n",
                who, r.seconds, round_rate(r.rate).c_str(), r.clean() ? "clean" : "NOT clean", r.total_lost(),
                r.total_errors(), r.gap_us, round_rate(two_figures(1e6 / std::max(r.gap_us, 1.0))).c_str());
}

void print_planned(const char* what, const run_set& s) {
    double lost = 0, errors = 0;
    for (const free_run& r : s.runs) {
        lost += r.total_lost();
        errors += r.total_errors();
    }
    std::printf("  %-13s %zu runs, %.0f s: lost %.0f, E %.0f\n", what, s.runs.size(), s.seconds(), lost, errors);
}

}  // namespace

void run_sustained(bool interrupt, free_results& f) {
    // At a rate whose step time is twice the longest gap the bare readers met at the verdict
    // rate.
    double gap = std::max(f.bare_a.longest_gap_us(), f.bare_b.longest_gap_us());
    f.sustained_rate = std::min(f.ladder_rate, std::max(100.0, two_figures(0.5e6 / std::max(gap, 1.0))));
    f.bare_sustained.add(bare_run(interrupt, f.sustained_rate, plan.sustained_s));
    f.program_sustained.add(program_run(interrupt, f.sustained_rate, plan.sustained_s));
    const sim::motion_plan stops = stops_plan(f.sustained_rate);
    std::int32_t fastest[3];
    fastest_of(stops, fastest);
    for (int i = 0; i < plan.stop_runs; ++i)
        f.program_stops.add(planned_run(interrupt, stops, plan_seconds(stops), fastest));
    // The demo as dro-sim runs it: its own plan and the default fastest rates; stopped in the
    // last round's final rest.
    const sim::motion_plan demo = sim::demo_motion();
    const std::int32_t defaults[3] = {default_fastest_rate, default_fastest_rate, default_fastest_rate};
    f.program_demo.add(planned_run(interrupt, demo, plan.demo_rounds * plan_seconds(demo) - 0.3, defaults));
}

bool sustained_summary(bool interrupt, const free_results& f) {
    const std::string name = "tracking/" + mode_name(interrupt) + "/false_marks";
    std::printf("  sustained:\n");
    print_sustained("bare reader", f.bare_sustained);
    print_sustained("program", f.program_sustained);
    std::printf("  with stops, starts and reversals, X at up to %s steps/s:\n", round_rate(f.sustained_rate).c_str());
    print_planned("program", f.program_stops);
    std::printf("  the demo's rounds, the default fastest rates:\n");
    print_planned("program", f.program_demo);
    int axes = 0, marked = 0, owed = 0;
    f.program_sustained.false_marks(axes, marked, owed);
    f.program_stops.false_marks(axes, marked, owed);
    const bool steady = bench::verdict(
        name.c_str(), axes > 0 ? static_cast<double>(marked) / axes : 1.0, 0.01, false,
        "axis-runs that lost nothing and show a possible error with no gap between reads of a step's time, %d of %d "
        "(%.0f s sustained at %s steps/s and %zu runs with stops, starts and reversals near it); marked after a gap "
        "that could have held two steps at the stated rate, nothing lost by luck: %d",
        marked, axes, plan.sustained_s, round_rate(f.sustained_rate).c_str(), f.program_stops.runs.size(), owed);
    int demo_axes = 0, demo_marked = 0, demo_owed = 0;
    f.program_demo.false_marks(demo_axes, demo_marked, demo_owed);
    double demo_errors = 0, demo_lost = 0;
    for (const free_run& r : f.program_demo.runs) {
        demo_errors += r.total_errors();
        demo_lost += r.total_lost();
    }
    const bool demo = bench::verdict((name + "/demo").c_str(), demo_marked, 0, false,
                                     "the demo's %d rounds: axes that lost nothing and show a possible error %d of %d "
                                     "(E %.0f in all, %.0f steps lost)",
                                     plan.demo_rounds, demo_marked, demo_axes, demo_errors, demo_lost);
    const int faults = f.program_sustained.count(&free_run::decoding_fault);
    const bool own = bench::verdict((name + "/own_losses").c_str(), faults, 0, false,
                                    "sustained program runs that lost steps where no gap between reads held two of an "
                                    "axis's steps %d",
                                    faults);
    return steady && demo && own;
}

}  // namespace tracking
