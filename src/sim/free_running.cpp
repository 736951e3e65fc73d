#include "sim/free_running.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/machine_model.h"

namespace sim {
namespace {

// Before any read: the first one is timed from the start.
constexpr std::int64_t no_read = std::numeric_limits<std::int64_t>::min() / 2;

}  // namespace

// A run with all rates 0 makes the object readable at once: every axis stands at 0 and the moving
// time is empty, so no gap is recorded.
free_running::free_running(platform::machine& rest, std::uint16_t data_port) : rest_(rest), data_port_(data_port) {
    const double still[3] = {0, 0, 0};
    run(clock::now(), still, 0);
}

void free_running::run(clock::time_point start, const double rate[3], double seconds) {
    start_ = start;
    double longest_s = 0;
    for (int a = 0; a < 3; ++a) {
        const double r = std::fabs(rate[a]);
        axis& ax = axes_[a];
        ax.steps_per_ns = r / 1e9;
        // Offsets of 0, 1/3 and 2/3 of a step keep axes of equal rate from stepping at the same
        // instant. At 1000 steps a second, axis 1 makes its first step after 1.333 ms.
        ax.phase = a / 3.0;
        ax.steps = r > 0 ? std::llround(r * seconds) : 0;
        ax.dir = rate[a] < 0 ? -1 : 1;
        // The last step's time, a little after seconds with the stagger.
        if (ax.steps > 0) longest_s = std::max(longest_s, (static_cast<double>(ax.steps) + ax.phase) / r);
    }
    end_ns_ = static_cast<std::int64_t>(std::ceil(longest_s * 1e9));
    end_ = start_ + std::chrono::nanoseconds(end_ns_);
    reads_.store(0, std::memory_order_relaxed);
    last_read_.store(no_read, std::memory_order_relaxed);
    longest_gap_.store(0, std::memory_order_relaxed);
    fastest_steps_per_ns_ = 0;
    for (const axis& a : axes_) fastest_steps_per_ns_ = std::max(fastest_steps_per_ns_, a.steps_per_ns);
    // Rounded up, so a shorter last window counts too: 2.5 ms in windows of 1 ms makes 3.
    window_count_ = window_ns_ > 0 ? static_cast<int>((end_ns_ + window_ns_ - 1) / window_ns_) : 0;
    lossy_window_ = window_count_ > 0 ? std::make_unique<std::atomic<std::uint8_t>[]>(window_count_) : nullptr;
    lossy_gaps_.store(0, std::memory_order_relaxed);
    for (auto& g : gaps_) g.store(0, std::memory_order_relaxed);
    // The first stall falls due one whole interval after the start.
    next_stall_.store(stall_every_ns_, std::memory_order_relaxed);
    stalls_made_.store(0, std::memory_order_relaxed);
}

void free_running::inject_stalls(std::int64_t every_ns, std::vector<std::int64_t> lengths_ns) {
    // An interval of 0 switches stalls off in in8, which therefore never divides by the size of an
    // empty list.
    stall_every_ns_ = lengths_ns.empty() ? 0 : every_ns;
    stall_lengths_ = std::move(lengths_ns);
}

int free_running::lossy_windows() const {
    int n = 0;
    for (int i = 0; i < window_count_; ++i) n += lossy_window_[i].load(std::memory_order_relaxed) != 0;
    return n;
}

std::uint64_t free_running::gaps_over(int i) const {
    std::uint64_t n = 0;
    // Each bin holds only the gaps between its own bound and the next, so the sum from bin i
    // upwards gives all those longer than bound i. i must not be negative.
    for (int k = i; k < gap_bins; ++k) n += gaps_[k].load(std::memory_order_relaxed);
    return n;
}

// A gap from prev to t (both from the start, prev < end_ns_): its length, and whether an
// axis stepped twice in it. Only a gap of a step's time or more can hold two steps.
void free_running::watch_gap(std::int64_t prev, std::int64_t t) {
    const std::int64_t from = std::max<std::int64_t>(prev, 0), to = std::min(t, end_ns_);
    const std::int64_t gap = to - from;
    // The lowest bound is 1 us, so a shorter gap belongs in no bin.
    if (gap < 1000) return;
    int bin = -1;
    while (bin + 1 < gap_bins && static_cast<double>(gap) > gap_bounds_us[bin + 1] * 1e3) ++bin;
    // A gap of 7000 ns passes the bounds 1, 2 and 5 but not 10, and lands in bin 2. One of exactly
    // 1000 ns passes none and stays at -1.
    if (bin >= 0) gaps_[bin].fetch_add(1, std::memory_order_relaxed);
    if (static_cast<double>(gap) * fastest_steps_per_ns_ < 1.0) return;
    for (const axis& a : axes_) {
        if (steps_made(a, to) - steps_made(a, from) < 2) continue;
        // Counted once per gap, however many axes lost steps in it: the return below ends the
        // search at the first.
        lossy_gaps_.fetch_add(1, std::memory_order_relaxed);
        if (window_count_ > 0) {
            // With to - 1, a gap that ends exactly on a boundary belongs to the window it closes:
            // 2 ms in windows of 1 ms gives window 1, not 2.
            const std::int64_t w = std::min<std::int64_t>(std::max<std::int64_t>(to - 1, 0) / window_ns_, window_count_ - 1);
            lossy_window_[w].store(1, std::memory_order_relaxed);
        }
        return;
    }
}

std::int64_t free_running::steps_made(const axis& a, std::int64_t ns) const {
    if (a.steps == 0 || ns <= 0) return 0;
    // Step n comes at (n + phase) step times, so the floor is negative or 0 until the first step
    // is due. The cap below makes the axis stand once its steps are used up.
    const double made = std::floor(static_cast<double>(ns) * a.steps_per_ns - a.phase);
    if (made <= 0) return 0;
    return made >= static_cast<double>(a.steps) ? a.steps : static_cast<std::int64_t>(made);
}

std::int64_t free_running::position(int which, clock::time_point t) const {
    const axis& a = axes_[which];
    return a.dir * steps_made(a, std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_).count());
}

std::uint8_t free_running::lines_at(clock::time_point t) const {
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_).count();
    std::int64_t p[3];
    // All three axes use the same ns, so the byte is a snapshot of one instant.
    for (int a = 0; a < 3; ++a) p[a] = axes_[a].dir * steps_made(axes_[a], ns);
    return lines_for(p);
}

std::uint8_t free_running::in8(std::uint16_t port) {
    if (port != data_port_) return rest_.in8(port);
    return read_lines(now_());
}

std::uint8_t free_running::read_lines(clock::time_point now) {
    std::int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
    if (stall_every_ns_ > 0 && t >= next_stall_.load(std::memory_order_relaxed) && t < end_ns_) {
        const std::size_t k = stalls_made_.load(std::memory_order_relaxed);
        stalls_made_.store(k + 1, std::memory_order_relaxed);
        next_stall_.store(t + stall_every_ns_, std::memory_order_relaxed);
        const clock::time_point until = now + std::chrono::nanoseconds(stall_lengths_[k % stall_lengths_.size()]);
        while (now_() < until) platform::cpu_relax();
        now = now_();
        t = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
    }
    reads_.store(reads_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const std::int64_t prev = last_read_.load(std::memory_order_relaxed);
    last_read_.store(t, std::memory_order_relaxed);
    // Only the time the encoders move counts: from the start (or the read before) to the
    // end (or this read).
    if (t > 0 && prev < end_ns_) {
        const std::int64_t gap = std::min(t, end_ns_) - std::max<std::int64_t>(prev, 0);
        std::int64_t longest = longest_gap_.load(std::memory_order_relaxed);
        while (gap > longest && !longest_gap_.compare_exchange_weak(longest, gap, std::memory_order_relaxed)) {
        }
        watch_gap(prev, t);
    }
    return lines_at(now);
}

line_source::clock::time_point free_running::axis_quiet_until(int only, clock::time_point since) const {
    const std::int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(since - start_).count();
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (int i = 0; i < 3; ++i) {
        if (only >= 0 && i != only) continue;
        const axis& a = axes_[i];
        const std::int64_t made = steps_made(a, t);
        if (a.steps == 0 || made >= a.steps) continue;
        // Step k comes at the first nanosecond where floor(ns x rate - phase) reaches k.
        const double k = static_cast<double>(made + 1);
        auto at = static_cast<std::int64_t>(std::floor((k + a.phase) / a.steps_per_ns));
        while (steps_made(a, at) <= made) ++at;
        while (at > t + 1 && steps_made(a, at - 1) > made) --at;
        next = std::min(next, at);
    }
    if (next == std::numeric_limits<std::int64_t>::max()) return clock::time_point::max();
    return start_ + std::chrono::nanoseconds(next);
}

}  // namespace sim
