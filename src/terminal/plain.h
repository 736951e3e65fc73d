// The plain console on the real terminal, before the screen starts and after it ends.
// Messages go to standard output; single keys are read straight from the terminal.
#pragma once
#include "console/console.h"

namespace terminal {

console::plain_console& plain_terminal();
// One key from the terminal in non-canonical, no-echo mode; -1 at end of input.
int read_plain_key();
// After a suspension: the raw mode of a key wait in progress, again.
void reapply_plain_mode();

}  // namespace terminal
