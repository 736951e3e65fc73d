// The machine the encoders are mounted on: per axis a position in steps (one step per
// edge of either phase), turned into the six encoder lines.
#pragma once
#include <cstdint>
#include <vector>

namespace sim {

// The two phase bits of an axis at a position, as a count_dir 0 reader forms them
// (lower line + 2 x higher line): moving up, the higher line leads.
inline unsigned phase_state(std::int64_t position) {
    static constexpr unsigned cycle[4] = {0, 2, 3, 1};
    return cycle[static_cast<std::uint64_t>(position) & 3u];
}

// The data-register byte for three positions: axis a on lines 2a (lower) and 2a + 1.
inline std::uint8_t lines_for(const std::int64_t position[3], std::uint8_t high_bits = 0) {
    unsigned byte = high_bits & 0xC0u;
    for (int a = 0; a < 3; ++a) byte |= phase_state(position[a]) << (2 * a);
    return static_cast<std::uint8_t>(byte);
}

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
    // outruns the reader, however the host schedules the two threads.
    bool paced = false;
};

// A machinist jogging: moves of a few thousand steps per second on each axis, with stops
// and reversals; each round ends where it began, and repeats for ever.
motion_plan demo_motion();
// All three axes at `rate` steps per second for `seconds`: X and Z up, Y down.
motion_plan constant_rate(double rate, double seconds);

}  // namespace sim
