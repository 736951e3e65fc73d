// The settings encode.cfg keeps: one row for each of its 45 numbers, in the file's order,
// with the field it holds, its value at start-up, the range and clamp of its type and who
// writes it. The loader, the saver and set_defaults all go by this table.
#pragma once
#include <cstdint>

#include "state/state.h"

enum class setting_type { whole16, whole32, real };

struct setting {
    const char* name;  // the field, as "unit_X"
    int line;          // its line in encode.cfg, 1 to 45
    setting_type type;
    void* field;
    real80 start;  // the value at start-up
    // The values the screens give it; the file brings any value of the type.
    const char* range;
    const char* writer;  // who writes it in a run, besides the loader
};

inline constexpr int setting_count = 45;
extern const setting settings[setting_count];

// What a whole number read from the file becomes: saturated to its type's range, and
// whether it had to be (the reading then ends). The range of int16 is the whole 16 bits:
// the dialogs keep the low 16 bits of an entry, so -32768 is a value this program writes.
struct whole_clamp {
    long long value;
    bool clamped;
};
whole_clamp clamp_whole(setting_type type, long long v);

void put_whole(const setting& s, long long v);
void put_real(const setting& s, real80 v);
// The field's value, whole (for whole16 and whole32) or real.
long long whole_value(const setting& s);
real80 real_value(const setting& s);

// Gives every field of the table its value at start-up.
void set_setting_defaults();
