#pragma once
#include "shell/state.h"

constexpr real80 backlash_hold = 999.0L;

// The value to show for the axis ("x", "y", "z") given lash distance and count, or
// backlash_hold when the shown value is to stay.
real80 apply_backlash(char axis, real80 distance, real80 count);
