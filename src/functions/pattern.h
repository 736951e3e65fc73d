// The hole pattern screen: a bolt-hole circle or a line of holes, drawn on the text screen
// with the chosen hole highlighted. "Go" makes the readout show the distance to go to the
// chosen hole on X and Y; "Off" gives the readout back.
#pragma once

namespace fn {

void pattern_screen();

// The present X and Y readings (converted, with the tool, as radii) become the circle's
// centre or the line's start.
void pattern_here();

}  // namespace fn
