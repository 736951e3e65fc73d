// The program's global state: settings and per-axis records, each field tagged with who touches it.
// Every per-axis record exists as an array indexed by axis (0 X, 1 Y, 2 Z) with the
// named references `_X`, `_Y`, `_Z`, so one routine serves all three axes.
#pragma once
#include <cstdint>

#include "platform/interrupt_handler.h"
#include "platform/thread_safety.h"

using int16 = std::int16_t;
using int32 = std::int32_t;
using real80 = long double;

constexpr int axis_count = 3;
constexpr char axis_letters[axis_count] = {'x', 'y', 'z'};

// Axis index 0..2 for "x", "y", "z"; -1 for any other character.
inline int axis_index(int letter) {
    return letter == 'x' ? 0 : letter == 'y' ? 1 : letter == 'z' ? 2 : -1;
}

// Who touches a field, in the tag after it:
//   [handler]  the interrupt handler reads and writes it (so does the polling reader); the
//              main loop reads and writes it only with the encoder interrupt held off
//              (platform::interrupts_off); clang's -Wthread-safety checks it (GUARDED_BY).
//   [read by handler]  the main loop writes it, with the interrupt held off; the handler
//              only reads it.
//   [main]     the main loop alone; the handler never looks at it.

struct encoder_record {
    real80 count GUARDED_BY(platform::interrupt_flag);  // [handler]
};

struct channel_record {
    // Shared with the handler: the decoder's history, its verdicts and the redraw flag.
    int16 laststate GUARDED_BY(platform::interrupt_flag);   // [handler] decoder history h1
    int16 laststate2 GUARDED_BY(platform::interrupt_flag);  // [handler] h2
    int16 laststate3 GUARDED_BY(platform::interrupt_flag);  // [handler] h3
    int32 errors GUARDED_BY(platform::interrupt_flag);      // [handler] invalid windows seen
    int16 error_flag GUARDED_BY(platform::interrupt_flag);  // [handler] decoder sets, display clears
    int16 changed GUARDED_BY(platform::interrupt_flag);     // [handler] readers set, display clears
    int16 count_dir;  // [read by handler] exchanges the two phase bits
    // The main loop's own settings.
    int16 show_errors;  // [main]
    int16 places;       // [main]
    int16 conversion;   // [main]
};

// All [main]: the display pass alone compensates backlash.
struct backlash_record {
    real80 position;
    real80 distance;
    int16 on;
    int16 rightleft;
    int16 tension;
    int16 reversed;
};

// apply_backlash's memory of the inputs it was given. All [main].
struct backlash_history_record {
    real80 lasttime;
    real80 lastlasttime;
    real80 lastlastlasttime;
    real80 changed_direction_point;
};

struct rotary_record {
    // Shared with the handler, which keeps the count within one turn.
    int16 revolutions GUARDED_BY(platform::interrupt_flag);  // [handler] whole turns counted
    int16 on;              // [read by handler]
    int32 counts_per_rev;  // [read by handler]
    // The main loop's own settings.
    int16 dms;               // [main]
    int16 show_revolutions;  // [main]
};

// Global settings.
extern int16 lpt_data_port;     // [read by handler] the port it samples
extern int16 lpt_status_port;   // [main]
extern int16 lpt_control_port;  // [main]
extern int16 irq_vector;        // [main]
extern int16 irq_mask_bit;      // [main]
extern int16 irq_on;            // [main]
extern int16 time_display;      // [main]
extern int16 display_mode;      // [main]
extern int16 debug_backlash;    // [main]
// [main] The handler each of the vectors 13 and 15 had before ours was first installed on it.
struct saved_handler_record {
    bool saved;
    interrupt_handler handler;
};
extern saved_handler_record saved_irq_handler_13;
extern saved_handler_record saved_irq_handler_15;
saved_handler_record* saved_irq_handler(int vector);  // nullptr for other vectors

// Per-axis records (tags on their fields).
extern encoder_record encoder[axis_count];
extern real80 unit[axis_count];  // [read by handler]
extern channel_record channel[axis_count];
extern backlash_record backlash[axis_count];
extern backlash_history_record backlash_history[axis_count];
extern rotary_record rotary[axis_count];
extern int16 restart_at_zero[axis_count];   // [main]
extern int16 restart_at_count[axis_count];  // [main]
// [main] mode_zero[mode][axis] for mode 1..4 (A..D); row 0 is unused so the mode indexes directly.
extern real80 mode_zero[5][axis_count];
// [main] 1: a linear axis shows and takes its lengths as diameters (twice the radius). Set by
// the readout's functions; read by the setup screens' entries.
extern int16 lathe_diameter[axis_count];
// A length as axis a shows and takes it on the setup screens: doubled on a diameter axis, and
// back; the arithmetic of the Parts stays on the radius.
inline real80 shown_length(int a, real80 radius) { return lathe_diameter[a] == 1 ? radius * 2 : radius; }
inline real80 typed_length(int a, real80 shown) { return lathe_diameter[a] == 1 ? shown / 2 : shown; }
// [read by handler] The fastest an axis can move, in changes of its two phases a second: what
// bounds the changes a reader's time away from the port can hide. Kept in readout.cfg
// (encode.cfg has no place for it).
// The default covers a manual machine's fastest move on 5 um scales, a power feed's rapid of
// about 1.5 m/min (a handwheel cranked hard stays below it). A machine that moves faster must
// state its own rate: a gap shorter than a step of this rate marks nothing.
extern int32 fastest_rate[axis_count];
constexpr int32 default_fastest_rate = 5000;
// The range a stated rate is kept within (an edited readout.cfg may say anything).
constexpr int32 least_fastest_rate = 1;
constexpr int32 most_fastest_rate = 10'000'000;

inline encoder_record& encoder_X = encoder[0];
inline encoder_record& encoder_Y = encoder[1];
inline encoder_record& encoder_Z = encoder[2];
inline real80& unit_X = unit[0];
inline real80& unit_Y = unit[1];
inline real80& unit_Z = unit[2];
inline channel_record& channel_X = channel[0];
inline channel_record& channel_Y = channel[1];
inline channel_record& channel_Z = channel[2];
inline backlash_record& backlash_X = backlash[0];
inline backlash_record& backlash_Y = backlash[1];
inline backlash_record& backlash_Z = backlash[2];
inline rotary_record& rotary_X = rotary[0];
inline rotary_record& rotary_Y = rotary[1];
inline rotary_record& rotary_Z = rotary[2];
inline int16& restart_at_zero_X = restart_at_zero[0];
inline int16& restart_at_zero_Y = restart_at_zero[1];
inline int16& restart_at_zero_Z = restart_at_zero[2];
inline int16& restart_at_count_X = restart_at_count[0];
inline int16& restart_at_count_Y = restart_at_count[1];
inline int16& restart_at_count_Z = restart_at_count[2];

// Start-up values of every field listed above.
void set_defaults();
