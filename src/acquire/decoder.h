// The quadrature step decoder: which windows of an axis's last states count, and one step.
#pragma once
#include <array>
#include <cstdint>

#include "state/state.h"

// +1 or -1 for a window (h3, h2, h1, new) that counts, 0 for one that does not; indexed
// by h3 << 6 | h2 << 4 | h1 << 2 | new.
extern const std::array<std::int8_t, 256> quadrature_windows;

// One change of an axis's 2-bit state: the count moved by one unit, or left alone and an
// error counted. axis is 1 (X), 2 (Y) or 3 (Z). Safe in interrupt context. Inline: it runs
// up to three times per port sample, and a call would copy the 80-bit values through memory.
inline real80 quadrature_step(int16 new_state, real80 unit, real80 count, int16 axis)
    REQUIRES(platform::interrupt_flag) {
    if (axis < 1 || axis > axis_count) return count;
    channel_record& ch = channel[axis - 1];
    const int h1 = ch.laststate;
    const int h2 = ch.laststate2;
    const int h3 = ch.laststate3;
    // A history value outside 0..3 (a bad rewrite) is no neighbour of anything.
    const bool in_range = ((h1 | h2 | h3 | new_state) & ~3) == 0;
    const int step = in_range ? quadrature_windows[h3 << 6 | h2 << 4 | h1 << 2 | new_state] : 0;
    ch.laststate3 = ch.laststate2;
    ch.laststate2 = ch.laststate;
    ch.laststate = new_state;
    if (step > 0) return count + unit;
    if (step < 0) return count - unit;
    ch.errors = static_cast<int32>(static_cast<std::uint32_t>(ch.errors) + 1u);
    ch.error_flag = 1;
    return count;
}
