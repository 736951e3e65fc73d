// The two ways a two-valued setting flips, for the screens and the routines that switch a
// setting alike.
#pragma once
#include "state/state.h"

// The two ways a two-valued setting flips; they differ only for other values an edited
// encode.cfg brings in, so each item says which one it uses.
inline int16 flip_to_one_if_zero(int16 v) { return v == 0 ? 1 : 0; }
inline int16 flip_to_zero_if_one(int16 v) { return v == 1 ? 0 : 1; }
