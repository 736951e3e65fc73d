/*
 * Turns an axis's counting round by changing its direction flag, stored phase states and, if
 * asked, its signed position under one interrupt guard.
 */
#include "acquire/direction.h"

#include "acquire/readers.h"
#include "state/switches.h"
#include "platform/platform.h"

namespace {

int16 exchanged(int16 s) {
    if (s < 0 || s > 3) return s;  // not a state: leave it for the decoder to reject
    // States 1 and 2 change places; 0 and 3 stay.
    return static_cast<int16>(((s & 1) << 1) | ((s >> 1) & 1));
}

}  // namespace

void exchange_phase_history(int axis) {
    if (axis < 0 || axis >= axis_count) return;
    channel_record& ch = channel[axis];
    ch.laststate = exchanged(ch.laststate);
    ch.laststate2 = exchanged(ch.laststate2);
    ch.laststate3 = exchanged(ch.laststate3);
    // Unexchanged, an axis standing in state 1 would next decode as 2, an error.
    reader::poll.last_state[axis] = exchanged(reader::poll.last_state[axis]);
    reader::irq_reader.last_state[axis] = exchanged(reader::irq_reader.last_state[axis]);
}

void reverse_count_direction(int axis, reversal r) {
    if (axis < 0 || axis >= axis_count) return;
    platform::interrupts_off guard;
    channel[axis].count_dir = flip_to_one_if_zero(channel[axis].count_dir);
    if (r == reversal::negates_count) {
        backlash_record& b = backlash[axis];
        encoder[axis].count = -encoder[axis].count;
        b.position = -b.position;
        // Cleared by the next apply_backlash call, which negates the lash history.
        b.reversed = 1;
        b.tension = flip_to_one_if_zero(b.tension);
    }
    exchange_phase_history(axis);
}
