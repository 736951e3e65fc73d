// The process's limits (ulimit -v, ulimit -n) at start-up: checked before anything starts,
// and named in any message about a failure they can cause.
#pragma once
#include <exception>
#include <string>

namespace platform {

// " (the memory limit, ulimit -v, is N kB)" for a failure to get memory or a thread under a
// memory limit, " (the open files limit, ulimit -n, is N)" for too many open files; "" when
// no limit explains `err`.
std::string limit_note(int err);

// Makes the program's memory use fit a memory limit (one malloc arena, small thread stacks)
// and checks that the limits leave room for a whole run: enough address space and enough
// descriptors for every file, pipe, socket and thread the program holds at once. False with
// why, naming the limit, when they do not; nothing has started then.
bool room_to_run(std::string& why);

// What an exception met while starting says, naming the limit behind it where there is one
// ("out of memory (the memory limit, ulimit -v, is 20000 kB)").
std::string start_failure_text(const std::exception& e);

}  // namespace platform
