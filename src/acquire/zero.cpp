#include "acquire/zero.h"

#include <cmath>

#include "state/switches.h"
#include "platform/platform.h"
#include "state/state.h"

bool zero_in_mode(int a, int mode) {
    backlash_record& b = backlash[a];
    const real80 k = encoder[a].count;
    const bool turned = turn_tension_if_zeroed_far(a, k);
    if (mode == 0) {
        restart_at_zero[a] = 1;
        b.position = 0;
        encoder[a].count = 0;
    } else if (mode >= 1 && mode <= 4) {
        mode_zero[mode][a] = k;
        b.position = k;
        restart_at_count[a] = 1;
    }
    channel[a].errors = 0;
    return turned;
}

void zero_axis(char axis) {
    const int a = axis_index(axis);
    if (a < 0) return;
    // One short hold: the count read for the tension test is the one zeroed or recorded.
    platform::interrupts_off guard;
    zero_in_mode(a, display_mode);
}

void zero_every_axis() {
    platform::interrupts_off guard;
    for (int a = 0; a < axis_count; ++a) {
        encoder[a].count = 0;
        channel[a].errors = 0;
        restart_at_zero[a] = 1;
        for (int mode = 1; mode <= 4; ++mode) mode_zero[mode][a] = 0;
    }
}

bool turn_tension_if_zeroed_far(int axis, real80 count) {
    if (axis < 0 || axis >= axis_count) return false;
    backlash_record& b = backlash[axis];
    if (!(std::fabs(count - b.position) > 0.25L * b.distance)) return false;
    b.tension = flip_to_one_if_zero(b.tension);
    return true;
}

zero_undo open_zero_undo(zeroing kind, int axis, int mode) {
    zero_undo u;
    u.kind = kind;
    u.axis = axis;
    u.mode = mode;
    u.opening_tension = backlash[axis].tension;
    return u;
}

namespace {

// Keeps what the zeroing replaces, then zeroes; one hold, so the count kept is the one zeroed.
bool zero_keeping(zero_undo& u) {
    const int a = u.axis;
    platform::interrupts_off guard;
    u.count = encoder[a].count;
    u.errors = channel[a].errors;
    u.position = backlash[a].position;
    u.zero = u.kind == zeroing::mode_zero ? mode_zero[u.mode][a] : 0;
    u.revolutions = rotary[a].revolutions;
    switch (u.kind) {
    case zeroing::master_count: return zero_in_mode(a, 0);
    case zeroing::mode_zero: return zero_in_mode(a, u.mode);
    case zeroing::rotary_count:
        rotary[a].revolutions = 0;
        encoder[a].count = 0;
        channel[a].errors = 0;
        return false;
    }
    return false;
}

void give_back(const zero_undo& u) {
    const int a = u.axis;
    platform::interrupts_off guard;
    switch (u.kind) {
    case zeroing::master_count:
        encoder[a].count = u.count;
        channel[a].errors = u.errors;
        // The position goes back with the count: what the screen shows, negates and tests
        // the next zero against is the restored value, not the 0 of the zeroing.
        backlash[a].position = u.position;
        restart_at_zero[a] = 0;
        backlash[a].tension = u.opening_tension;
        break;
    case zeroing::mode_zero:
        // The error count stays cleared and the position stays at the count until the
        // readout computes it again.
        mode_zero[u.mode][a] = u.zero;
        restart_at_zero[a] = 0;
        backlash[a].tension = u.opening_tension;
        break;
    case zeroing::rotary_count:
        encoder[a].count = u.count;
        rotary[a].revolutions = u.revolutions;
        channel[a].errors = u.errors;
        break;
    }
}

}  // namespace

zero_press zero_or_undo(zero_undo& u) {
    u.state = flip_to_one_if_zero(u.state);
    if (u.state == 1) return {true, zero_keeping(u)};
    give_back(u);
    return {false, false};
}
