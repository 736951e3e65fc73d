// The only place that knows which machine the program runs on: the PC's I/O space,
// its interrupt vectors and the processor's interrupt flag.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/interrupt_handler.h"

namespace platform {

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
};

// The machine the program talks to; a machine that reads every port as 0xFF until one
// is attached.
void attach(machine* m);
machine& current();

inline std::uint8_t in8(std::uint16_t port) { return current().in8(port); }
inline void out8(std::uint16_t port, std::uint8_t value) { current().out8(port, value); }
inline interrupt_handler get_vector(int vector) { return current().get_vector(vector); }
inline void set_vector(int vector, interrupt_handler h) { current().set_vector(vector, h); }

// The processor's interrupt flag. Only the main thread calls these; they nest.
// While interrupts are disabled no handler runs, and disable_interrupts() returns only
// once a handler that had already started has finished.
void disable_interrupts();
void enable_interrupts();
bool interrupts_enabled();

// Holds the encoder interrupt off for a scope: every main-loop access to the fields the
// handler writes goes through one of these.
class interrupts_off {
public:
    interrupts_off() { disable_interrupts(); }
    ~interrupts_off() { enable_interrupts(); }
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

}  // namespace platform
