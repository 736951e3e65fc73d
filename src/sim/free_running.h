// A machine whose encoders run free on the clock: every read of the encoder port's data
// register works out each axis's position from the time since the start.
//
// No thread moves the machine, so none can be held up: where the encoders are at a read
// depends only on when the read happens, and a reader kept off its processor finds them
// as far on as a real machine would be. Every other register and the interrupt vectors
// are those of the machine it stands in front of. It can also be a board's line source
// instead (board::attach_lines): the board's interrupt thread then knows when its next step
// comes, as with any planned motion. Asked by the readers, it tells only its rests (before
// the start, after the end), so their marks are those a real port would get.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/board.h"

namespace sim {

class free_running final : public platform::machine, public line_source {
public:
    using clock = std::chrono::steady_clock;

    // `rest` answers everything but the data register at `data_port`.
    explicit free_running(platform::machine& rest, std::uint16_t data_port = 888);

    // From `start` on, axis a makes |rate[a]| steps a second (the sign is the direction)
    // until it has made llround(|rate[a]| x seconds) of them, then stands. The axes' steps
    // fall between each other's: axis a's first comes (1 + a / 3) step times after the
    // start. Before the start every axis stands at 0. Call while nothing reads the port.
    void run(clock::time_point start, const double rate[3], double seconds);

    std::int64_t position(int axis, clock::time_point t) const;
    std::int64_t final_position(int axis) const { return axes_[axis].dir * axes_[axis].steps; }
    clock::time_point start() const { return start_; }
    clock::time_point end() const { return end_; }
    // The data register's byte at t: axis a on lines 2a and 2a + 1.
    std::uint8_t lines_at(clock::time_point t) const;

    // Data reads since run(), and the longest time the encoders moved between two of them
    // (from the start to the first read if none came before it).
    std::uint64_t reads() const { return reads_.load(std::memory_order_relaxed); }
    double longest_gap_ns() const { return static_cast<double>(longest_gap_.load(std::memory_order_relaxed)); }

    // What any reader must have lost, whatever it does with the bytes: gaps between two reads
    // in which an axis made two steps or more. The moving time is cut into windows of
    // `window_ns` (set before run(); 0: none), and a window is lossy when such a gap ended
    // in it.
    void set_window(std::int64_t window_ns) { window_ns_ = window_ns; }
    std::uint64_t lossy_gaps() const { return lossy_gaps_.load(std::memory_order_relaxed); }
    int windows() const { return window_count_; }
    int lossy_windows() const;
    // Gaps between reads while the encoders move, by length: gaps_over(i) counts those
    // longer than gap_bounds_us[i].
    static constexpr double gap_bounds_us[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000};
    static constexpr int gap_bins = 12;
    std::uint64_t gaps_over(int i) const;

    // Holds the reader inside its data read for lengths_ns[k] (in turn), once every
    // `every_ns` of the run, as a host that takes the reader's processor away would.
    // Set before run(); an empty list injects nothing.
    void inject_stalls(std::int64_t every_ns, std::vector<std::int64_t> lengths_ns);

    // Where reads take the time from: the steady clock unless a test gives its own (a
    // stall then holds the read until that clock has gone on far enough).
    void use_clock(clock::time_point (*now)()) { now_ = now; }

    std::uint8_t in8(std::uint16_t port) override;
    // As a board's line source: a read of the data register at `now`, as in8 makes it.
    std::uint8_t read_lines(clock::time_point now) override;
    std::int64_t position_now(int axis) const override { return position(axis, clock::now()); }
    clock::time_point quiet_until(clock::time_point since) const override { return axis_quiet_until(-1, since); }
    clock::time_point axis_quiet_until(int axis, clock::time_point since) const override;
    void out8(std::uint16_t port, std::uint8_t value) override { rest_.out8(port, value); }
    interrupt_handler get_vector(int vector) override { return rest_.get_vector(vector); }
    void set_vector(int vector, interrupt_handler handler) override { rest_.set_vector(vector, handler); }

private:
    struct axis {
        double steps_per_ns = 0;
        double phase = 0;  // in steps: how far the first step lies behind the start
        std::int64_t steps = 0;
        int dir = 1;
    };
    std::int64_t steps_made(const axis& a, std::int64_t ns) const;

    clock::time_point (*now_)() = clock::now;
    platform::machine& rest_;
    const std::uint16_t data_port_;
    axis axes_[3];
    clock::time_point start_{};
    clock::time_point end_{};
    std::int64_t end_ns_ = 0;  // from start_
    // Reads may come from two threads (the main loop and the interrupt): plain loads and
    // stores, so a read costs no locked instruction; only a new longest gap is swapped in.
    std::atomic<std::uint64_t> reads_{0};
    std::atomic<std::int64_t> last_read_{0};
    std::atomic<std::int64_t> longest_gap_{0};
    void watch_gap(std::int64_t prev, std::int64_t t);

    std::int64_t window_ns_ = 0;
    int window_count_ = 0;
    std::unique_ptr<std::atomic<std::uint8_t>[]> lossy_window_;
    std::atomic<std::uint64_t> lossy_gaps_{0};
    std::atomic<std::uint64_t> gaps_[gap_bins]{};
    double fastest_steps_per_ns_ = 0;

    std::int64_t stall_every_ns_ = 0;
    std::vector<std::int64_t> stall_lengths_;
    std::atomic<std::int64_t> next_stall_{0};
    std::atomic<std::size_t> stalls_made_{0};
};

}  // namespace sim
