// A pseudo-terminal standing for an adapter's serial line: what plays the adapter writes
// the master side, the program opens the slave's path as it would /dev/ttyUSB0.
#pragma once
#include <string>

namespace counter {

// Opens a master (non-blocking) and holds its slave open in raw mode, so that bytes sent
// before the program opens the line are not turned into others by a line discipline.
// False with errno set when no pseudo-terminal can be had.
bool open_pty_line(int& master, int& slave, std::string& slave_path);

}  // namespace counter
