// What a running machine asks of the jog link: the moves dro-jog orders. Apart from the
// machine model, so that the link (and dro-jog with it) needs nothing of the simulation.
#pragma once
#include <cstdint>

namespace sim {

// Moves asked for from outside while the machine runs (dro-jog, through the jog link).
// The machine's thread calls it about every 5 ms, from the start of the motion until it
// is stopped (also after the plan has ended).
class jog_source {
public:
    struct order {
        std::int64_t steps[3];     // more steps to make on each axis (signed)
        std::uint32_t glitches[3];  // glitches to make on each axis
        double rate;                // steps per second of jogging
    };
    virtual order take_order() = 0;
    // The jog steps made on each axis so far (totals, signed).
    virtual void report_made(const std::int64_t made[3]) = 0;

protected:
    ~jog_source() = default;
};

}  // namespace sim
