// Helpers the benchmarks share for the programs they run on a pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <string>

namespace bench {

// User plus system seconds from a /proc stat file; -1 when it cannot be read. `name`, when
// given, receives the command name between the brackets.
double stat_seconds(const std::string& stat_path, std::string* name = nullptr);

// Processor seconds the process has used so far.
double process_seconds(pid_t pid);

// The named program in the folder of this benchmark's binary.
std::string program_beside_me(const char* name);

// Waits up to two seconds for the child to end, then kills it.
void reap_or_kill(pid_t child);

// Leaves the readout with Esc, quits with "qy" and reaps the child.
void quit_readout(pid_t child, int term);

// Removes a temporary folder and all it holds, quietly.
void remove_folder(const std::string& dir);

}  // namespace bench
