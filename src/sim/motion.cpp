#include "sim/motion.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

using platform::cpu_relax;

// One thread makes every change of the lines: the plan's steps, jogs and glitches, each at
// its instant on one schedule (nanoseconds from `origin`), so two sources never write the
// lines over each other.
struct motion::run {
    static constexpr double never = std::numeric_limits<double>::infinity();
    static constexpr double poll_ns = 5e6;        // how often the jog source is asked
    static constexpr double glitch_hold_ns = 2e5;  // long enough for any reader to see it
    static constexpr double jog_glitch_gap_ns = 2e6;
    static constexpr std::int64_t jog_limit = 1000000000000;  // steps a jog may still owe

    struct stream {
        std::int64_t left = 0;
        double interval = never;
        double next = never;
        int dir = 1;
    };

    motion& m;
    const motion_plan& plan;
    clock::time_point origin = clock::now();

    // The plan.
    std::size_t seg = 0;
    bool plan_active = false;
    bool plan_moved = false;  // a step or a wait in this round (an empty round is not repeated)
    double seg_end = 0;
    stream planned[3];
    std::uint64_t taken[3] = {0, 0, 0};

    // Jogs.
    double poll_next = 0;
    double jog_interval = 1e9 / 2000;
    std::int64_t jog_owed[3] = {0, 0, 0};
    double jog_next[3] = {never, never, never};
    std::int64_t jog_made[3] = {0, 0, 0};
    std::uint32_t jog_glitches[3] = {0, 0, 0};
    double jog_glitch_next[3] = {never, never, never};

    // Glitches at a rate.
    double glitch_interval = never;
    double glitch_next[3] = {never, never, never};

    run(motion& owner, const motion_plan& p) : m(owner), plan(p) {
        if (plan.glitches_per_second > 0) {
            glitch_interval = 1e9 / plan.glitches_per_second;
            for (int a = 0; a < 3; ++a) glitch_next[a] = glitch_interval * (1.0 + a / 3.0);
        }
        if (!plan.jog) poll_next = never;
    }

    double now() const { return std::chrono::duration<double, std::nano>(clock::now() - origin).count(); }
    clock::time_point at(double t) const {
        return origin + std::chrono::nanoseconds(static_cast<std::int64_t>(t));
    }

    void start_segment(double start) {
        const segment& s = plan.segments[seg];
        for (int a = 0; a < 3; ++a) {
            const double r = std::fabs(s.rate[a]);
            stream& st = planned[a];
            st.left = r > 0 ? std::llround(s.seconds * r) : 0;
            st.interval = r > 0 ? 1e9 / r : never;
            st.dir = s.rate[a] > 0 ? 1 : -1;
            st.next = start + st.interval * (1.0 + (plan.staggered ? a / 3.0 : 0.0));
            if (st.left > 0 || s.seconds > 0) plan_moved = true;
        }
        seg_end = start + s.seconds * 1e9;
        plan_active = true;
    }

    bool segment_steps_left() const {
        return planned[0].left > 0 || planned[1].left > 0 || planned[2].left > 0;
    }

    // The segment is over: the next one, a new round, or the plan's end.
    bool end_segment() {
        const double start = std::max(seg_end, now());
        plan_active = false;
        if (++seg == plan.segments.size()) {
            if (!plan.repeat || !plan_moved) {
                if (plan.paced && !m.wait_seen()) return false;
                m.done_.store(true);
                return true;
            }
            seg = 0;
            plan_moved = false;
        }
        start_segment(start);
        return true;
    }

    void poll() {
        jog_source::order o = plan.jog->take_order();
        const double t = now();
        if (o.rate > 0) jog_interval = 1e9 / o.rate;
        for (int a = 0; a < 3; ++a) {
            if (o.steps[a] != 0) {
                const bool idle = jog_owed[a] == 0;
                std::int64_t owed = jog_owed[a] + std::clamp<std::int64_t>(o.steps[a], -jog_limit, jog_limit);
                jog_owed[a] = std::clamp<std::int64_t>(owed, -jog_limit, jog_limit);
                if (idle) jog_next[a] = t;
            }
            if (jog_owed[a] != 0) jog_next[a] = std::min(jog_next[a], t + jog_interval);
            else jog_next[a] = never;
            if (o.glitches[a] > 0) {
                if (jog_glitches[a] == 0) jog_glitch_next[a] = t;
                jog_glitches[a] += std::min<std::uint32_t>(o.glitches[a], 1000);
            }
        }
        plan.jog->report_made(jog_made);
        poll_next = t + poll_ns;
    }

    // When the lines change next (never: not before the plan or a jog asks again).
    double next_change() const {
        double t = never;
        for (int a = 0; a < 3; ++a) {
            if (planned[a].left > 0) t = std::min(t, planned[a].next);
            if (jog_owed[a] != 0) t = std::min(t, jog_next[a]);
            if (jog_glitches[a] > 0) t = std::min(t, jog_glitch_next[a]);
            t = std::min(t, glitch_next[a]);
        }
        return t;
    }
    clock::time_point next_change_at() const {
        const double t = next_change();
        return t == never ? clock::time_point::max() : at(t);
    }
    static clock::time_point after(double ns) { return clock::now() + std::chrono::nanoseconds(std::llround(ns)); }

    // Both phases of an axis flip for a moment and come back.
    bool glitch(int a) {
        const std::int64_t pos[3] = {m.board_.position(0), m.board_.position(1), m.board_.position(2)};
        const std::uint8_t byte = lines_for(pos, m.board_.lines.load() & 0xC0);
        if (!m.show(static_cast<std::uint8_t>(byte ^ (3u << (2 * a))), plan.paced, glitch_hold_ns, after(glitch_hold_ns)))
            return false;
        return m.show(byte, plan.paced, 0, next_change_at());
    }

    // The steps due at t: at most one per axis, the plan's first, then a jog's.
    bool steps(double t) {
        std::int64_t pos[3] = {m.board_.position(0), m.board_.position(1), m.board_.position(2)};
        const std::uint8_t high = m.board_.lines.load() & 0xC0;
        bool moved = false;
        for (int a = 0; a < 3; ++a) {
            stream& st = planned[a];
            bool stepped = false;
            if (st.left > 0 && st.next <= t) {
                if (plan.glitch_every > 0 && ++taken[a] % static_cast<unsigned>(plan.glitch_every) == 0) {
                    const std::uint8_t g = static_cast<std::uint8_t>(lines_for(pos, high) ^ (3u << (2 * a)));
                    if (!m.show(g, plan.paced, st.interval / 4, after(st.interval / 4))) return false;
                }
                pos[a] += st.dir;
                --st.left;
                st.next += st.interval;
                stepped = true;
            }
            if (jog_owed[a] != 0 && jog_next[a] <= t) {
                if (stepped) {
                    jog_next[a] = t + 1000;  // a step apart from the plan's
                } else {
                    const int dir = jog_owed[a] > 0 ? 1 : -1;
                    pos[a] += dir;
                    jog_owed[a] -= dir;
                    jog_made[a] += dir;
                    jog_next[a] = jog_owed[a] != 0 ? t + jog_interval : never;
                    stepped = true;
                }
            }
            moved |= stepped;
        }
        if (!moved) return true;
        m.board_.store_positions(pos);
        if (!m.show(lines_for(pos, high), plan.paced, 0, next_change_at())) return false;
        if (!plan.paced) {
            // Running free, a thread the host held up does not fire a volley of steps.
            const double n = now();
            for (int a = 0; a < 3; ++a) {
                if (planned[a].left > 0 && planned[a].next < n) planned[a].next = n + planned[a].interval / 2;
                if (jog_owed[a] != 0 && jog_next[a] < n) jog_next[a] = n + jog_interval / 2;
            }
        }
        return true;
    }

    bool go() {
        m.schedule_origin_ = plan.settle_reads > 0 ? &origin : nullptr;
        m.settle_reads_ = plan.settle_reads;
        bool held = plan.held && !m.released_.load();
        if (plan.segments.empty()) {
            m.done_.store(true);
            held = false;
        } else if (!held) {
            start_segment(0);
        }
        for (;;) {
            if (held && m.released_.load()) {
                held = false;
                start_segment(now());
            }
            double t = next_change();
            bool precise = t != never;  // a change is made to the microsecond
            auto consider = [&](double when) {
                if (when < t) {
                    t = when;
                    precise = false;
                }
            };
            if (plan_active && !segment_steps_left()) consider(seg_end);
            consider(poll_next);
            if (held) consider(now() + poll_ns);  // looks for the release as often as for jogs
            if (t == never) return true;
            if (!m.wait_until(at(t), precise)) return false;
            if (poll_next <= t) poll();
            if (plan_active && !segment_steps_left() && seg_end <= t && !end_segment()) return false;
            for (int a = 0; a < 3; ++a) {
                if (glitch_next[a] <= t) {
                    if (!glitch(a)) return false;
                    glitch_next[a] = plan.paced ? glitch_next[a] + glitch_interval
                                                : std::max(glitch_next[a] + glitch_interval, now());
                }
                if (jog_glitches[a] > 0 && jog_glitch_next[a] <= t) {
                    if (!glitch(a)) return false;
                    --jog_glitches[a];
                    jog_glitch_next[a] = t + jog_glitch_gap_ns;
                }
            }
            if (!steps(t)) return false;
        }
    }
};

void motion::start(motion_plan plan) {
    stop();
    stop_.store(false);
    done_.store(false);
    if (plan.paced) board_.count_reads();
    thread_ = std::thread(&motion::main, this, std::move(plan));
    ::pthread_setname_np(thread_.native_handle(), "machine");  // as top shows it
}

void motion::stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

void motion::main(motion_plan plan) {
    unseen_ = plan.paced;  // paced, the first change too waits until the lines before it were read
    run r(*this, plan);
    r.go();
    schedule_origin_ = nullptr;
    settle_reads_ = 0;
}

bool motion::wait_until(clock::time_point t, bool precise) {
    for (;;) {
        if (stop_.load(std::memory_order_relaxed)) return false;
        const auto now = clock::now();
        if (now >= t) return true;
        const auto left = t - now;
        if (!precise) std::this_thread::sleep_for(std::min<clock::duration>(left, std::chrono::milliseconds(5)));
        else if (left > std::chrono::microseconds(300))
            std::this_thread::sleep_for(left - std::chrono::microseconds(200));
        else cpu_relax();
    }
}

// Paced, a change waits only until the one before it was seen: the machine works out the
// next change while the reader takes the present one.
bool motion::show(std::uint8_t byte, bool paced, double hold_ns, clock::time_point next_change) {
    if (paced && !wait_seen()) return false;
    const bool delivered = board_.change_lines(byte, stop_, next_change);
    changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (!delivered) return false;
    if (paced) {
        unseen_ = true;
        return true;
    }
    if (hold_ns > 0) return wait_until(clock::now() + std::chrono::nanoseconds(static_cast<std::int64_t>(hold_ns)));
    return true;
}

// Settling applies to a polling reader only: the interrupt handler reads at every
// interrupt, and its display passes do not wait for the port to be quiet.
bool motion::wait_seen() {
    if (!unseen_) return true;
    const std::uint8_t byte = board_.lines.load(std::memory_order_relaxed);
    if (settle_reads_ <= 0) {
        while (board_.last_seen() != byte) {
            if (stop_.load(std::memory_order_relaxed)) return false;
            cpu_relax();
        }
        unseen_ = false;
        return true;
    }
    const auto began = clock::now();
    for (unsigned spins = 0;; ++spins) {
        if (board_.last_seen() == byte &&
            (board_.card_interrupts_on() || board_.reads_since_seen() >= static_cast<std::uint64_t>(settle_reads_)))
            break;
        if (stop_.load(std::memory_order_relaxed)) return false;
        // Nothing reads the port for a while (a menu): rest instead of spinning.
        if (spins < 20000) cpu_relax();
        else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    unseen_ = false;
    if (schedule_origin_) *schedule_origin_ += clock::now() - began;
    return true;
}

}  // namespace sim
