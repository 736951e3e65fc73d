#include "functions/half.h"

#include "acquire/zero.h"
#include "functions/functions.h"
#include "platform/platform.h"
#include "state/state.h"

namespace fn {

namespace {

// The half made last, kept as a zeroing's undo keeps a zero: the same record, given back by
// the same press. The lash history is the half's own addition: a count moved by a half has
// a history restarted at it, which the count given back does not.
zero_undo undo;
bool undo_pending = false;
backlash_history_record undo_history{};
int16 undo_restart_at_count = 0;

}  // namespace

void half_axis(int a) {
    if (a < 0 || a >= axis_count) return;
    const int16 m = display_mode;
    if (m < 0 || m > 4) return;
    undo = open_zero_undo(m == 0 ? zeroing::master_count : zeroing::mode_zero, a, m);
    undo_history = backlash_history[a];
    undo_restart_at_count = restart_at_count[a];
    backlash_record& b = backlash[a];
    // One short hold, as the zeroing's: the count tested and moved is the one recorded.
    platform::interrupts_off guard;
    const real80 k = encoder[a].count;
    undo.count = k;
    undo.errors = channel[a].errors;
    undo.position = b.position;
    undo.zero = m >= 1 ? mode_zero[m][a] : 0;
    undo.revolutions = rotary[a].revolutions;
    // What the readout shows stands on the compensated position; without backlash on the count.
    const real80 master = b.on == 1 ? b.position : k;
    turn_tension_if_zeroed_far(a, k);
    if (m == 0) {
        // The master position becomes half of itself.
        const real80 half = master / 2;
        encoder[a].count = half;
        b.position = half;
    } else {
        // The mode reads half of what it read, at the present count.
        const real80 reading = master - mode_zero[m][a];
        mode_zero[m][a] = k - reading / 2;
        b.position = k;
    }
    restart_at_count[a] = 1;
    channel[a].errors = 0;
    undo.state = 1;
    undo_pending = true;
}

void undo_half() {
    if (!undo_pending) return;
    undo_pending = false;
    zero_or_undo(undo);
    backlash_history[undo.axis] = undo_history;
    restart_at_count[undo.axis] = undo_restart_at_count;
}

void half_key(int a) {
    if (a < 0 || a >= axis_count) return;
    const char letter = static_cast<char>('X' + a);
    if (undo_pending && undo.axis == a && undo.mode == display_mode) {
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

void forget_half() { undo_pending = false; }

}  // namespace fn
