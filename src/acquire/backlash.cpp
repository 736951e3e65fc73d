#include "acquire/backlash.h"

#include <cmath>

#include "console/console.h"
#include "state/switches.h"
#include "platform/platform.h"

namespace {

void shift_history(backlash_history_record& h, real80 e) {
    h.lastlastlasttime = h.lastlasttime;
    h.lastlasttime = h.lasttime;
    h.lasttime = e;
}

// After a count-direction toggle: the history and the turning point change sign with the
// count, and the history is made monotonic towards the new input so that the next call
// does not take the toggle for a reversal of the motion.
void follow_reversed_direction(backlash_record& b, backlash_history_record& h, real80 e, real80 u) {
    b.reversed = 0;
    b.rightleft = flip_to_one_if_zero(b.rightleft);
    h.lasttime = -h.lasttime;
    h.lastlasttime = -h.lastlasttime;
    h.changed_direction_point = -h.changed_direction_point;
    h.lastlastlasttime = -h.lastlastlasttime;
    if (e > h.lastlastlasttime) {
        h.lasttime = e - u;
        h.lastlasttime = e - 2 * u;
        h.lastlastlasttime = e - 3 * u;
    }
    if (e < h.lastlastlasttime) {
        h.lasttime = e + u;
        h.lastlasttime = e + 2 * u;
        h.lastlastlasttime = e + 3 * u;
    }
}

// Seeds the history at `point` so that the next inputs count as moving away from it in
// the direction opposite to the lash tension.
void restart_history(backlash_record& b, backlash_history_record& h, real80 point, real80 u) {
    h.changed_direction_point = point;
    if (b.tension == 0) {
        h.lasttime = point + u;
        h.lastlasttime = point + 2 * u;
        b.rightleft = 1;
    } else if (b.tension == 1) {
        h.lasttime = point - u;
        h.lastlasttime = point - 2 * u;
        b.rightleft = 0;
    }
}

void write_debug_block(const backlash_record& b, const backlash_history_record& h, real80 e, real80 dif,
                       int far_enough) {
    using namespace console;
    set_text_position(14, 1);
    stream_text("\ndif ");
    stream_real(dif);
    stream_text("\nfar_enough ");
    stream_int(far_enough);
    stream_text("\nbacklash_X.rightleft ");
    stream_int(b.rightleft);
    stream_text("\nencoder ");
    stream_real(e);
    stream_text("\nlasttime ");
    stream_real(h.lasttime);
    stream_text("\nlastlasttime ");
    stream_real(h.lastlasttime);
    stream_text("\nchanged_direction_point ");
    stream_real(h.changed_direction_point);
    stream_text("\nbacklash_X.tension ");
    stream_int(b.tension);
    stream_text("\nlastlastlasttime");
    stream_real(h.lastlastlasttime);
}

}  // namespace

backlash_answer apply_backlash(char axis, real80 distance, real80 count) {
    const int a = axis_index(axis);
    if (a < 0) return {count, false};
    backlash_record& b = backlash[a];
    backlash_history_record& h = backlash_history[a];
    const real80 u = unit[a];
    const real80 d = distance;
    real80 e = count;

    if (b.reversed == 1) follow_reversed_direction(b, h, e, u);

    if (restart_at_zero[a] == 1) {
        restart_at_zero[a] = 0;
        e = 0;
        restart_history(b, h, 0, u);
    }

    if (restart_at_count[a] == 1) {
        restart_at_count[a] = 0;
        real80 k;
        {
            platform::interrupts_off guard;
            channel[a].changed = 1;
            k = encoder[a].count;
        }
        restart_history(b, h, k, u);
        return {k, false};
    }

    real80& p = h.changed_direction_point;
    const real80 dif = e == p ? 0 : std::fabs(e - p);
    const int far_enough = (e > p && b.rightleft == 0) || (e < p && b.rightleft == 1) || (e != p && dif >= d);

    if (a == 0 && debug_backlash == 1) write_debug_block(b, h, e, dif, far_enough);

    // The value shown while the input is inside the lash zone: frozen at the turning point.
    const real80 held = b.rightleft == 1 ? (b.tension == 1 ? p + d : p) : (b.tension == 1 ? p : p - d);
    real80 result = b.position;
    bool hold = false;
    if (e == h.lasttime) {
        // no movement since the last call: keep what is shown
    } else if (h.lasttime > h.lastlasttime) {
        if (e < h.lasttime) {
            if (far_enough) {
                p = e;
                b.rightleft = 0;
            }
            hold = true;
        } else if (e > h.lasttime) {
            result = far_enough ? (b.tension == 1 ? e : e - d) : held;
        }
    } else if (h.lastlasttime < h.lastlastlasttime) {
        if (e > h.lasttime) {
            if (far_enough) {
                p = e;
                b.rightleft = 1;
            }
            hold = true;
        } else if (e < h.lasttime) {
            result = far_enough ? (b.tension == 1 ? e + d : e) : held;
        }
    }
    shift_history(h, e);
    return {result, hold};
}
