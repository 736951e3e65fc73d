// The signals that end the process by their default action and come from outside it: kill,
// the terminal, a timer, a CPU limit, a queued real-time signal. Faults of the program's own
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXFSZ) are not among them:
// they cannot wait for another thread to act on them.
#pragma once
#include <signal.h>

namespace platform {

inline bool ends_the_process_from_outside(int sig) {
    switch (sig) {
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
    case SIGUSR1:
    case SIGUSR2:
    case SIGPIPE:
    case SIGALRM:
    case SIGVTALRM:
    case SIGPROF:
    case SIGIO:
    case SIGPWR:
    case SIGXCPU:
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
        return true;
    default: return sig >= SIGRTMIN && sig <= SIGRTMAX;
    }
}

// The highest signal number there is, plus one.
inline int signal_count() { return SIGRTMAX + 1; }

}  // namespace platform
