#pragma once
#include "shell/state.h"

// One change of an axis's 2-bit state: the count moved by one unit, or left alone and an
// error counted. axis is 1 (X), 2 (Y) or 3 (Z). Safe in interrupt context.
real80 quadrature_step(int16 new_state, real80 unit, real80 count, int16 axis);
