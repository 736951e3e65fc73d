#include "support/test_pc.h"

#include <algorithm>
#include <chrono>

namespace harness {

test_pc::~test_pc() {
    // The threads that call the probe end before it goes.
    stop_motion();
    stop_interrupts();
    attach_probe(nullptr);
}

void test_pc::wrote(std::uint16_t port, std::uint8_t value) {
    const std::uint64_t n = log_count_.fetch_add(1, std::memory_order_relaxed);
    // Port and value share one word, so an entry cannot mix two writes: port 0x378 with value 0x0C
    // is stored as 0x3780C.
    log_[n % log_size].store(static_cast<std::uint32_t>(port) << 8 | value, std::memory_order_relaxed);
}

std::vector<test_pc::write> test_pc::writes() const {
    const std::uint64_t end = log_count_.load();
    std::uint64_t begin = log_start_.load();
    // Older entries have been overwritten: with begin 100 and end 5000, reading starts at 904.
    if (end - begin > log_size) begin = end - log_size;
    std::vector<write> out;
    out.reserve(static_cast<std::size_t>(end - begin));
    for (std::uint64_t i = begin; i < end; ++i) {
        const std::uint32_t w = log_[i % log_size].load(std::memory_order_relaxed);
        out.push_back(write{static_cast<std::uint16_t>(w >> 8), static_cast<std::uint8_t>(w & 0xFF)});
    }
    return out;
}

// Only the start moves; the running count stays, because it also picks the ring slot.
void test_pc::clear_writes() { log_start_.store(log_count_.load()); }

void test_pc::script_bytes(std::vector<std::uint8_t> bytes) {
    script_ = std::move(bytes);
    script_next_.store(0);
    count_reads();
}

std::size_t test_pc::script_left() const { return script_.size() - script_next_.load(); }

void test_pc::script_clock(std::vector<std::int64_t> ns) {
    clock_ = std::move(ns);
    clock_next_.store(0);
    count_reads();
}

void test_pc::set_read_hook(std::function<void(std::uint64_t)> hook) {
    read_hook_ = std::move(hook);
    count_reads();
}

void test_pc::watch_read_times() {
    read_at_[0].store(0);
    read_at_[1].store(0);
    maybe_lost_.store(0);
    widest_span_.store(0);
    read_times_on_.store(true);
    count_reads();
}

void test_pc::run_in_lockstep(std::vector<sim::step> steps, int reads_per_step,
                              std::function<void(std::size_t)> after_step) {
    lockstep_ = std::move(steps);
    // At least 1, since before_read divides by it.
    reads_per_step_ = reads_per_step > 0 ? reads_per_step : 1;
    after_step_ = std::move(after_step);
    lockstep_reads_.store(0);
    lockstep_next_.store(0);
    lockstep_held_.store(false);
    // Set last, with release order, so a reading thread that sees the flag also sees the list and
    // counters above.
    lockstep_on_.store(true, std::memory_order_release);
    count_reads();
}

bool test_pc::lockstep_finished() const {
    return lockstep_on_.load(std::memory_order_acquire) && lockstep_next_.load() == lockstep_.size();
}

// On the reading thread, one reader at a time.
void test_pc::before_read(std::uint64_t n) {
    if (read_hook_) read_hook_(n);
    if (read_times_on_.load(std::memory_order_relaxed)) {
        const std::int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch()).count();
        const std::int64_t before = read_at_[0].load(std::memory_order_relaxed);
        if (before != 0) {
            widest_span_.store(std::max(widest_span_.load(std::memory_order_relaxed), t - before),
                               std::memory_order_relaxed);
            for (int a = 0; a < 3; ++a)
                if (!sim::pc::nothing_hidden(a, before, t)) maybe_lost_.fetch_or(1u << a, std::memory_order_relaxed);
        }
        read_at_[0].store(read_at_[1].load(std::memory_order_relaxed), std::memory_order_relaxed);
        read_at_[1].store(t, std::memory_order_relaxed);
    }
    if (const std::size_t k = clock_next_.load(std::memory_order_relaxed); k < clock_.size()) {
        clock_next_.store(k + 1, std::memory_order_relaxed);
        clock_now_.store(clock_[k], std::memory_order_relaxed);
    }
    if (const std::size_t k = script_next_.load(std::memory_order_relaxed); k < script_.size()) {
        script_next_.store(k + 1, std::memory_order_relaxed);
        lines.store(script_[k], std::memory_order_relaxed);
    } else if (lockstep_on_.load(std::memory_order_acquire)) {
        if (lockstep_reads_.fetch_add(1, std::memory_order_relaxed) % static_cast<unsigned>(reads_per_step_) ==
            static_cast<unsigned>(reads_per_step_ - 1))
            advance_lockstep();
    }
}

void test_pc::advance_lockstep() {
    const std::size_t k = lockstep_next_.load(std::memory_order_relaxed);
    // A step that falls due while held is not skipped: the index stays, and the step waits for a
    // later turn.
    if (k >= lockstep_.size() || lockstep_held_.load()) return;
    std::int64_t p[3];
    for (int a = 0; a < 3; ++a) p[a] = position(a) + lockstep_[k].delta[a];
    set_positions(p);
    // Published after the move, so a thread that sees the new count finds the machine already
    // there.
    lockstep_next_.store(k + 1, std::memory_order_release);
    if (after_step_) after_step_(k + 1);
}

}  // namespace harness
