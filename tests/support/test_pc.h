// The simulated PC with the instruments tests and benchmarks put on it: scripted bytes,
// a hook at every data read, a machine moved in lockstep with the reads, and a log of the
// register writes.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sim/machine_model.h"
#include "sim/sim_pc.h"

namespace harness {

class test_pc : public sim::pc, private sim::probe {
public:
    test_pc() { attach_probe(this); }
    ~test_pc() override;

    // --- the register log ---
    struct write {
        std::uint16_t port;
        std::uint8_t value;
    };
    std::vector<write> writes() const;  // the most recent writes (up to 4096), oldest first
    void clear_writes();

    // --- instrumented data reads ---
    // Reads of the encoder port's data register take these bytes, one per read; then the
    // last one stays on the lines.
    void script_bytes(std::vector<std::uint8_t> bytes);
    std::size_t script_left() const;
    // Called on the reading thread at every data read of the encoder port, with the number
    // of that read (1 for the first), before the byte is read.
    void set_read_hook(std::function<void(std::uint64_t)> hook);

    // --- the reads' own times ---
    // From here on each data read's time is kept: lost_nothing(a) says whether the plan of
    // the machine running changed axis a at most once between every two reads, so that the
    // reads lost nothing of it, whatever held the reading thread off. A read takes its byte
    // between its hook and the next read's, so the span asked about runs from the hook of
    // the read before to the next read's. A read under way as it starts may count from before.
    void watch_read_times();
    bool lost_nothing(int axis) const { return !(maybe_lost_.load() >> axis & 1u); }
    std::int64_t widest_read_span_ns() const { return widest_span_.load(); }  // for messages

    // --- the clock ---
    // The machine's time (the readers' watch on their time away) stands at 0, so a reader
    // never sees itself away, unless scripted: from here on data read n happens at ns[n - 1]
    // (the last time stays), and the clock reads the time of the last data read.
    void script_clock(std::vector<std::int64_t> ns);
    std::int64_t now_ns() override {
        return real_clock_.load(std::memory_order_relaxed) ? sim::pc::now_ns() : clock_now_.load(std::memory_order_relaxed);
    }
    // The readers' watch on the machine's own clock, as dro-sim runs it: for a machine that
    // does not wait for its reader, so a reader kept away marks what it may have missed.
    void use_real_clock() { real_clock_.store(true, std::memory_order_relaxed); }
    // The machine knows the lines of the axes in `axes` (bit 0 X, 1 Y, 2 Z) stand still from
    // `from` to `to` on the scripted clock, as a simulated world with a plan does; asked about
    // any other time it knows nothing. Set while nothing reads the port.
    void script_still(std::int64_t from, std::int64_t to, unsigned axes = 7) { still_.push_back({from, to, axes}); }
    bool nothing_hidden(int axis, std::int64_t from, std::int64_t to) override {
        if (real_clock_.load(std::memory_order_relaxed)) return sim::pc::nothing_hidden(axis, from, to);
        for (const still& s : still_)
            if ((s.axes >> axis & 1u) && s.from <= from && to <= s.to) return true;
        return false;
    }

    // --- the machine in lockstep ---
    // Moves the machine in lockstep with the reader instead of by time: one step of the
    // list every `reads_per_step` data reads, on the reading thread, so where the machine
    // is at any read never depends on how fast either side runs. after_step(n) runs on that
    // thread once n steps are done.
    void run_in_lockstep(std::vector<sim::step> steps, int reads_per_step,
                         std::function<void(std::size_t)> after_step = {});
    std::size_t lockstep_steps_done() const { return lockstep_next_.load(); }
    // While held, reads go on but the machine stays where it is.
    void hold_lockstep(bool held) { lockstep_held_.store(held); }
    bool lockstep_finished() const;

private:
    void wrote(std::uint16_t port, std::uint8_t value) override;
    void before_read(std::uint64_t n) override;
    void advance_lockstep();

    static constexpr std::size_t log_size = 4096;
    std::atomic<std::uint32_t> log_[log_size]{};
    std::atomic<std::uint64_t> log_count_{0};
    std::atomic<std::uint64_t> log_start_{0};

    std::vector<std::uint8_t> script_;
    std::atomic<std::size_t> script_next_{0};
    std::function<void(std::uint64_t)> read_hook_;

    struct still {
        std::int64_t from, to;
        unsigned axes;
    };
    std::vector<still> still_;
    std::vector<std::int64_t> clock_;
    std::atomic<std::size_t> clock_next_{0};
    std::atomic<std::int64_t> clock_now_{0};
    std::atomic<bool> real_clock_{false};

    std::atomic<bool> read_times_on_{false};
    std::atomic<std::int64_t> read_at_[2]{};  // the hooks of the two reads before
    std::atomic<unsigned> maybe_lost_{0};      // bit a: axis a may have changed twice unread
    std::atomic<std::int64_t> widest_span_{0};

    std::vector<sim::step> lockstep_;
    std::atomic<std::size_t> lockstep_next_{0};
    std::atomic<bool> lockstep_on_{false};
    std::atomic<bool> lockstep_held_{false};
    std::atomic<std::uint64_t> lockstep_reads_{0};
    int reads_per_step_ = 1;
    std::function<void(std::size_t)> after_step_;
};

}  // namespace harness
