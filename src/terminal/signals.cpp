#include "terminal/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>

#include "platform/signals.h"

namespace terminal {
namespace {

// Every signal that ends the program from outside, and SIGTSTP and SIGCONT: the renderer
// gives the terminal back before the end or the stop, and takes it again after a stop.
// A signal the caller had ignored (nohup, no job control) stays ignored.
constexpr int max_signal = 64;
bool taken_over[max_signal + 1] = {};
// Faults of the program's own, and a file size limit met by a write on any thread: the
// terminal is given back there and then, by the thread that took the signal.
const int crash_signals[] = {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXFSZ};

int wake_pipe[2] = {-1, -1};
termios original_modes{};
bool have_original_modes = false;
std::atomic<int> signals_seen{0};  // lock-free, so safe in a handler

// Two buffers, so the handler never sees one half written: the active one is published
// with release once complete.
char crash_text[2][256];
std::atomic<int> crash_length[2] = {0, 0};
std::atomic<int> crash_active{0};

// The restore bytes and the modes at the start, with system calls only.
void give_back_at_once() {
    const int which = crash_active.load(std::memory_order_acquire);
    const int n = crash_length[which].load(std::memory_order_acquire);
    for (int done = 0; done < n;) {
        const ssize_t w = ::write(STDOUT_FILENO, crash_text[which] + done, std::size_t(n - done));
        if (w <= 0 && errno != EINTR) break;
        if (w > 0) done += int(w);
    }
    if (have_original_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &original_modes);
}

// Kept minimal: the renderer does the work. A second signal while the first is handled
// (a stuck terminal, two interrupt characters in one burst) gives the terminal back itself
// and ends the program by its own signal.
extern "C" void on_signal(int sig) {
    const int saved = errno;
    if (sig != SIGTSTP && sig != SIGCONT && signals_seen.fetch_add(1) > 0) {
        give_back_at_once();
        platform::raise_default(sig);
        ::_exit(128 + sig);
    }
    const unsigned char b = static_cast<unsigned char>(sig);
    if (wake_pipe[1] >= 0) (void)!::write(wake_pipe[1], &b, 1);
    errno = saved;
}

// The program itself is broken: no thread can be trusted to finish the job. Put the
// terminal back with system calls only, then die by the same signal (the handler is reset
// on entry and the signal not blocked), so a core dump is still written.
extern "C" void on_crash(int sig) {
    give_back_at_once();
    ::raise(sig);
}

}  // namespace

bool open_wake_pipe() { return ::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) == 0; }

void close_wake_pipe() {
    ::close(wake_pipe[0]);
    ::close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
}

int wake_fd() { return wake_pipe[0]; }

void wake(unsigned char what) {
    if (wake_pipe[1] >= 0) (void)!::write(wake_pipe[1], &what, 1);
}

void save_original_modes() { have_original_modes = ::tcgetattr(STDIN_FILENO, &original_modes) == 0; }

void restore_modes() {
    if (have_original_modes) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &original_modes);
}

void raise_default(int sig) { platform::raise_default(sig); }

void take_signals() {
    signals_seen.store(0);
    for (int sig = 1; sig <= max_signal && sig < platform::signal_count(); ++sig) {
        if (platform::ends_the_process_from_outside(sig)) {
            taken_over[sig] = platform::take_ending_signal(sig, on_signal);
        } else if (sig == SIGTSTP || sig == SIGCONT) {
            struct sigaction old {};
            ::sigaction(sig, nullptr, &old);
            taken_over[sig] = old.sa_handler != SIG_IGN;
            if (taken_over[sig]) platform::set_handler(sig, on_signal);
        }
    }
    for (int sig : crash_signals) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // dro and dro-sim meet a file size limit at the write
        platform::set_handler(sig, on_crash, SA_RESETHAND | SA_NODEFER);
    }
}

void give_back_signals() {
    for (int sig = 1; sig <= max_signal; ++sig)
        if (taken_over[sig]) {
            if (platform::ends_the_process_from_outside(sig)) platform::give_back_ending_signal(sig);
            else platform::set_handler(sig, SIG_DFL);
            taken_over[sig] = false;
        }
    for (int sig : crash_signals) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) platform::set_handler(sig, SIG_DFL);
    }
}

void set_crash_restore(const char* bytes, std::size_t length) {
    const int next = 1 - crash_active.load(std::memory_order_relaxed);
    const std::size_t n = length < sizeof crash_text[next] ? length : sizeof crash_text[next];
    if (n > 0) std::memcpy(crash_text[next], bytes, n);
    crash_length[next].store(int(n), std::memory_order_release);
    crash_active.store(next, std::memory_order_release);
}

}  // namespace terminal
