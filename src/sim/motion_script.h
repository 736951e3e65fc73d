// Motion scripts: a small line-based text that tells the simulated machine how to move.
//
//   # a comment, to the end of the line; blank lines are skipped
//   units steps           distances in encoder steps, rates in steps per second (the start)
//   units rev 1440        distances in revolutions of 1440 steps, rates in revolutions per second
//   move x 2500 at 1000   X moves 2500 up at 1000 per second
//   move x -300 y 40 at 500   together, arriving together; the longest move goes at the rate
//   wait 1.5              seconds standing still
//   repeat                the last line: start again from the top, for ever
#pragma once
#include <istream>
#include <string>

#include "sim/machine_model.h"

namespace sim {

// Reads a script into `plan` (its segments and repeat). On a fault: false, and `error` is
// one line naming the file, the line and what is wrong ("mill.txt:4: ...").
bool parse_motion_script(std::istream& in, const std::string& file_name, motion_plan& plan, std::string& error);
bool load_motion_script(const std::string& path, motion_plan& plan, std::string& error);

}  // namespace sim
