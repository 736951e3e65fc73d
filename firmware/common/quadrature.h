// The counter adapter's decoding rule: one change of an axis's two lines, old state to new.
// Freestanding, shared by the AVR firmware and the host tests.
//
// An axis's state is its lower line in bit 0 and its higher line in bit 1, as the PC's port
// reader makes it. Counting up runs 0 -> 2 -> 3 -> 1 -> 0 (the higher line leads), the
// PC's direction. A change of one line is a step up or down; a change of both at once is an
// invalid transition (a state was skipped, the direction is unknown): it moves nothing and
// is counted once.
#pragma once
#include <stdint.h>

namespace quad {

constexpr int8_t none = 0;
constexpr int8_t up = 1;
constexpr int8_t down = -1;
constexpr int8_t invalid = 2;

// Indexed by old << 2 | new.
constexpr int8_t steps[16] = {
    //   new: 0        1        2        3
    none,    down,    up,      invalid,  // old 0
    up,      none,    invalid, down,     // old 1
    down,    invalid, none,    up,       // old 2
    invalid, up,      down,    none,     // old 3
};

constexpr int8_t step(uint8_t old_state, uint8_t new_state) {
    return steps[(old_state & 3) << 2 | (new_state & 3)];
}

// An axis's state in a byte that carries the three axes' lines in bits 0..5 (X in 0 and 1).
constexpr uint8_t axis_state(uint8_t lines, int axis) {
    return static_cast<uint8_t>((lines >> (2 * axis)) & 3);
}

}  // namespace quad
