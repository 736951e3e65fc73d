#include "acquire/zero.h"

#include <cmath>

#include "platform/platform.h"
#include "shell/state.h"

void zero_axis(char axis) {
    const int a = axis_index(axis);
    if (a < 0) return;
    backlash_record& b = backlash[a];
    // One short hold: the count read for the tension test is the one zeroed or recorded.
    platform::interrupts_off guard;
    const real80 k = encoder[a].count;
    // A count that ran more than a quarter lash away from what was shown means the
    // operator zeroed against the other flank.
    if (std::fabs(k - b.position) > 0.25L * b.distance) b.tension = b.tension == 0 ? 1 : 0;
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
