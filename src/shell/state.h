// The program's global state: settings, per-axis records, the readers' private records.
// Every per-axis record exists as an array indexed by axis (0 X, 1 Y, 2 Z) with the
// named references `_X`, `_Y`, `_Z`, so one routine serves all three axes.
#pragma once
#include <cstdint>

using int16 = std::int16_t;
using int32 = std::int32_t;
using real80 = long double;

constexpr int axis_count = 3;
constexpr char axis_letters[axis_count] = {'x', 'y', 'z'};

// Axis index 0..2 for "x", "y", "z"; -1 for any other character.
inline int axis_index(int letter) {
    return letter == 'x' ? 0 : letter == 'y' ? 1 : letter == 'z' ? 2 : -1;
}

struct encoder_record {
    real80 count;
};

struct channel_record {
    int16 laststate;
    int16 laststate2;
    int16 laststate3;
    int16 show_errors;
    int32 errors;
    int16 count_dir;
    int16 changed;
    int16 places;
    int16 conversion;
    int16 error_flag;
};

struct backlash_record {
    real80 position;
    real80 distance;
    int16 on;
    int16 rightleft;
    int16 tension;
    int16 reversed;
};

// apply_backlash's memory of the inputs it was given.
struct backlash_history_record {
    real80 lasttime;
    real80 lastlasttime;
    real80 lastlastlasttime;
    real80 changed_direction_point;
};

struct rotary_record {
    int32 counts_per_rev;
    int16 on;
    int16 dms;
    int16 show_revolutions;
    int16 revolutions;
};

using interrupt_handler = void (*)();

// Global settings.
extern int16 lpt_data_port;
extern int16 lpt_status_port;
extern int16 lpt_control_port;
extern int16 irq_vector;
extern int16 irq_mask_bit;
extern int16 irq_on;
extern int16 time_display;
extern int16 display_mode;
extern int16 debug_backlash;
// The handler each of the vectors 13 and 15 had before ours was first installed on it.
struct saved_handler_record {
    bool saved;
    interrupt_handler handler;
};
extern saved_handler_record saved_irq_handler_13;
extern saved_handler_record saved_irq_handler_15;
saved_handler_record* saved_irq_handler(int vector);  // nullptr for other vectors

// Per-axis records.
extern encoder_record encoder[axis_count];
extern real80 unit[axis_count];
extern channel_record channel[axis_count];
extern backlash_record backlash[axis_count];
extern backlash_history_record backlash_history[axis_count];
extern rotary_record rotary[axis_count];
extern int16 restart_at_zero[axis_count];
extern int16 restart_at_count[axis_count];
// mode_zero[mode][axis] for mode 1..4 (A..D); row 0 is unused so the mode indexes directly.
extern real80 mode_zero[5][axis_count];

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

// The readers' private records (polling reader and interrupt handler keep one each).
struct reader_record {
    int16 last_byte;
    int16 port_changed;   // polling reader only
    int16 quiet_samples;  // polling reader only
    int16 last_state[axis_count];
    int16 last_whole[axis_count];
    int16 prev_whole[axis_count];
};
// In a namespace: a global named `poll` would take the place of the C library's poll().
namespace reader {
extern reader_record poll;
extern reader_record irq_reader;
}  // namespace reader

// Start-up values of every field listed above.
void set_defaults();
// Everything back to the state of a fresh process: defaults, the readers' records, the
// saved vectors, mode zeros. Used by the test harness before each test.
void reset_program_state();
