#include "platform/platform.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace platform {
namespace {

class absent_machine final : public machine {
public:
    std::uint8_t in8(std::uint16_t) override { return 0xFF; }
    void out8(std::uint16_t, std::uint8_t) override {}
    interrupt_handler get_vector(int) override { return nullptr; }
    void set_vector(int, interrupt_handler) override {}
};

absent_machine absent;
machine* attached = &absent;

// The interrupt flag as two flags that exclude each other (Dekker): the main thread
// raises `held` and waits for a running handler to end; the delivering thread raises
// `running` and backs off if `held` is up. Neither side ever takes a lock.
std::atomic<bool> held{false};
std::atomic<bool> running{false};
std::atomic<bool> delivering{false};  // a deliverer is between its begin and its end
int hold_depth = 0;  // main thread only

// The main loop's rest: the causes that came, the causes it rests for (0: not resting),
// and the futex word a waker bumps before waking it.
std::atomic<unsigned> woken{0};
std::atomic<unsigned> resting_for{0};
std::atomic<std::uint32_t> rest_word{0};
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

}  // namespace

std::int64_t monotonic_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void attach(machine* m) { attached = m ? m : &absent; }
machine& current() { return *attached; }

// The flag itself, below what the analysis sees: it is told by the declarations.
void disable_interrupts() NO_THREAD_SAFETY_ANALYSIS {
    if (hold_depth++ > 0) return;
    held.store(true, std::memory_order_seq_cst);
    // A handler is short: wait for it on the processor. Yielding here could leave the flag
    // held for a whole time slice, and no interrupt is delivered meanwhile.
    while (running.load(std::memory_order_seq_cst)) cpu_relax();
}

void enable_interrupts() NO_THREAD_SAFETY_ANALYSIS {
    if (hold_depth == 0) return;
    if (--hold_depth > 0) return;
    held.store(false, std::memory_order_seq_cst);
}

bool interrupts_enabled() { return hold_depth == 0; }

// Either the waker sees the rester's flag, or the rester sees the cause (both sequentially
// consistent): a wake is never lost.
void wake_main(wake_cause cause) {
    woken.fetch_or(cause, std::memory_order_seq_cst);
    if (resting_for.load(std::memory_order_seq_cst) & cause) {
        rest_word.fetch_add(1, std::memory_order_seq_cst);
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&rest_word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
                  nullptr, 0);
    }
}

unsigned rest_main(unsigned causes, std::chrono::nanoseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    resting_for.store(causes, std::memory_order_seq_cst);
    for (;;) {
        const std::uint32_t word = rest_word.load(std::memory_order_seq_cst);
        if (woken.load(std::memory_order_seq_cst) & causes) break;
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&rest_word), FUTEX_WAIT_PRIVATE, word, &ts, nullptr, 0);
    }
    resting_for.store(0, std::memory_order_seq_cst);
    return woken.fetch_and(~causes, std::memory_order_seq_cst) & causes;
}

bool begin_delivery() {
    // One deliverer at a time (the card's interrupt thread and the counter adapter's): a
    // handler is short, so the other waits for it on the processor.
    while (delivering.exchange(true, std::memory_order_acquire)) cpu_relax();
    running.store(true, std::memory_order_seq_cst);
    if (held.load(std::memory_order_seq_cst)) {
        running.store(false, std::memory_order_seq_cst);
        delivering.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void end_delivery() {
    running.store(false, std::memory_order_seq_cst);
    delivering.store(false, std::memory_order_release);
}

bool deliver_interrupt(interrupt_handler handler) {
    if (handler == nullptr) return false;
    if (!begin_delivery()) return false;
    handler();
    end_delivery();
    return true;
}

}  // namespace platform
