// Helpers the benchmarks share for the programs they run on a pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// User plus system seconds from a /proc stat file; -1 when it cannot be read. `name`, when
// given, receives the command name between the brackets.
double stat_seconds(const std::string& stat_path, std::string* name = nullptr);

// Processor seconds the process has used so far.
double process_seconds(pid_t pid);

// The named program in the folder of this benchmark's binary.
std::string program_beside_me(const char* name);

// Starts argv[0] (a path) with its arguments on a new pseudo-terminal of the given size, in
// `dir`, with TERM=xterm-256color, LANG=C.UTF-8 and any further variables given. Returns the
// child's pid (-1 if none could be had) and the terminal's master side in `term`.
pid_t start_on_terminal(const std::string& dir, const std::vector<std::string>& argv, int& term, int rows = 25,
                        int cols = 80, const std::vector<std::pair<std::string, std::string>>& env = {});

// Waits up to two seconds for the child to end, then kills it.
void reap_or_kill(pid_t child);

// Leaves the readout with Esc, quits with "qy" and reaps the child.
void quit_readout(pid_t child, int term);

// Removes a temporary folder and all it holds, quietly.
void remove_folder(const std::string& dir);

}  // namespace bench
