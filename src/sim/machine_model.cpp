#include "sim/machine_model.h"

namespace sim {

motion_plan demo_motion() {
    motion_plan plan;
    plan.repeat = true;
    plan.held = true;
    // seconds, X, Y, Z in steps per second.
    plan.segments = {
        {1.5, {3000, 0, 0}},       // X jogs up
        {0.6, {0, 0, 0}},          // stop
        {1.0, {-2500, 1800, 0}},   // X back, Y starts
        {0.5, {0, 1800, -1200}},   // Z comes down
        {0.8, {0, 0, -1200}},      //
        {0.7, {0, 0, 0}},          // stop
        {1.2, {1500, -3500, 0}},   // X out, Y back
        {0.4, {0, 0, 2400}},       // Z up
        {0.6, {-1000, 0, 0}},      // X reverses, short
        {0.9, {0, 2000, 0}},       // Y
        {0.8, {0, 0, 0}},          // stop
        {1.6, {-2000, -187.5, 375}},  // all three back to where the round began
        {0.6, {0, 0, 0}},
    };
    return plan;
}

motion_plan constant_rate(double rate, double seconds) {
    motion_plan plan;
    plan.segments = {{seconds, {rate, -rate, rate}}};
    plan.staggered = false;
    return plan;
}

motion_plan steady_rates(const double rate[3]) {
    motion_plan plan;
    // Long rounds keep a fractional rate exact over each round.
    plan.segments = {{3600.0, {rate[0], rate[1], rate[2]}}};
    plan.repeat = true;
    return plan;
}

motion_plan still_motion() { return motion_plan{}; }

}  // namespace sim
