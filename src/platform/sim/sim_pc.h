// The simulated PC: three parallel ports (the encoders hang on one of them), the primary
// interrupt controller's mask and command ports, the interrupt vector table, and the
// machine the encoders are mounted on.
//
// A new pc runs no thread. start_motion() moves the machine on a thread of its own;
// start_interrupts() delivers the card's interrupts on an interrupt thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/lpt_registers.h"
#include "platform/platform.h"
#include "platform/sim/machine_model.h"

namespace sim {

class pc : public platform::machine {
public:
    pc();
    ~pc() override;
    pc(const pc&) = delete;
    pc& operator=(const pc&) = delete;

    std::uint8_t in8(std::uint16_t port) override;
    const std::atomic<std::uint8_t>* direct_input(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    interrupt_handler get_vector(int vector) override;
    void set_vector(int vector, interrupt_handler handler) override;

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

    // --- register log and controller state, for tests ---
    struct write {
        std::uint16_t port;
        std::uint8_t value;
    };
    std::vector<write> writes() const;  // the most recent writes (up to 4096), oldest first
    void clear_writes();
    std::uint8_t control_register(std::uint16_t base) const;  // last written, 0 at start
    std::uint8_t pic_mask() const { return mask_.load(); }
    int end_of_interrupts() const { return eoi_count_.load(); }
    bool in_service() const { return in_service_.load(); }
    bool interrupt_requested() const { return request_.load(); }
    std::uint64_t interrupts_delivered() const { return delivered_.load(); }

    // --- instrumented data reads (tests and benchmarks) ---
    // Reads of the encoder port's data register take these bytes, one per read; then the
    // last one stays on the lines.
    void script_bytes(std::vector<std::uint8_t> bytes);
    std::size_t script_left() const;
    // Called on the reading thread at every data read of the encoder port, with the number
    // of that read (1 for the first), before the byte is read.
    void set_read_hook(std::function<void(std::uint64_t)> hook);
    void count_reads();  // count data reads from now on
    std::uint64_t data_reads() const { return reads_.load(); }

    // --- the machine ---
    std::int64_t position(int axis) const { return position_[axis].load(); }
    void set_position(int axis, std::int64_t steps);  // and the lines with it
    // Moves the machine on its own thread by wall-clock time.
    void start_motion(motion_plan plan);
    void stop_motion();
    bool motion_finished() const { return motion_done_.load(); }
    std::uint64_t line_changes() const { return changes_.load(); }  // by the moving machine
    // Moves the machine in lockstep with the reader instead: one step of the list every
    // `reads_per_step` data reads, on the reading thread, so where the machine is at any
    // read never depends on how fast either side runs. after_step(n) runs on that thread
    // once n steps are done.
    void run_in_lockstep(std::vector<step> steps, int reads_per_step,
                         std::function<void(std::size_t)> after_step = {});
    std::size_t lockstep_steps_done() const { return lockstep_next_.load(); }
    // While held, reads go on but the machine stays where it is.
    void hold_lockstep(bool held) { lockstep_held_.store(held); }
    bool lockstep_finished() const;

    // --- interrupt delivery ---
    void start_interrupts();  // the interrupt thread
    void stop_interrupts();
    // Delivers a pending interrupt on the calling thread (tests); true when a handler ran.
    bool deliver_pending();

private:
    int port_slot(std::uint16_t base) const;  // 0..2 for 888, 632, 956; 3 for another encoder port
    std::uint8_t instrumented_read();
    void write_control(int slot, std::uint8_t value);
    void set_lines_from_positions();
    struct motion_run;
    void motion_main(motion_plan plan);
    bool show(std::uint8_t byte, bool paced, double hold_ns);
    void advance_lockstep();
    bool wait_seen();
    bool wait_until(std::chrono::steady_clock::time_point t, bool precise = true);
    bool card_interrupts_on() const;
    void interrupt_main();
    bool ready_to_deliver() const;
    // Answers a change of the lines: wakes an interrupt thread that waits for the machine to
    // move or, for a change by the motion, delivers the interrupt on the motion's thread.
    void lines_changed(bool by_motion = false);
    enum class delivery { ran, none, held_off, busy };
    delivery deliver_here();  // a pending interrupt, on the calling thread
    bool deliver_change();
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

    static constexpr std::size_t log_size = 4096;
    std::atomic<std::uint32_t> log_[log_size]{};
    std::atomic<std::uint64_t> log_count_{0};
    std::atomic<std::uint64_t> log_start_{0};

    std::atomic<bool> instrumented_{false};
    std::atomic<std::uint64_t> reads_{0};
    std::atomic<std::uint8_t> seen_{0};  // the byte the last data read returned
    std::atomic<std::uint64_t> seen_at_{0};  // the number of the read that first saw it
    std::vector<std::uint8_t> script_;
    std::atomic<std::size_t> script_next_{0};
    std::function<void(std::uint64_t)> read_hook_;

    std::atomic<std::int64_t> position_[3]{};
    std::atomic<std::uint64_t> changes_{0};
    std::atomic<bool> motion_stop_{false};
    std::atomic<bool> motion_done_{false};
    std::thread motion_thread_;
    // The machine's thread only: the last change awaits a read; with settling, how many
    // reads after it, and the schedule's start, moved on while the machine waits.
    bool unseen_ = false;
    int settle_reads_ = 0;
    std::chrono::steady_clock::time_point* schedule_origin_ = nullptr;

    std::vector<step> lockstep_;
    std::atomic<std::size_t> lockstep_next_{0};
    std::atomic<bool> lockstep_on_{false};
    std::atomic<bool> lockstep_held_{false};
    std::atomic<std::uint64_t> lockstep_reads_{0};
    int reads_per_step_ = 1;
    std::function<void(std::size_t)> after_step_;

    std::atomic<bool> irq_stop_{false};
    std::thread irq_thread_;
    // Raised at every change of the lines by the machine (a futex word), and whether the
    // interrupt thread sleeps on it.
    std::atomic<std::uint32_t> line_events_{0};
    std::atomic<bool> irq_sleeping_{false};
    std::atomic<bool> delivery_busy_{false};  // a thread is delivering
};

// A handler standing for whatever the vector held before the program started.
void bios_handler();

}  // namespace sim
