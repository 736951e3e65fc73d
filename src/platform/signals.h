// The process's signals, owned here: which ones end the program from outside, the handlers
// put on them, a hold on them while a file is written, and the file size limit's signal.
// The terminal says what its handlers do; the save asks for the hold.
#pragma once
#include <signal.h>

namespace platform {

// The signals that end the process by their default action and come from outside it: kill,
// the terminal, a timer, a CPU limit, a queued real-time signal. Faults of the program's own
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXFSZ) are not among them:
// they cannot wait for another thread to act on them.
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

// Puts `handler` (or SIG_DFL, SIG_IGN) on `sig` with these sigaction flags. Safe in a handler.
void set_handler(int sig, void (*handler)(int), int flags = SA_RESTART);

// `action` runs when `sig`, a signal that ends the program from outside, arrives on any
// thread, except while signals are held. A signal the caller had ignored (nohup) stays
// ignored: false then. give_back_ending_signal puts the default action back.
bool take_ending_signal(int sig, void (*action)(int));
void give_back_ending_signal(int sig);

// Raises `sig` with its default action on this thread (the process ends or stops here).
void raise_default(int sig);

// A file size limit (ulimit -f) makes a write fail, to be reported, instead of ending the
// program by SIGXFSZ. Set once for the whole run.
void writes_fail_at_file_size_limit();

// While one lives, the signals that end the program from outside wait, on every thread:
// a save is never cut short half way. Each one that came is raised when the last hold ends,
// and takes effect then as it would have. The file size limit fails writes meanwhile.
class signals_held {
public:
    signals_held();
    ~signals_held();
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t old_mask_{};
};

}  // namespace platform
