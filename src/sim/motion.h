// The machine the encoders are mounted on, moving: a plan's steps, jogs and glitches, shown
// on a board's encoder lines.
//
// The lines are worked out from the clock at each read of the data register, as a real
// machine's encoders are where the time has taken them: no thread moves them, so none can
// be held up, and a reader kept off its processor finds the machine as far on as it would
// be. Paced, the machine's clock stops instead until the reader has seen each change. The
// machine's own thread only takes jog orders (it sleeps between them).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sim/board.h"
#include "sim/machine_model.h"

namespace sim {

class motion final : private line_source {
public:
    explicit motion(board& b) : board_(b) {}
    ~motion() { stop(); }
    motion(const motion&) = delete;
    motion& operator=(const motion&) = delete;

    // From where the encoders stand; stops a motion under way first. Call while nothing
    // reads the port, as stop().
    void start(motion_plan plan);
    // The encoders stay where the motion has taken them (the board's lines again).
    void stop();
    // A held plan begins now (or at its start, if released before). Once for the motion's life.
    void release();
    bool finished() const;
    // The changes of the lines made so far by every motion started (paced: shown).
    std::uint64_t line_changes() const;

private:
    using clock = line_source::clock;
    static constexpr std::int64_t never = INT64_MAX;

    // One segment of a round, in nanoseconds from the round's start.
    struct seg_info {
        std::int64_t start = 0, length = 0;
        std::int64_t steps[3] = {0, 0, 0};
        int dir[3] = {1, 1, 1};
        double rate[3] = {0, 0, 0};   // steps per second, > 0 where steps > 0
        double phase[3] = {0, 0, 0};  // in steps: the stagger
        std::int64_t steps_before[3] = {0, 0, 0};  // in the round, unsigned
        std::int64_t moved_before[3] = {0, 0, 0};  // in the round, signed
    };
    struct place {
        std::int64_t round = 0;
        std::size_t seg = 0;
        std::int64_t into = 0;  // ns into the segment
        bool ended = false;     // past the end of a plan that does not repeat
    };
    // One axis's jog: `count` steps in `dir` from `start`, one every `interval` (the first
    // at `start`), after `base` steps made before; and `glitches` flips from `glitch_start`.
    struct jog_axis {
        std::int64_t base = 0, moved = 0, start = 0, count = 0, dir = 1, interval = 1;
        std::int64_t glitch_start = 0, glitches = 0;
    };

    std::uint8_t read_lines(clock::time_point now) override;
    std::int64_t position_now(int axis) const override;
    clock::time_point quiet_until(clock::time_point since) const override;
    clock::time_point axis_quiet_until(int axis, clock::time_point since) const override;
    bool at_most_one_change(int axis, clock::time_point from, clock::time_point to) const override;

    std::int64_t position_at(int axis, std::int64_t t) const;
    std::int64_t since_origin(clock::time_point t) const;
    std::int64_t machine_time(clock::time_point t) const;  // paced: what is shown
    static std::int64_t step_time(const seg_info& s, int a, std::int64_t k);
    static std::int64_t steps_made(const seg_info& s, int a, std::int64_t into);
    place locate(std::int64_t t) const;
    std::int64_t plan_position(int a, std::int64_t t) const;
    std::int64_t plan_steps_taken(int a, std::int64_t t) const;
    bool plan_glitched(int a, std::int64_t t) const;
    std::int64_t plan_next_change(int a, std::int64_t t) const;
    bool rate_glitched(int a, std::int64_t t) const;
    std::int64_t rate_glitch_next(int a, std::int64_t t) const;
    void read_jogs(jog_axis out[3]) const;
    static std::int64_t jog_made(const jog_axis& j, std::int64_t t);
    static bool jog_glitched(const jog_axis& j, std::int64_t t);
    static std::int64_t jog_next_change(const jog_axis& j, std::int64_t t);
    std::uint8_t lines_at(std::int64_t t) const;
    std::int64_t next_change(std::int64_t t, int only_axis = -1) const;  // -1: any axis

    void main();
    void take_order();
    void write_jogs(const jog_axis in[3]);

    board& board_;
    motion_plan plan_;
    std::vector<seg_info> segs_;
    std::int64_t round_ns_ = 0;
    std::int64_t round_steps_[3] = {0, 0, 0};
    std::int64_t round_moved_[3] = {0, 0, 0};
    std::int64_t last_change_ = -1;  // a plan that does not repeat: its last step
    bool repeat_ = false;
    std::int64_t base_[3] = {0, 0, 0};
    std::uint8_t high_bits_ = 0;
    clock::time_point origin_{};
    double glitch_interval_ = 0;  // ns; 0: no glitches at a rate
    std::int64_t glitch_hold_ = 0;

    // Paced: the machine time of the lines shown, how far the machine's clock has stopped
    // behind the wall clock, and the reads since the last change. One reading thread at a
    // time; the machine's thread looks.
    std::atomic<std::int64_t> shown_{0};
    std::atomic<std::int64_t> offset_{0};
    std::atomic<bool> shown_read_{false};
    std::atomic<std::uint64_t> reads_since_change_{0};
    std::atomic<std::uint64_t> paced_changes_{0};

    // The jogs, written by the machine's thread under a sequence count, read at each read.
    std::atomic<std::uint32_t> jog_seq_{0};
    std::atomic<std::int64_t> jog_fields_[3][8]{};
    jog_axis jogs_[3];  // the machine's thread's own copy
    double jog_interval_ns_ = 1e9 / 2000;

    // The changes made by the motions before this one, and by all when the last stopped.
    std::uint64_t changes_base_ = 0;
    std::atomic<std::uint64_t> changes_at_stop_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    // The machine time the plan's moves begin at: 0, or `never` while a held plan waits
    // for its release (jogs and glitches go on meanwhile).
    std::atomic<std::int64_t> plan_start_{0};
    std::atomic<bool> released_{false};
    std::int64_t plan_time(std::int64_t t) const;  // t on the plan's own clock
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace sim
