// Zeroing an axis, its one-step undo, and the lash tension rule every zeroing shares.
#pragma once
#include "state/state.h"

// Zeroes the axis "x", "y" or "z" in the current display mode; other characters do nothing.
void zero_axis(char axis);

// Zeroes axis 0..2 in display mode 0..4: in the Master Mode the count goes to 0, in Mode A
// to D that mode's zero moves to the count. The caller holds the encoder interrupt off.
// Returns whether the lash tension turned round.
bool zero_in_mode(int axis, int mode) REQUIRES(platform::interrupt_flag);

// Every axis's count, error count and Mode A to D zeros to 0, as one hold.
void zero_every_axis();

// A zero taken at a count more than a quarter lash from the value last shown
// (backlash_X.position) was taken against the other flank: the lash tension of axis 0..2
// turns round (0 becomes 1, any other value 0). Returns whether it did.
bool turn_tension_if_zeroed_far(int axis, real80 count);

// What a setup screen's "Reset to Zero" zeroes.
enum class zeroing {
    master_count,  // the count, as the readout zeroes in the Master Mode
    mode_zero,     // one mode's zero, as the readout zeroes in Mode A to D
    rotary_count,  // the count and the whole turns; the lash is left as it is
};

// A screen's zero and its undo, alive from opening the screen until Esc.
struct zero_undo {
    zeroing kind = zeroing::master_count;
    int axis = 0;
    int mode = 0;               // 1..4 for zeroing::mode_zero
    int16 state = 0;            // 1 after a zeroing, 0 when the next press zeroes
    int16 opening_tension = 0;  // what an undo gives the tension back
    // What the last zeroing replaced.
    real80 count = 0;
    real80 zero = 0;
    real80 position = 0;
    int32 errors = 0;
    int16 revolutions = 0;
};

// The zero/undo of a screen opened now on axis 0..2 (mode for zeroing::mode_zero).
zero_undo open_zero_undo(zeroing kind, int axis, int mode = 0);

struct zero_press {
    bool zeroed;          // false: the press gave the last zeroing back
    bool tension_turned;  // the zeroing turned the lash tension round
};

// One press of "Reset to Zero": zeroes when the last press undid (or none came yet), and
// gives back what that zeroing replaced otherwise.
zero_press zero_or_undo(zero_undo& u);
