#pragma once

// Zeroes the axis "x", "y" or "z" in the current display mode; other characters do nothing.
void zero_axis(char axis);
