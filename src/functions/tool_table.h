// The tool table screen: each tool's offsets and description, the active tool, and touching
// a tool off against a known face or diameter.
#pragma once
#include "state/state.h"

namespace fn {

void tool_table_screen();

// Touch-off: with `tool` against a face (or diameter, on a diameter axis) that reads `value`
// in the current mode, its offset on axis a becomes what makes the readout show that value.
void touch_off(int tool, int a, real80 value);

}  // namespace fn
