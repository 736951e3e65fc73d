#include "platform/platform.h"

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

}  // namespace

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
