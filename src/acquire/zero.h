// Zeroing an axis, and the lash tension rule every zeroing shares.
#pragma once
#include "state/state.h"

// Zeroes the axis "x", "y" or "z" in the current display mode; other characters do nothing.
void zero_axis(char axis);

// A zero taken at a count more than a quarter lash from the value last shown
// (backlash_X.position) was taken against the other flank: the lash tension of axis 0..2
// turns round (0 becomes 1, any other value 0). Returns whether it did.
bool turn_tension_if_zeroed_far(int axis, real80 count);
