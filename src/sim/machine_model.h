// The machine the encoders are mounted on: per axis a position in steps (one step per
// edge of either phase), turned into the six encoder lines.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/sim/encoder_lines.h"
#include "sim/jog_source.h"

namespace sim {

// One change of the lines in a step list: each axis moves by delta steps (-1, 0 or +1;
// +-2 changes both phases at once, which a decoder must reject).
struct step {
    std::int8_t delta[3];
};

// A stretch of motion: for `seconds`, axis a moves at rate[a] steps per second (the sign
// is the direction, 0 stands still).
struct segment {
    double seconds;
    double rate[3];
};

struct motion_plan {
    std::vector<segment> segments;
    bool repeat = false;
    // The axes' steps fall between each other's (a third of a step apart) instead of on
    // the same instants.
    bool staggered = true;
    // Every n-th step of an axis (0: never) is preceded by a glitch: both of its phases
    // flip at once for a moment.
    int glitch_every = 0;
    // Each change of the lines waits until a data read has seen it: the machine never
    // outruns the reader, however the host schedules it (one change a read).
    bool paced = false;
    // With paced: after a change was seen, the next one also waits until the port was read
    // this many more times (0: no more), so a polling reader has returned for a display
    // pass in between. The machine's clock stops while it waits: it never catches up in a
    // burst after a time nothing read the port.
    int settle_reads = 0;
    // Glitches per second on each axis (0: none), at any time, moving or not: both phases
    // flip for a moment and come back. Until the motion is stopped.
    double glitches_per_second = 0;
    // Moves from outside (not owned; must outlive the motion), or none.
    jog_source* jog = nullptr;
    // The plan's moves wait until the motion is released (jogs and glitches do not).
    bool held = false;
};

// A machinist jogging: moves of a few thousand steps per second on each axis, with stops
// and reversals; each round ends where it began, and repeats for ever. Held: it begins when
// released (dro-sim: when the readout first opens).
motion_plan demo_motion();
// All three axes at `rate` steps per second for `seconds`: X and Z up, Y down.
motion_plan constant_rate(double rate, double seconds);
// Each axis at its own rate (steps per second, signed) for ever.
motion_plan steady_rates(const double rate[3]);
// Nothing moves (but jogs and glitches).
motion_plan still_motion();

}  // namespace sim
