#include "platform/platform.h"

#include <time.h>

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
int hold_depth = 0;  // main thread only

}  // namespace

std::int64_t monotonic_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void attach(machine* m) { attached = m ? m : &absent; }
machine& current() { return *attached; }

void disable_interrupts() {
    if (hold_depth++ > 0) return;
    held.store(true, std::memory_order_seq_cst);
    // A handler is short: wait for it on the processor. Yielding here could leave the flag
    // held for a whole time slice, and no interrupt is delivered meanwhile.
    while (running.load(std::memory_order_seq_cst)) cpu_relax();
}

void enable_interrupts() {
    if (hold_depth == 0) return;
    if (--hold_depth > 0) return;
    held.store(false, std::memory_order_seq_cst);
}

bool interrupts_enabled() { return hold_depth == 0; }

bool deliver_interrupt(interrupt_handler handler) {
    if (handler == nullptr) return false;
    running.store(true, std::memory_order_seq_cst);
    if (held.load(std::memory_order_seq_cst)) {
        running.store(false, std::memory_order_seq_cst);
        return false;
    }
    handler();
    running.store(false, std::memory_order_seq_cst);
    return true;
}

}  // namespace platform
