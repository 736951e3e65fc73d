/*
 * Zeroes an axis under one guard hold: the count is read once, tested against the last recorded
 * position to decide the tension, then cleared in mode 0 or kept and stored as that mode's zero in
 * modes 1 to 4.
 */
#include "acquire/zero.h"

#include <cmath>

#include "state/switches.h"
#include "platform/platform.h"
#include "state/state.h"

void zero_axis(char axis) {
    const int a = axis_index(axis);
    if (a < 0) return;
    backlash_record& b = backlash[a];
    // One short hold: the count read for the tension test is the one zeroed or recorded.
    platform::interrupts_off guard;
    const real80 k = encoder[a].count;
    // Must come before the branches: both overwrite b.position, which this test compares with the
    // count.
    turn_tension_if_zeroed_far(a, k);
    if (display_mode == 0) {
        restart_at_zero[a] = 1;
        b.position = 0;
        encoder[a].count = 0;
    } else if (display_mode >= 1 && display_mode <= 4) {
        mode_zero[display_mode][a] = k;
        b.position = k;
        restart_at_count[a] = 1;
    }
    channel[a].errors = 0;
}

bool turn_tension_if_zeroed_far(int axis, real80 count) {
    if (axis < 0 || axis >= axis_count) return false;
    backlash_record& b = backlash[axis];
    if (!(std::fabs(count - b.position) > 0.25L * b.distance)) return false;
    b.tension = flip_to_one_if_zero(b.tension);
    return true;
}
