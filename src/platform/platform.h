// The only place that knows which machine the program runs on: the PC's I/O space,
// its interrupt vectors and the processor's interrupt flag.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/interrupt_handler.h"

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
    // The time on this machine, in nanoseconds: the readers' watch on how long they were
    // away from the port. A machine that waits for its reader (scripted or paced) answers
    // one that never moves on, so that no time away is ever seen.
    virtual std::int64_t now_ns() { return monotonic_ns(); }
};

// The machine the program talks to; a machine that reads every port as 0xFF until one
// is attached.
void attach(machine* m);
machine& current();

inline std::uint8_t in8(std::uint16_t port) { return current().in8(port); }
inline void out8(std::uint16_t port, std::uint8_t value) { current().out8(port, value); }
inline interrupt_handler get_vector(int vector) { return current().get_vector(vector); }
inline void set_vector(int vector, interrupt_handler h) { current().set_vector(vector, h); }
inline std::int64_t now_ns() { return current().now_ns(); }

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

// For the thread that delivers interrupts: run `handler` as an interrupt if processor
// interrupts are enabled. Returns false (and runs nothing) while they are disabled.
bool deliver_interrupt(interrupt_handler handler);

}  // namespace platform
