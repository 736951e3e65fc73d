// The only place that knows which machine the program runs on: the PC's I/O space,
// its interrupt vectors and the processor's interrupt flag.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/interrupt_handler.h"
#include "platform/thread_safety.h"

namespace platform {

// The host's monotonic clock in nanoseconds (a vDSO call, some tens of nanoseconds).
std::int64_t monotonic_ns();

class machine {
public:
    virtual ~machine() = default;
    virtual std::uint8_t in8(std::uint16_t port) = 0;
    virtual void out8(std::uint16_t port, std::uint8_t value) = 0;
    // Interrupt vector table (only vectors 13 and 15 are ever used).
    virtual interrupt_handler get_vector(int vector) = 0;
    virtual void set_vector(int vector, interrupt_handler handler) = 0;
    // A register whose reads are a plain load of a byte with no side effect: the polling
    // reader then loads it directly. nullptr when reads must go through in8.
    virtual const std::atomic<std::uint8_t>* direct_input(std::uint16_t) { return nullptr; }
    // The readout is on the screen (each time it opens). A machine that waits for the
    // operator to be watching before it moves starts here; others ignore it.
    virtual void readout_opened() {}
    // The time on this machine, in nanoseconds: the readers' watch on how long they were
    // away from the port. A machine that waits for its reader (scripted or paced) answers
    // one that never moves on, so that no time away is ever seen.
    virtual std::int64_t now_ns() { return monotonic_ns(); }
    // True when this machine knows the lines of axis 0..2 changed at most once between the
    // two times of now_ns (a simulated world that planned them): a reader away for that long
    // lost nothing of it. A real port never knows.
    virtual bool nothing_hidden(int /*axis*/, std::int64_t /*from_ns*/, std::int64_t /*to_ns*/) { return false; }
    // Why this machine counts nothing (its port cannot be used), in a few capital words for
    // the readout; nullptr while it can count.
    virtual const char* not_counting() { return nullptr; }
};

// The machine the program talks to; a machine that reads every port as 0xFF until one
// is attached.
void attach(machine* m);
machine& current();

inline std::uint8_t in8(std::uint16_t port) { return current().in8(port); }
inline void out8(std::uint16_t port, std::uint8_t value) { current().out8(port, value); }
inline interrupt_handler get_vector(int vector) { return current().get_vector(vector); }
inline void set_vector(int vector, interrupt_handler h) { current().set_vector(vector, h); }
inline void readout_opened() { current().readout_opened(); }
inline std::int64_t now_ns() { return current().now_ns(); }
inline bool nothing_hidden(int axis, std::int64_t from_ns, std::int64_t to_ns) {
    return current().nothing_hidden(axis, from_ns, to_ns);
}
inline const char* not_counting() { return current().not_counting(); }

// The processor's interrupt flag. Only the main thread calls these; they nest.
// While interrupts are disabled no handler runs, and disable_interrupts() returns only
// once a handler that had already started has finished.
void disable_interrupts() ACQUIRE(interrupt_flag);
void enable_interrupts() RELEASE(interrupt_flag);
bool interrupts_enabled();

// Holds the encoder interrupt off for a scope: every main-loop access to the fields the
// handler writes goes through one of these.
class SCOPED_CAPABILITY interrupts_off {
public:
    interrupts_off() ACQUIRE(interrupt_flag) { disable_interrupts(); }
    ~interrupts_off() RELEASE() { enable_interrupts(); }
    interrupts_off(const interrupts_off&) = delete;
    interrupts_off& operator=(const interrupts_off&) = delete;
};

// A pause in a wait that spins on another processor's store.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The first statement of an interrupt handler: while it runs, the main loop is stopped and no
// other handler runs, so it holds the handler's fields as the guard would.
inline void handler_entry() ASSERT_CAPABILITY(interrupt_flag) {}

// The main loop's rest while the interrupt handler does the counting: instead of looking
// every millisecond, it sleeps until something it may show has happened. A machine that
// delivers interrupts wakes it when the handler found the lines changed; the keyboard
// when a key came. Cheap for the waker while the main thread is not resting for it.
enum wake_cause : unsigned { wake_key = 1u, wake_change = 2u };
void wake_main(wake_cause cause);  // any thread
// Main thread: returns the causes in `causes` that came since they were last returned,
// resting up to `timeout` while none has (0 when it timed out).
unsigned rest_main(unsigned causes, std::chrono::nanoseconds timeout);

// For the thread that delivers interrupts: run `handler` as an interrupt if processor
// interrupts are enabled. Returns false (and runs nothing) while they are disabled.
bool deliver_interrupt(interrupt_handler handler);

// The same for a thread that delivers something other than a vector (the counter adapter's
// counts): true when the caller may now run as an interrupt, excluded by interrupts_off
// exactly as a handler is, until it calls end_delivery(). False while interrupts are
// disabled. Deliverers on different threads take turns.
bool begin_delivery();
void end_delivery();

}  // namespace platform
