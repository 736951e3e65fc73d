// Backlash compensation: the value to show for an axis while its lead screw takes up the lash.
#pragma once
#include "state/state.h"

// The answer for one call. A hold says the shown value is to stay; it is its own signal, so
// a true reading of 999 (or any other number) is shown like every other reading.
struct backlash_answer {
    real80 value;  // the value to show; on a hold, the value held (backlash_X.position)
    bool hold;
};

// The value to show for the axis ("x", "y", "z") given lash distance and count, or a hold.
backlash_answer apply_backlash(char axis, real80 distance, real80 count);
