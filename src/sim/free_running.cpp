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
}

std::int64_t free_running::steps_made(const axis& a, std::int64_t ns) const {
    if (a.steps == 0 || ns <= 0) return 0;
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
    for (int a = 0; a < 3; ++a) p[a] = axes_[a].dir * steps_made(axes_[a], ns);
    return lines_for(p);
}

std::uint8_t free_running::in8(std::uint16_t port) {
    if (port != data_port_) return rest_.in8(port);
    const clock::time_point now = clock::now();
    const std::int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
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
    }
    return lines_at(now);
}

}  // namespace sim
