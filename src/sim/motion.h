// The machine the encoders are mounted on, moving: a plan's steps, jogs and glitches, made
// on a thread of its own by wall-clock time and shown on a board's encoder lines.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/sim/board.h"
#include "sim/machine_model.h"

namespace sim {

class motion {
public:
    explicit motion(board& b) : board_(b) {}
    ~motion() { stop(); }
    motion(const motion&) = delete;
    motion& operator=(const motion&) = delete;

    void start(motion_plan plan);  // stops a motion under way first
    void stop();
    // A held plan begins now (or at its start, if released before). Once for the motion's life.
    void release() { released_.store(true); }
    bool finished() const { return done_.load(); }
    std::uint64_t line_changes() const { return changes_.load(); }

private:
    using clock = std::chrono::steady_clock;
    struct run;
    void main(motion_plan plan);
    // Puts `byte` on the lines, which stay so until `next_change` at least.
    bool show(std::uint8_t byte, bool paced, double hold_ns, clock::time_point next_change);
    bool wait_seen();
    bool wait_until(clock::time_point t, bool precise = true);

    board& board_;
    std::atomic<std::uint64_t> changes_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> released_{false};
    std::thread thread_;
    // The motion's thread only: the last change awaits a read; with settling, how many
    // reads after it, and the schedule's start, moved on while the machine waits.
    bool unseen_ = false;
    int settle_reads_ = 0;
    clock::time_point* schedule_origin_ = nullptr;
};

}  // namespace sim
