#include "sim/motion.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {
namespace {

constexpr auto order_period = std::chrono::milliseconds(5);  // how often the jog source is asked
constexpr std::int64_t glitch_hold_ns = 200'000;  // long enough for any reader to see it
// From the start of one jog glitch to the start of the next. With a hold of 200 µs the phases are
// back to normal for 1.8 ms in between, so consecutive glitches stay distinct.
constexpr std::int64_t jog_glitch_gap_ns = 2'000'000;
// Applied to an order's steps and again to the sum with what is left, so the addition in
// take_order stays within 2e12, far inside 64 bits.
constexpr std::int64_t jog_limit = 1'000'000'000'000;  // steps a jog may still owe
constexpr std::uint32_t jog_glitch_limit = 1000;

std::int64_t ns_of(double seconds) { return std::llround(seconds * 1e9); }

}  // namespace

// --- the plan on the clock ---

// Step k (from 1) of an axis in a segment, in ns from the segment's start.
std::int64_t motion::step_time(const seg_info& s, int a, std::int64_t k) {
    // Computed from k rather than by adding intervals, so rounding errors do not pile up. At 3000
    // steps per second and phase 0, step 1 falls at 333333.3 ns, rounded up to 333334; with phase
    // 1/3 it falls at 444445. The rate must not be 0: callers come here just for an axis that has
    // steps in the segment.
    return static_cast<std::int64_t>(std::ceil((static_cast<double>(k) + s.phase[a]) * 1e9 / s.rate[a]));
}

// The steps made by `into` ns, by the same step times as step_time (the estimate mended at
// its edges, so a step falls at exactly one instant).
std::int64_t motion::steps_made(const seg_info& s, int a, std::int64_t into) {
    const std::int64_t n = s.steps[a];
    if (n == 0 || into <= 0) return 0;
    // The inverse of step_time, which may be one off because of double rounding and the rounding
    // up there. The two loops below settle it against step_time itself, so that a position and a
    // predicted change agree to the nanosecond.
    const double estimate = std::floor(static_cast<double>(into) * s.rate[a] / 1e9 - s.phase[a]);
    // Limited to 0..n while still a double, because converting a double outside the integer's
    // range is undefined.
    std::int64_t m = estimate <= 0 ? 0 : estimate >= static_cast<double>(n) ? n : static_cast<std::int64_t>(estimate);
    while (m < n && step_time(s, a, m + 1) <= into) ++m;
    while (m > 0 && step_time(s, a, m) > into) --m;
    return m;
}

// Splits a plan time into round, segment and offset in the segment. With a repeating round of 10
// s, 23 s is round 2 with 3 s left to look up. The callers have checked that there are segments.
motion::place motion::locate(std::int64_t t) const {
    place p;
    if (t < 0) {
        // Before the start the offset stays negative, for which steps_made returns 0: the plan
        // stands at its beginning.
        p.into = t;
        return p;
    }
    std::int64_t r = t;
    if (repeat_) {
        p.round = t / round_ns_;
        r = t - p.round * round_ns_;
    } else if (t >= round_ns_) {
        p.ended = true;
        return p;
    }
    // The first segment starting after r, less one, is the one r lies in. The first segment starts
    // at 0 and r is at least 0, so the subtraction cannot go below the table. A segment of no
    // length shares its start with the next one and is passed over.
    const auto it = std::upper_bound(segs_.begin(), segs_.end(), r,
                                     [](std::int64_t v, const seg_info& s) { return v < s.start; });
    p.seg = static_cast<std::size_t>(it - segs_.begin()) - 1;
    p.into = r - segs_[p.seg].start;
    return p;
}

std::int64_t motion::plan_position(int a, std::int64_t t) const {
    if (segs_.empty()) return 0;
    const place p = locate(t);
    if (p.ended) return round_moved_[a];
    const seg_info& s = segs_[p.seg];
    // Whole rounds and earlier segments come from totals, so the cost does not grow with the time
    // the motion has run. A last step falling exactly at the end of a round is counted by
    // round_moved_ from that same instant.
    return p.round * round_moved_[a] + s.moved_before[a] + s.dir[a] * steps_made(s, a, p.into);
}

// Like plan_position but without direction: 3 steps up and 2 back give 5 here and 1 there.
// line_changes needs this count.
std::int64_t motion::plan_steps_taken(int a, std::int64_t t) const {
    if (segs_.empty()) return 0;
    const place p = locate(t);
    if (p.ended) return round_steps_[a];
    const seg_info& s = segs_[p.seg];
    return p.round * round_steps_[a] + s.steps_before[a] + steps_made(s, a, p.into);
}

// Every n-th step of an axis comes after a glitch: both phases flipped for a quarter of a
// step's time before it.
bool motion::plan_glitched(int a, std::int64_t t) const {
    if (plan_.glitch_every <= 0 || segs_.empty()) return false;
    const place p = locate(t);
    if (p.ended) return false;
    const seg_info& s = segs_[p.seg];
    const std::int64_t k = steps_made(s, a, p.into) + 1;
    if (k > s.steps[a]) return false;
    // The step's number since the plan began, so the n-th step is counted across segments and
    // rounds. With glitch_every 10 and 25 steps a round, step 5 of the second round is number 30
    // and gets a glitch.
    const std::int64_t taken = p.round * round_steps_[a] + s.steps_before[a] + k;
    if (taken % plan_.glitch_every != 0) return false;
    // At 2500 steps per second a step takes 400 µs and the glitch 100 µs. The first step of a
    // segment comes at least one whole interval after the segment's start, so the glitch fits
    // inside the segment.
    const std::int64_t hold = static_cast<std::int64_t>(1e9 / s.rate[a] / 4);
    return p.into >= step_time(s, a, k) - hold;
}

// The plan's next change of an axis's lines after t: its next step, or the glitch before it.
std::int64_t motion::plan_next_change(int a, std::int64_t t) const {
    if (segs_.empty()) return never;
    place p = locate(std::max<std::int64_t>(t, 0));
    if (p.ended) return never;
    std::int64_t made = steps_made(segs_[p.seg], a, p.into);
    // One look more than there are segments: when the current segment has no steps left, a
    // repeating plan may find its next one in that same segment a round later. The bound also ends
    // the search for an axis that never moves, which would otherwise go round for ever.
    for (std::size_t looked = 0; looked <= segs_.size(); ++looked) {
        const seg_info& s = segs_[p.seg];
        if (made < s.steps[a]) {
            const std::int64_t k = made + 1;
            const std::int64_t at = p.round * round_ns_ + s.start + step_time(s, a, k);
            if (plan_.glitch_every > 0 &&
                (p.round * round_steps_[a] + s.steps_before[a] + k) % plan_.glitch_every == 0) {
                const std::int64_t glitch = at - static_cast<std::int64_t>(1e9 / s.rate[a] / 4);
                // A glitch already begun is no future change; what comes next is then the step
                // that ends it.
                if (glitch > t) return glitch;
            }
            return at;
        }
        if (++p.seg == segs_.size()) {
            if (!repeat_) return never;
            p.seg = 0;
            ++p.round;
        }
        // Segments after the first one looked at are entered from their start, with none of their
        // steps made.
        made = 0;
    }
    return never;
}

// Glitches at a rate: window k (from 1) of axis a opens at (k + a / 3) intervals.
bool motion::rate_glitched(int a, std::int64_t t) const {
    if (glitch_interval_ <= 0 || t < 0) return false;
    // The division only estimates the window, so its neighbours are tried too, against the same
    // rounded opening times that rate_glitch_next uses. At 5 glitches a second axis 0 opens at 0.2
    // s, 0.4 s and so on, and axis 1 at 0.267 s, 0.467 s.
    const double k0 = std::floor(static_cast<double>(t) / glitch_interval_ - a / 3.0);
    for (double k = k0 - 1; k <= k0 + 1; ++k) {
        if (k < 1) continue;
        const std::int64_t open = std::llround(glitch_interval_ * (k + a / 3.0));
        if (open <= t && t < open + glitch_hold_) return true;
    }
    return false;
}

std::int64_t motion::rate_glitch_next(int a, std::int64_t t) const {
    if (glitch_interval_ <= 0) return never;
    const double k0 = std::max(1.0, std::floor(static_cast<double>(std::max<std::int64_t>(t, 0)) / glitch_interval_ - a / 3.0));
    std::int64_t best = never;
    for (double k = k0 - 1; k <= k0 + 2; ++k) {
        if (k < 1) continue;
        const std::int64_t open = std::llround(glitch_interval_ * (k + a / 3.0));
        if (open > t) best = std::min(best, open);
        // A window has two edges, and its closing changes the lines as much as its opening does.
        // For a window still to open, the opening is the earlier and wins.
        if (open + glitch_hold_ > t) best = std::min(best, open + glitch_hold_);
    }
    return best;
}

// --- jogs ---

std::int64_t motion::jog_made(const jog_axis& j, std::int64_t t) {
    // The first step falls at start itself, hence the + 1 below: with start 1000 and interval
    // 500000, one step is made at 1000 and the second at 501000. An axis with no jog returns
    // before the division by its interval.
    if (j.count == 0 || t < j.start) return 0;
    return std::min(j.count, (t - j.start) / j.interval + 1);
}

bool motion::jog_glitched(const jog_axis& j, std::int64_t t) {
    if (j.glitches == 0 || t < j.glitch_start) return false;
    const std::int64_t k = (t - j.glitch_start) / jog_glitch_gap_ns;
    return k < j.glitches && t - j.glitch_start - k * jog_glitch_gap_ns < glitch_hold_ns;
}

std::int64_t motion::jog_next_change(const jog_axis& j, std::int64_t t) {
    std::int64_t best = never;
    const std::int64_t made = jog_made(j, t);
    // Steps lie at start, start + interval and so on, so with `made` of them done the next is
    // `made` intervals after start. Before start that gives start.
    if (made < j.count) best = j.start + made * j.interval;
    if (j.glitches > 0) {
        // Before the first glitch k is -1 and the loop looks at glitch 0 alone; later it looks at
        // the current one, which may still have to close, and the one after.
        const std::int64_t k = t < j.glitch_start ? -1 : (t - j.glitch_start) / jog_glitch_gap_ns;
        for (std::int64_t i = std::max<std::int64_t>(k, 0); i <= k + 1 && i < j.glitches; ++i) {
            const std::int64_t open = j.glitch_start + i * jog_glitch_gap_ns;
            if (open > t) best = std::min(best, open);
            else if (open + glitch_hold_ns > t) best = std::min(best, open + glitch_hold_ns);
        }
    }
    return best;
}

// A sequence count: odd while the machine's thread writes, so a reader that met a write
// reads again. The fields are atomics of their own; every access is sequentially
// consistent, which orders them against the count (on x86 a load costs no more so).
void motion::read_jogs(jog_axis out[3]) const {
    for (;;) {
        const std::uint32_t before = jog_seq_.load();
        if (before & 1u) {
            platform::cpu_relax();
            continue;
        }
        for (int a = 0; a < 3; ++a) {
            const auto& f = jog_fields_[a];
            out[a] = {f[0].load(), f[1].load(), f[2].load(), f[3].load(),
                      f[4].load(), f[5].load(), f[6].load(), f[7].load()};
        }
        // An unchanged count means that all the fields belong to one write. A mix, such as a new
        // base with the old count, would show a jump the machine never made.
        if (jog_seq_.load() == before) return;
    }
}

void motion::write_jogs(const jog_axis in[3]) {
    // The count is loaded and stored in separate steps, which needs a single writer at a time:
    // start() before it launches the thread, then the machine's thread, which stop() joins before
    // the next start.
    const std::uint32_t seq = jog_seq_.load();
    jog_seq_.store(seq + 1);
    for (int a = 0; a < 3; ++a) {
        auto& f = jog_fields_[a];
        // The order must match the one read_jogs fills jog_axis in; a field added to one belongs
        // in the other and in the array sizes.
        const std::int64_t v[8] = {in[a].base,     in[a].moved,        in[a].start,   in[a].count,
                                   in[a].dir,      in[a].interval,     in[a].glitch_start, in[a].glitches};
        for (int i = 0; i < 8; ++i) f[i].store(v[i]);
    }
    jog_seq_.store(seq + 2);
}

// --- the lines ---

std::uint8_t motion::lines_at(std::int64_t t) const {
    jog_axis j[3];
    if (plan_.jog) read_jogs(j);
    std::int64_t pos[3];
    unsigned flips = 0;
    for (int a = 0; a < 3; ++a) {
        pos[a] = base_[a] + plan_position(a, plan_time(t));
        // Plan glitches go by the plan's clock, the others by the machine's, so those go on while
        // the plan is held. Overlapping glitches are joined with "or" and give one flip; flipping
        // once for each would cancel them out.
        bool flip = plan_glitched(a, plan_time(t)) || rate_glitched(a, t);
        if (plan_.jog) {
            pos[a] += j[a].base + j[a].dir * jog_made(j[a], t);
            flip = flip || jog_glitched(j[a], t);
        }
        // Axis a has bits 2a and 2a + 1, so axis 2 flips 0x30. The two bits above the axes are not
        // touched.
        if (flip) flips |= 3u << (2 * a);
    }
    return static_cast<std::uint8_t>(lines_for(pos, high_bits_) ^ flips);
}

std::int64_t motion::next_change(std::int64_t t, int only_axis) const {
    jog_axis j[3];
    if (plan_.jog) read_jogs(j);
    std::int64_t best = never;
    const std::int64_t start = plan_start_.load(std::memory_order_acquire);
    for (int a = 0; a < 3; ++a) {
        if (only_axis >= 0 && a != only_axis) continue;
        const std::int64_t plan_next = start == never ? never : plan_next_change(a, t - start);
        best = std::min({best, plan_next == never ? never : plan_next + start, rate_glitch_next(a, t)});
        if (plan_.jog) best = std::min(best, jog_next_change(j[a], t));
    }
    return best;
}

std::int64_t motion::plan_time(std::int64_t t) const {
    const std::int64_t start = plan_start_.load(std::memory_order_acquire);
    return start == never ? -1 : t - start;  // before its start the plan stands at its beginning
}

std::int64_t motion::since_origin(clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t - origin_).count();
}

std::int64_t motion::machine_time(clock::time_point t) const {
    // Paced, the machine stands at the change last shown, whatever the caller's time; positions,
    // jog orders and the plan's release then agree with what the reader has seen.
    return plan_.paced ? shown_.load(std::memory_order_relaxed) : since_origin(t);
}

// Paced, a read shows the next change once it is due and the one before was read (and,
// settling, read so many more times), one change a read; the machine's clock stops while
// it waits, so it never catches up in a burst.
std::uint8_t motion::read_lines(clock::time_point now) {
    if (!plan_.paced) return lines_at(since_origin(now));
    std::int64_t shown = shown_.load(std::memory_order_relaxed);
    const std::uint64_t reads = reads_since_change_.load(std::memory_order_relaxed);
    const bool settled = plan_.settle_reads <= 0 || board_.card_interrupts_on() ||
                         reads >= static_cast<std::uint64_t>(plan_.settle_reads);
    // shown_read_ is false after start(), so the first read shows the lines as they stood before
    // the first change. The state here is loaded and stored in separate steps, so reads must come
    // one at a time.
    if (shown_read_.load(std::memory_order_relaxed) && settled) {
        const std::int64_t offset = offset_.load(std::memory_order_relaxed);
        const std::int64_t free = since_origin(now) - offset;
        const std::int64_t next = next_change(shown);
        if (next <= free) {
            shown = next;
            shown_.store(shown, std::memory_order_relaxed);
            // The time the change was overdue goes into the offset. With offset 0, a change due at
            // 700 and read at 900 makes the offset 200: the machine's clock says 700 now, and the
            // next change keeps its full distance.
            if (free > next) offset_.store(offset + (free - next), std::memory_order_relaxed);
            paced_changes_.store(paced_changes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            // The read that shows a change counts as the first. With settle_reads 3, two more
            // reads return the same lines, and the one after them may show the next change.
            reads_since_change_.store(1, std::memory_order_relaxed);
            return lines_at(shown);
        }
    }
    shown_read_.store(true, std::memory_order_relaxed);
    reads_since_change_.store(reads + 1, std::memory_order_relaxed);
    return lines_at(shown);
}

std::int64_t motion::position_now(int a) const { return position_at(a, machine_time(clock::now())); }

// The position in steps; glitches flip the lines but do not count here.
std::int64_t motion::position_at(int a, std::int64_t t) const {
    std::int64_t p = base_[a] + plan_position(a, plan_time(t));
    if (plan_.jog) {
        jog_axis j[3];
        read_jogs(j);
        p += j[a].base + j[a].dir * jog_made(j[a], t);
    }
    return p;
}

line_source::clock::time_point motion::quiet_until(clock::time_point since) const {
    return axis_quiet_until(-1, since);
}

line_source::clock::time_point motion::axis_quiet_until(int axis, clock::time_point since) const {
    const std::int64_t next = next_change(machine_time(since), axis);
    if (next == never) return clock::time_point::max();
    return origin_ + std::chrono::nanoseconds(next + (plan_.paced ? offset_.load(std::memory_order_relaxed) : 0));
}

// The plan knows every change, so it also knows when only one fell between two reads.
bool motion::at_most_one_change(int axis, clock::time_point from, clock::time_point to) const {
    const clock::time_point first = axis_quiet_until(axis, from);
    return first >= to || axis_quiet_until(axis, first) >= to;
}

bool motion::finished() const {
    if (!running_.load(std::memory_order_acquire)) return true;
    if (segs_.empty()) return true;
    if (repeat_) return false;
    const std::int64_t start = plan_start_.load(std::memory_order_acquire);
    if (start == never) return false;
    const std::int64_t free = since_origin(clock::now()) - (plan_.paced ? offset_.load(std::memory_order_relaxed) : 0);
    // This speaks of the plan alone, not of jogs or glitches. Paced, time running out is not
    // enough, because the reader may not have been shown the last step yet. For a plan without
    // steps last_change_ is -1 and that condition holds at once.
    return free >= start + round_ns_ && (!plan_.paced || shown_.load(std::memory_order_relaxed) >= start + last_change_);
}

std::uint64_t motion::line_changes() const {
    if (!running_.load(std::memory_order_acquire)) return changes_at_stop_.load(std::memory_order_relaxed);
    if (plan_.paced) return changes_base_ + paced_changes_.load(std::memory_order_relaxed);
    const std::int64_t t = since_origin(clock::now());
    jog_axis j[3];
    if (plan_.jog) read_jogs(j);
    std::uint64_t n = changes_base_;
    for (int a = 0; a < 3; ++a) {
        const std::int64_t taken = plan_steps_taken(a, plan_time(t));
        n += static_cast<std::uint64_t>(taken);
        if (plan_.glitch_every > 0) n += 2 * static_cast<std::uint64_t>(taken / plan_.glitch_every);
        if (glitch_interval_ > 0 && t > 0)
            n += 2 * static_cast<std::uint64_t>(std::max(0.0, std::floor(static_cast<double>(t) / glitch_interval_ - a / 3.0)));
        if (plan_.jog) {
            // `moved` holds the jog steps from before the current record, without direction, so a
            // reversal adds to the count rather than taking from it.
            n += static_cast<std::uint64_t>(j[a].moved + jog_made(j[a], t));
            if (j[a].glitches > 0 && t >= j[a].glitch_start)
                n += 2 * static_cast<std::uint64_t>(std::min(j[a].glitches, (t - j[a].glitch_start) / jog_glitch_gap_ns + 1));
        }
    }
    return n;
}

// --- starting and stopping ---

void motion::start(motion_plan plan) {
    // The table and the plan are read without a lock, so the old motion must be detached from the
    // board and its thread joined before they are rebuilt.
    stop();
    plan_ = std::move(plan);
    segs_.clear();
    std::int64_t at = 0;
    std::int64_t steps[3] = {0, 0, 0}, moved[3] = {0, 0, 0};
    last_change_ = -1;
    for (const segment& g : plan_.segments) {
        seg_info s;
        s.start = at;
        s.length = std::max<std::int64_t>(ns_of(g.seconds), 0);
        for (int a = 0; a < 3; ++a) {
            const double r = std::fabs(g.rate[a]);
            s.steps_before[a] = steps[a];
            s.moved_before[a] = moved[a];
            if (r > 0 && g.seconds > 0) {
                s.steps[a] = std::llround(g.seconds * r);
                s.rate[a] = r;
                s.dir[a] = g.rate[a] > 0 ? 1 : -1;
                // A fraction of the axis's own step: axes 0, 1 and 2 run 0, 1/3 and 2/3 of a step
                // late.
                s.phase[a] = plan_.staggered ? a / 3.0 : 0.0;
            }
            if (s.steps[a] > 0) {
                const std::int64_t last = step_time(s, a, s.steps[a]);
                // The phase and the rounding can push the last step past the nominal end, so the
                // segment grows to hold it. One second at 3000 steps per second on axis 2 becomes
                // about 222 µs longer; otherwise the last step would be cut short by the next
                // segment.
                s.length = std::max(s.length, last);
                last_change_ = std::max(last_change_, at + last);
                steps[a] += s.steps[a];
                moved[a] += s.dir[a] * s.steps[a];
            }
        }
        at += s.length;
        segs_.push_back(s);
    }
    round_ns_ = at;
    for (int a = 0; a < 3; ++a) {
        round_steps_[a] = steps[a];
        round_moved_[a] = moved[a];
    }
    // A round of no time cannot repeat (the script refuses one; a plan made here may not).
    repeat_ = plan_.repeat && round_ns_ > 0;
    glitch_interval_ = plan_.glitches_per_second > 0 ? 1e9 / plan_.glitches_per_second : 0;
    // At most half the interval, so that the phases come back between glitches: at 5000 a second
    // the interval is 200 µs and the hold 100 µs.
    glitch_hold_ = glitch_interval_ > 0 ? std::min<std::int64_t>(glitch_hold_ns, static_cast<std::int64_t>(glitch_interval_ / 2)) : 0;

    for (int a = 0; a < 3; ++a) {
        // The motion goes on from where the board stands, so attaching it makes no jump in the
        // lines.
        base_[a] = board_.position(a);
        jogs_[a] = jog_axis{};
    }
    jog_interval_ns_ = 1e9 / 2000;
    write_jogs(jogs_);
    high_bits_ = board_.lines.load() & 0xC0;
    shown_.store(0, std::memory_order_relaxed);
    offset_.store(0, std::memory_order_relaxed);
    shown_read_.store(false, std::memory_order_relaxed);
    reads_since_change_.store(0, std::memory_order_relaxed);
    paced_changes_.store(0, std::memory_order_relaxed);
    changes_base_ = changes_at_stop_.load(std::memory_order_relaxed);
    origin_ = clock::now();
    // released_ is not cleared here: once released, a held plan started later begins at once.
    plan_start_.store(plan_.held && !released_.load() ? never : 0, std::memory_order_release);
    stop_.store(false);
    running_.store(true, std::memory_order_release);
    // From here the board's reads come to this object, so the table, the jogs and the clock have
    // to be complete by now.
    board_.attach_lines(this);
    if (plan_.jog) {
        thread_ = std::thread(&motion::main, this);
        ::pthread_setname_np(thread_.native_handle(), "machine");  // as top shows it
    }
}

void motion::release() {
    if (released_.exchange(true)) return;
    // With nothing waiting, the call still leaves released_ set for the next start.
    if (!running_.load(std::memory_order_acquire) || plan_start_.load(std::memory_order_acquire) != never) return;
    plan_start_.store(machine_time(clock::now()), std::memory_order_release);
    board_.lines_changed();  // an interrupt thread resting while the encoders stand
}

void motion::stop() {
    {
        // Set under the mutex, so the thread cannot test the flag, miss the notification and then
        // sleep out its whole period.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (!running_.load(std::memory_order_acquire)) return;
    // The lines stay as the motion left them, a glitch under way included: stored before
    // the reads go back to them.
    const std::int64_t t = machine_time(clock::now());
    std::int64_t pos[3];
    for (int a = 0; a < 3; ++a) pos[a] = position_at(a, t);
    board_.store_positions(pos);
    board_.lines.store(lines_at(t), std::memory_order_release);
    board_.attach_lines(nullptr);
    // Taken while running_ is still true; afterwards line_changes would return the old stored
    // total. The next start counts on from this number.
    changes_at_stop_.store(line_changes(), std::memory_order_relaxed);
    running_.store(false, std::memory_order_release);
}

// The machine's thread: takes jog orders and says what they have made, every few
// milliseconds; it sleeps in between.
void motion::main() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_.load()) {
        // The source is asked without the mutex held, so a slow answer does not keep stop() from
        // setting its flag.
        lock.unlock();
        take_order();
        lock.lock();
        wake_.wait_for(lock, order_period, [this] { return stop_.load(); });
    }
}

// An order becomes more steps on the clock: an axis still jogging goes on at its own step
// times, an idle one starts at once. Paced, from the lines shown, so nothing already shown
// changes.
void motion::take_order() {
    jog_source::order o = plan_.jog->take_order();
    const std::int64_t t = machine_time(clock::now());
    bool changed = false;
    const bool new_rate = o.rate > 0 && 1e9 / o.rate != jog_interval_ns_;
    if (o.rate > 0) jog_interval_ns_ = 1e9 / o.rate;
    for (int a = 0; a < 3; ++a) {
        jog_axis& j = jogs_[a];
        const std::int64_t made = jog_made(j, t);
        const std::int64_t left = j.count - made;
        if (o.steps[a] != 0 || (new_rate && left > 0)) {
            // What is left and what is new are added with their signs. With 60 steps up still to
            // make, an order of -100 leaves 40 down; an order of -60 ends the jog.
            const std::int64_t owed =
                std::clamp<std::int64_t>(j.dir * left + std::clamp<std::int64_t>(o.steps[a], -jog_limit, jog_limit),
                                         -jog_limit, jog_limit);
            // The steps up to t are folded into base and moved, and the new record begins after t,
            // so the position at t does not change. With start 1000, interval 500000 and t
            // 1200000, 3 steps are made and the fourth keeps its time, 1501000, even when the rate
            // changes.
            const std::int64_t next = left > 0 ? j.start + made * j.interval : t + 1;
            j.base += j.dir * made;
            j.moved += made;
            j.start = std::max(next, t + 1);
            j.count = owed < 0 ? -owed : owed;
            j.dir = owed < 0 ? -1 : 1;
            // At least 1 ns, because jog_made divides by it and a very high rate would round to 0.
            j.interval = std::max<std::int64_t>(1, std::llround(jog_interval_ns_));
            changed = true;
        }
        if (o.glitches[a] > 0) {
            // A series lasts until its last glitch closes, gaps included: three glitches end 4.2
            // ms after the first began. An order within that time lengthens the series, a later
            // one begins a new series.
            const bool glitching = j.glitches > 0 && t < j.glitch_start + (j.glitches - 1) * jog_glitch_gap_ns + glitch_hold_ns;
            if (!glitching) {
                j.glitch_start = t + 1;
                j.glitches = 0;
            }
            // The limit is on what one order adds, not on the length of the series.
            j.glitches = std::min<std::int64_t>(j.glitches + o.glitches[a], j.glitches + jog_glitch_limit);
            changed = true;
        }
    }
    if (changed) {
        // Written before the board is told, so a thread woken by it already finds the new jogs.
        write_jogs(jogs_);
        board_.lines_changed();  // an interrupt thread resting while the encoders stand
    }
    std::int64_t made[3];
    const std::int64_t now = machine_time(clock::now());
    for (int a = 0; a < 3; ++a) made[a] = jogs_[a].base + jogs_[a].dir * jog_made(jogs_[a], now);
    plan_.jog->report_made(made);
}

}  // namespace sim
