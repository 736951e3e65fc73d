#include "platform/signals.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace platform {
namespace {

constexpr int max_signal = 64;

// The action taken for each ending signal (nullptr: the default action), and whether the
// dispatcher below is on it.
std::atomic<void (*)(int)> actions[max_signal + 1];
std::atomic<bool> dispatched[max_signal + 1];
std::atomic<int> holds{0};
std::atomic<std::uint64_t> noted{0};
// The signals a hold put the dispatcher on only for itself, with the action each had
// before (the default one, or a handler the program's own code did not put there), and the
// file size limit's action before the hold.
bool held_only[max_signal + 1];
struct sigaction before_hold[max_signal + 1];
struct sigaction file_size_before {};

std::uint64_t bit(int sig) { return std::uint64_t(1) << (sig - 1); }

// Every ending signal the program takes comes here first: held, it is noted for later.
extern "C" void dispatch(int sig) {
    if (sig < 1 || sig > max_signal) return;
    if (holds.load() > 0) {
        noted.fetch_or(bit(sig));
        return;
    }
    if (void (*action)(int) = actions[sig].load()) {
        action(sig);
        return;
    }
    raise_default(sig);
}

bool ignored(int sig) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    return old.sa_handler == SIG_IGN;
}

bool is_ending(int sig) { return sig <= max_signal && sig < signal_count() && ends_the_process_from_outside(sig); }

}  // namespace

void set_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
}

bool take_ending_signal(int sig, void (*action)(int)) {
    if (!is_ending(sig) || ignored(sig)) return false;
    actions[sig].store(action);
    dispatched[sig].store(true);
    set_handler(sig, dispatch);
    return true;
}

void give_back_ending_signal(int sig) {
    if (!is_ending(sig)) return;
    dispatched[sig].store(false);
    set_handler(sig, SIG_DFL);
    actions[sig].store(nullptr);
}

void raise_default(int sig) {
    if (sig >= 1 && sig <= max_signal) dispatched[sig].store(false);
    set_handler(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

void writes_fail_at_file_size_limit() { set_handler(SIGXFSZ, SIG_IGN, 0); }

signals_held::signals_held() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig = 1; sig <= max_signal; ++sig)
        if (is_ending(sig)) sigaddset(&set, sig);
    // This thread takes none until the end of the hold; other threads note them.
    ::pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
    if (holds.fetch_add(1) > 0) return;
    noted.store(0);
    ::sigaction(SIGXFSZ, nullptr, &file_size_before);
    writes_fail_at_file_size_limit();
    for (int sig = 1; sig <= max_signal; ++sig) {
        held_only[sig] = false;
        if (!is_ending(sig) || dispatched[sig].load()) continue;
        ::sigaction(sig, nullptr, &before_hold[sig]);
        if (before_hold[sig].sa_handler == SIG_IGN) continue;
        held_only[sig] = true;
        set_handler(sig, dispatch);
    }
}

signals_held::~signals_held() {
    if (holds.load() == 1) {
        // Raised while still blocked here, they arrive once the mask is put back, at the
        // action each had.
        const std::uint64_t came = noted.exchange(0);
        for (int sig = 1; sig <= max_signal; ++sig) {
            if (held_only[sig]) ::sigaction(sig, &before_hold[sig], nullptr);
            held_only[sig] = false;
        }
        ::sigaction(SIGXFSZ, &file_size_before, nullptr);
        holds.store(0);
        // A signal noted between the exchange and the end of the hold is not lost.
        const std::uint64_t all = came | noted.exchange(0);
        for (int sig = 1; sig <= max_signal; ++sig)
            if (all & bit(sig)) ::raise(sig);
    } else {
        holds.fetch_sub(1);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace platform
