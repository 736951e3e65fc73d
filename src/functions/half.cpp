#include "functions/half.h"

#include "acquire/zero.h"
#include "functions/functions.h"
#include "platform/platform.h"
#include "state/state.h"

namespace fn {

namespace {

// What one half changed, to put back.
struct half_undo_record {
    int axis = -1;  // -1: nothing to undo
    int16 mode = 0;
    real80 count = 0;
    real80 zero = 0;
    real80 position = 0;
    backlash_history_record history{};
    int32 errors = 0;
    int16 tension = 0;
    int16 restart_at_count = 0;
    int16 restart_at_zero = 0;
};
half_undo_record undo;

}  // namespace

void half_axis(int a) {
    if (a < 0 || a >= axis_count) return;
    backlash_record& b = backlash[a];
    const int16 m = display_mode;
    if (m < 0 || m > 4) return;
    undo = half_undo_record{a, m, 0, m >= 1 ? mode_zero[m][a] : 0, b.position, backlash_history[a], 0, b.tension,
                            restart_at_count[a], restart_at_zero[a]};
    // One short hold, as the zeroing's: the count tested and moved is the one recorded.
    platform::interrupts_off guard;
    const real80 k = encoder[a].count;
    // What the readout shows stands on the compensated position; without backlash on the count.
    const real80 master = b.on == 1 ? b.position : k;
    undo.count = k;
    undo.errors = channel[a].errors;
    turn_tension_if_zeroed_far(a, k);
    if (m == 0) {
        // The master position becomes half of itself.
        const real80 half = master / 2;
        encoder[a].count = half;
        b.position = half;
    } else {
        // The mode reads half of what it read at the present count.
        const real80 reading = master - mode_zero[m][a];
        mode_zero[m][a] = k - reading / 2;
        b.position = k;
    }
    restart_at_count[a] = 1;
    channel[a].errors = 0;
}

void undo_half() {
    if (undo.axis < 0) return;
    const int a = undo.axis;
    {
        platform::interrupts_off guard;
        if (undo.mode == 0) encoder[a].count = undo.count;
        channel[a].errors = undo.errors;
    }
    if (undo.mode >= 1) mode_zero[undo.mode][a] = undo.zero;
    backlash[a].position = undo.position;
    backlash_history[a] = undo.history;
    backlash[a].tension = undo.tension;
    restart_at_count[a] = undo.restart_at_count;
    restart_at_zero[a] = undo.restart_at_zero;
    undo.axis = -1;
}

void half_key(int a) {
    if (a < 0 || a >= axis_count) return;
    const char letter = static_cast<char>('X' + a);
    if (undo.axis == a && undo.mode == display_mode) {
        undo_half();
        readout_note = std::string(1, letter) + " HALF UNDONE";
        return;
    }
    if (!takes_functions(a)) {
        readout_note = std::string(1, letter) + " IS ROTARY: NO HALF";
        return;
    }
    half_axis(a);
    readout_note = std::string(1, letter) + " HALVED: THE SAME KEY UNDOES";
}

void forget_half() { undo.axis = -1; }

}  // namespace fn
