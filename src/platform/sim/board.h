// The simulated PC's hardware: three parallel ports (the encoders hang on one of them),
// the primary interrupt controller's mask and command ports, and the interrupt vector table.
//
// A new board runs no thread; start_interrupts() delivers the card's interrupts on an
// interrupt thread. What moves the encoders is apart from it (sim::motion, or a test).
//
// The card's interrupt comes from its ACK line, which is wired to the strobe output: each
// strobe toggle (the handler makes one at every interrupt) raises it again, and the
// interrupt thread delivers it after the set latency, as the port's interrupt reaches a
// Linux program only after the kernel has woken its thread. A change of the encoder
// lines raises nothing.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/lpt_registers.h"
#include "platform/platform.h"

namespace sim {

// What a test puts on the board to watch or steer it. Called on the thread that touches
// the register, so an implementation keeps to what that thread may do.
class probe {
public:
    virtual ~probe() = default;
    // Every register write, as the board takes it.
    virtual void wrote(std::uint16_t port, std::uint8_t value) = 0;
    // Before each data read of the encoder port while reads are watched; `n` is the number
    // of that read (1 for the first). It may change the lines.
    virtual void before_read(std::uint64_t n) = 0;
};

// Encoder lines worked out at each read (a machine running on the clock), instead of
// stored by whatever moves them.
class line_source {
public:
    using clock = std::chrono::steady_clock;
    // The data register's byte at a read made now; called on the reading thread.
    virtual std::uint8_t read_lines(clock::time_point now) = 0;
    virtual std::int64_t position_now(int axis) const = 0;
    // The first change of the lines after `since` (time_point::max(): none is planned).
    virtual clock::time_point quiet_until(clock::time_point since) const = 0;
    // The same for the lines of one axis (0..2).
    virtual clock::time_point axis_quiet_until(int /*axis*/, clock::time_point since) const {
        return quiet_until(since);
    }
    // What it can say of the lines of one axis between two reads: true when they changed at
    // most once, so that a reader lost nothing there. By default only a time with no change
    // at all (a rest).
    virtual bool at_most_one_change(int axis, clock::time_point from, clock::time_point to) const {
        return axis_quiet_until(axis, from) >= to;
    }

protected:
    ~line_source() = default;
};

class board : public platform::machine {
public:
    board();
    ~board() override;
    board(const board&) = delete;
    board& operator=(const board&) = delete;

    std::uint8_t in8(std::uint16_t port) override;
    const std::atomic<std::uint8_t>* direct_input(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    interrupt_handler get_vector(int vector) override;
    void set_vector(int vector, interrupt_handler handler) override;
    // A line source knows its plan (line_source::at_most_one_change). Lines stored by
    // whatever moves them say nothing of what comes.
    bool nothing_hidden(int axis, std::int64_t from_ns, std::int64_t to_ns) override;

    // --- the encoder card ---
    // The encoder lines (bits 0..5, plus 6 and 7) as the data register of the encoder
    // port reads them.
    std::atomic<std::uint8_t> lines{0};
    // Base address of the port the encoders are wired to.
    std::atomic<std::uint16_t> encoder_port{lpt::lpt1_base};
    // What an address with nothing behind it reads.
    static constexpr std::uint8_t floating_bus = 0xFF;
    // The card's interrupt line: 7 (vector 15, the default) or 5 (vector 13). It is raised
    // only while bit 4 of the card's control register is set: once when that bit is
    // switched on, and again at every toggle of the strobe (bit 0), which is wired to ACK.
    void set_irq_line(int line);
    int irq_line() const { return irq_line_.load(); }
    bool card_interrupts_on() const;

    // --- the encoders ---
    // The lines from a source worked out at each read (nullptr: from `lines` again). The
    // source must outlive its attachment; take it off while nothing reads the port.
    void attach_lines(line_source* source);
    std::int64_t position(int axis) const;
    void set_position(int axis, std::int64_t steps);  // and the lines with it
    void set_positions(const std::int64_t steps[3]);  // all three, then the lines once
    // For a motion that shows the lines itself: the positions alone.
    void store_positions(const std::int64_t steps[3]);
    // Whatever moves the lines says it changed them or its plan (wakes an interrupt thread
    // resting while the encoders stand).
    void lines_changed();

    // --- data reads ---
    // Counts data reads of the encoder port from now on (a probe that moves the lines by
    // the reads).
    void count_reads() { watched_.store(true, std::memory_order_release); }
    std::uint64_t data_reads() const { return reads_.load(); }
    // The byte the last data read returned, and how many reads were made since one first
    // returned it.
    std::uint8_t last_seen() const { return seen_.load(std::memory_order_acquire); }
    std::uint64_t reads_since_seen() const {
        return reads_.load(std::memory_order_relaxed) - seen_at_.load(std::memory_order_relaxed);
    }
    // Puts a probe on the board (nullptr takes it off); once reads are counted it also
    // sees each data read.
    void attach_probe(probe* p) { probe_.store(p, std::memory_order_release); }

    // --- controller state ---
    std::uint8_t control_register(std::uint16_t base) const;  // last written, 0 at start
    std::uint8_t pic_mask() const { return mask_.load(); }
    int end_of_interrupts() const { return eoi_count_.load(); }
    bool in_service() const { return in_service_.load(); }
    bool interrupt_requested() const { return request_.load(); }
    std::uint64_t interrupts_delivered() const { return delivered_.load(); }

    // --- interrupt delivery ---
    // From a strobe toggle (or the card's interrupt switched on) to the interrupt thread's
    // delivery: the thread sleeps this long, and its wake-up comes on top. 0: at once,
    // back to back, with no sleep.
    static constexpr std::chrono::nanoseconds default_irq_latency{5000};
    void set_irq_latency(std::chrono::nanoseconds latency);
    std::chrono::nanoseconds irq_latency() const { return std::chrono::nanoseconds(latency_ns_.load()); }
    void start_interrupts();  // the interrupt thread
    void stop_interrupts();
    // Delivers a pending interrupt on the calling thread at once, whatever the latency
    // (tests); true when a handler ran.
    bool deliver_pending();

private:
    int port_slot(std::uint16_t base) const;  // 0..2 for LPT1..3; 3 for another encoder port
    std::uint8_t watched_read();
    void write_control(int slot, std::uint8_t value);
    void set_lines_from_positions();
    enum class delivery { ran, none, held_off, busy };
    delivery deliver_here();  // a pending interrupt, on the calling thread
    bool ready_to_deliver() const;
    void interrupt_main();
    void wait_deliverable(unsigned& idle);
    long rest_before_delivery(std::chrono::steady_clock::time_point last_delivery, unsigned unchanged) const;
    void rest(std::uint32_t events, long ns);
    friend void interrupt_entry();
    void dispatch();

    std::atomic<std::uint8_t> data_[4]{};
    std::atomic<std::uint8_t> control_[4]{};
    std::atomic<std::uint8_t> mask_{lpt::pic_boot_mask};
    std::atomic<int> eoi_count_{0};
    std::atomic<int> irq_line_{lpt::irq7.line};
    std::atomic<bool> request_{false};
    std::atomic<bool> in_service_{false};
    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<interrupt_handler> vectors_[256]{};

    std::atomic<probe*> probe_{nullptr};
    std::atomic<bool> watched_{false};
    std::atomic<std::uint64_t> reads_{0};
    std::atomic<std::uint8_t> seen_{0};  // the byte the last data read returned
    std::atomic<std::uint64_t> seen_at_{0};  // the number of the read that first saw it

    std::atomic<std::int64_t> position_[3]{};
    std::atomic<line_source*> source_{nullptr};
    // The byte the last data read of the encoder port returned, and the one a delivery's
    // handler last found: a handler that found another byte wakes the resting main loop.
    std::atomic<std::uint8_t> read_byte_{0};
    std::uint8_t delivered_byte_ = 0;  // the delivering thread only
    std::atomic<std::int64_t> latency_ns_{default_irq_latency.count()};
    std::atomic<std::int64_t> request_at_{0};  // steady-clock ns at which a request may be delivered

    std::atomic<bool> irq_stop_{false};
    std::thread irq_thread_;
    // Raised at every change of the lines (a futex word), and whether the interrupt thread
    // rests on it.
    std::atomic<std::uint32_t> line_events_{0};
    std::atomic<bool> irq_sleeping_{false};
    // Raised by a register write that may let an interrupt through while the interrupt
    // thread waits for one to be deliverable (a futex word), and whether it waits.
    std::atomic<std::uint32_t> register_events_{0};
    std::atomic<bool> irq_idle_{false};
    void registers_changed();
    void wake_idle_thread();
    std::atomic<bool> delivery_busy_{false};  // a thread is delivering
};

// A handler standing for whatever the vector held before the program started.
void bios_handler();

}  // namespace sim
