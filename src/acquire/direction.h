// Reversing an axis's count direction from a setup screen.
#pragma once

// A linear axis's count and shown value change sign with the direction; a rotary axis keeps
// its count, so its angle does not jump.
enum class reversal { negates_count, keeps_count };

// Flips the count direction of axis 0..2 and exchanges its phase history, all with the
// encoder interrupt held off so that no step is counted half in the old direction. With
// negates_count the count, backlash_X.position and the lash tension turn round too, and the
// backlash compensation is asked to follow (backlash_X.reversed).
void reverse_count_direction(int axis, reversal r);
