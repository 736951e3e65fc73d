// Half (centre finding): the axis's reading in the current mode becomes half of what it was,
// by what the quick zero moves (the count in Master Mode, the mode's zero in Modes A to D),
// with the zeroing's lash tension rule and a one-step undo.
#pragma once

namespace fn {

// Halves the reading of axis 0..2, or undoes the half just made on it when nothing came
// between (the same key twice). Says which on the readout's note line.
void half_key(int axis);
void half_axis(int axis);
void undo_half();
// Any other readout key: the half made last is no longer the step undone.
void forget_half();

}  // namespace fn
