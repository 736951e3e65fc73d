// When the firmware sends a frame: every fast_period_us while anything moves, a heartbeat
// every idle_period_us while still. "Moving" means a count or an invalid total differs from
// the last frame sent, so the frame that shows the last step of a move goes out at the fast
// rate and the heartbeats follow. Freestanding; shared by both boards and host-tested.
#pragma once
#include <stdint.h>

#include "protocol.h"

namespace sched {

struct clock {
    uint32_t last_us;     // when the last frame went out
    uint32_t checked_us;  // when the sender last found no frame due (or last sent one)
    bool sent_any;        // false until the first frame
};

// True when two snapshots differ in any count or invalid total.
inline bool moved(const proto::frame& a, const proto::frame& b) {
    for (int i = 0; i < proto::axes; ++i)
        if (a.count[i] != b.count[i] || a.invalid[i] != b.invalid[i]) return true;
    return false;
}

inline uint32_t period_us(bool moving) { return moving ? proto::fast_period_us : proto::idle_period_us; }

// Whether a frame is due at now_us; `moving` says whether the counts differ from the last
// frame sent. Times are microseconds modulo 2^32. The sender asks whenever its line is free.
inline bool due(clock& c, uint32_t now_us, bool moving) {
    if (!c.sent_any) return true;
    if (now_us - c.last_us >= period_us(moving)) return true;
    c.checked_us = now_us;
    return false;
}

// Records a frame sent at now_us; returns the flags it earns: flag_frames_skipped when a
// whole period went by after this frame fell due (the line or the loop was busy). It fell
// due a period after the last frame, or later if the sender found nothing due since then.
inline uint8_t sent(clock& c, uint32_t now_us, bool moving) {
    uint8_t flags = 0;
    if (c.sent_any) {
        const uint32_t period = period_us(moving);
        const uint32_t checked = c.checked_us - c.last_us;
        const uint32_t fell_due = checked > period ? checked : period;
        if (now_us - c.last_us >= fell_due + period) flags |= proto::flag_frames_skipped;
    }
    c.last_us = now_us;
    c.checked_us = now_us;
    c.sent_any = true;
    return flags;
}

// The loss flags of the axes that moved more from `before` to `now` than `rate` edges a
// second allow in the `us` microseconds between them, give or take the clock's `tick_us`
// and an edge at either end: input above the rate a firmware states is flagged, exact or
// not. Compared in thousandths of an edge, without a division.
template <uint32_t rate, uint32_t tick_us>
inline uint8_t above_rate(const proto::frame& now, const proto::frame& before, uint32_t us) {
    static_assert(rate % 1000 == 0 && rate / 1000 < 1000000, "a rate in whole edges a millisecond");
    constexpr uint32_t per_ms = rate / 1000;
    const uint32_t span = us + tick_us;
    const uint32_t allowed_milli = span < (0xFFFFFFFFu - 2000) / per_ms ? span * per_ms + 2000 : 0xFFFFFFFFu;
    uint8_t lost = 0;
    for (int a = 0; a < proto::axes; ++a) {
        const uint32_t moved = static_cast<uint32_t>(now.count[a]) - static_cast<uint32_t>(before.count[a]);
        const uint32_t distance = moved & 0x80000000u ? 0u - moved : moved;
        if (distance >= 4000000 || distance * 1000 > allowed_milli) lost = static_cast<uint8_t>(lost | proto::flag_lost(a));
    }
    return lost;
}

}  // namespace sched
