#include "acquire/whole_counts.h"

#include <atomic>

#include "acquire/readers.h"
#include "platform/platform.h"

adapter_record adapter;

namespace {

counter::count_source* source = nullptr;  // [main], set before the source starts
// Raised by a reading that changed anything; the source's thread then wakes the readout
// loop (a still adapter's heartbeats wake nobody).
std::atomic<bool> news{false};

void wake_on_news() {
    if (news.exchange(false, std::memory_order_acq_rel)) platform::wake_main(platform::wake_change);
}

// `steps` units in the direction of its sign, as that many decoder steps would move the
// count: the same long double additions in the same order, the turn kept after each.
void move_axis(int a, std::int64_t steps) REQUIRES(platform::interrupt_flag) {
    channel[a].changed = 1;
    news.store(true, std::memory_order_relaxed);
    const real80 u = unit[a];
    const bool up = steps > 0;
    const std::int64_t n = up ? steps : -steps;
    if (n > stepwise_limit) {
        // A jump this large in one reading is beyond any machine between two frames (at
        // 200 k steps/s and 500 frames/s a frame carries 400 steps); it follows a long
        // gap, and the hold of the guard for millions of additions would cost more than
        // the last digit they differ in.
        encoder[a].count = up ? encoder[a].count + static_cast<real80>(n) * u
                              : encoder[a].count - static_cast<real80>(n) * u;
        if (rotary[a].on == 1) rotary_bookkeeping(a);
        return;
    }
    if (rotary[a].on == 1) {
        for (std::int64_t i = 0; i < n; ++i) {
            encoder[a].count = up ? encoder[a].count + u : encoder[a].count - u;
            rotary_bookkeeping(a);
        }
        return;
    }
    real80 c = encoder[a].count;
    if (up)
        for (std::int64_t i = 0; i < n; ++i) c = c + u;
    else
        for (std::int64_t i = 0; i < n; ++i) c = c - u;
    encoder[a].count = c;
}

void take_as_base(const counter::reading& r) REQUIRES(platform::interrupt_flag) {
    adapter.based = true;
    adapter.boot_id = r.boot_id;
    for (int a = 0; a < axis_count; ++a) {
        adapter.last_count[a] = r.count[a];
        adapter.last_invalid[a] = r.invalid[a];
        adapter.last_ns[a] = r.ns;
        adapter.suspect[a] = false;
    }
}

void mark_restart() REQUIRES(platform::interrupt_flag) {
    for (int a = 0; a < axis_count; ++a) {
        adapter.restarted[a] = restarted_all;
        channel[a].changed = 1;
    }
    news.store(true, std::memory_order_relaxed);
}

// A possible error on the axis's E count, as the readers give one.
void possible_error(int a) REQUIRES(platform::interrupt_flag) {
    channel[a].errors = static_cast<int32>(static_cast<std::uint32_t>(channel[a].errors) + 1u);
    channel[a].error_flag = 1;
    channel[a].changed = 1;
    news.store(true, std::memory_order_relaxed);
}

std::int32_t difference(std::int32_t newer, std::int32_t older) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(newer) - static_cast<std::uint32_t>(older));
}

// The axis's count moved further than the adapter counts in the time: it keeps its
// position. A count that follows on from the last such one is where the adapter really
// is now: later moves are taken from it (the position still stands on nothing).
void implausible(int a, const counter::reading& r) REQUIRES(platform::interrupt_flag) {
    const bool follows = adapter.suspect[a] &&
                         counter::plausible_move(difference(r.count[a], adapter.suspect_count[a]),
                                                 r.ns - adapter.suspect_ns[a], r.rate);
    if (follows) {
        adapter.suspect[a] = false;
        adapter.last_count[a] = r.count[a];
        adapter.last_ns[a] = r.ns;
        return;
    }
    adapter.suspect[a] = true;
    adapter.suspect_count[a] = r.count[a];
    adapter.suspect_ns[a] = r.ns;
    if (adapter.restarted[a] == 0) adapter.restarted[a] = jumped;
    possible_error(a);
}

}  // namespace

void apply_whole_counts(const counter::reading& r) {
    platform::handler_entry();
    if (adapter.based && (r.restart || r.boot_id != adapter.boot_id)) {
        // The adapter began again at 0: what it counted before is gone, and the positions
        // shown stand on nothing until the operator zeroes or sets them.
        mark_restart();
        adapter.based = false;
    }
    if (r.no_counts) return;
    if (!adapter.based) {
        take_as_base(r);
        for (int a = 0; a < axis_count; ++a)
            if (r.lost[a]) possible_error(a);
        return;
    }
    for (int a = 0; a < axis_count; ++a) {
        if (r.lost[a]) possible_error(a);
        // The difference as a 32-bit number: wrap-around at 2^31 costs nothing.
        const std::int32_t diff = difference(r.count[a], adapter.last_count[a]);
        if (!counter::plausible_move(diff, r.ns - adapter.last_ns[a], r.rate)) {
            implausible(a, r);
        } else {
            adapter.suspect[a] = false;
            adapter.last_count[a] = r.count[a];
            adapter.last_ns[a] = r.ns;
            std::int64_t steps = diff;
            if (channel[a].count_dir == 1) steps = -steps;
            if (steps != 0) move_axis(a, steps);
        }
        const std::uint32_t added = r.invalid[a] - adapter.last_invalid[a];
        adapter.last_invalid[a] = r.invalid[a];
        // A total only grows within a boot: one that steps back is a fault, not a count.
        if (r.counts_invalid && static_cast<std::int32_t>(added) < 0) {
            possible_error(a);
        } else if (r.counts_invalid && added != 0) {
            channel[a].errors = static_cast<int32>(static_cast<std::uint32_t>(channel[a].errors) + added);
            channel[a].error_flag = 1;
            channel[a].changed = 1;
            news.store(true, std::memory_order_relaxed);
        }
    }
}

void attach_count_source(counter::count_source* s) {
    source = s;
    // The readout loop sleeps until the counts change (or a key comes).
    if (s) s->set_after_delivery(&wake_on_news);
}
counter::count_source* attached_count_source() { return source; }

// Until a banner says otherwise the E count is shown, as it is for the port.
bool errors_counted() { return source == nullptr || !source->have_banner() || source->counts_invalid(); }

void counter_axis_trusted(int a) {
    if (a < 0 || a >= axis_count) return;
    platform::interrupts_off guard;
    adapter.restarted[a] = 0;
}

namespace {

bool marked(bool axes[axis_count], int16 why) {
    platform::interrupts_off guard;
    bool any = false;
    for (int a = 0; a < axis_count; ++a) {
        axes[a] = adapter.restarted[a] == why;
        any = any || axes[a];
    }
    return any;
}

}  // namespace

bool counter_restarted(bool axes[axis_count]) { return marked(axes, restarted_all); }
bool counter_jumped(bool axes[axis_count]) { return marked(axes, jumped); }

// Only a fresh start calls it, before the source's thread exists.
void reset_adapter() NO_THREAD_SAFETY_ANALYSIS {
    adapter = adapter_record{};
    source = nullptr;
}
