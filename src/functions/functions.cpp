#include "functions/functions.h"

#include <cmath>
#include <numbers>

#include "platform/platform.h"
#include "setup/conversion.h"

namespace fn {

tool_record tools[tool_count + 1];
int16 active_tool = 0;
pattern_record pattern;
bool pattern_active = false;
int16 chosen_hole = 1;
std::string readout_note;

namespace {

// The chosen hole's X and Y, worked out when it is chosen: the display pass only subtracts.
real80 target[2] = {0, 0};

}  // namespace

void reset_functions() {
    for (tool_record& t : tools) t = tool_record{{0, 0, 0}, ""};
    active_tool = 0;
    pattern = pattern_record{pattern_kind::circle, {0, 0}, 100, 0, 360, 0, 10, 6};
    pattern_active = false;
    chosen_hole = 1;
    target[0] = target[1] = 0;
    readout_note.clear();
    for (int a = 0; a < axis_count; ++a) lathe_diameter[a] = 0;
}

real80 function_value(int a, real80 v) {
    if (!takes_functions(a)) return v;
    if (active_tool > 0 && active_tool <= tool_count) v = v - to_shown_units(a, tools[active_tool].offset[a]);
    if (pattern_active && a < 2) v = v - target[a];
    if (lathe_diameter[a] == 1) v = v * 2;
    return v;
}

real80 formed_value(int a, real80 master) {
    real80 v = master;
    if (display_mode >= 1 && display_mode <= 4) v = v - mode_zero[display_mode][a];
    return converted(channel[a].conversion, v);
}

real80 shown_master(int a) {
    if (backlash[a].on == 1) return backlash[a].position;
    platform::interrupts_off guard;
    return encoder[a].count;
}

real80 to_shown_units(int a, real80 length) { return converted(channel[a].conversion, length); }

real80 from_shown_units(int a, real80 length) {
    // The inverse of the factor the readout multiplies by.
    if (channel[a].conversion == 1) return length / inch_to_mm;
    if (channel[a].conversion == 2) return length / mm_to_inch;
    return length;
}

real80 as_entered(int a, real80 radius) { return lathe_diameter[a] == 1 && takes_functions(a) ? radius * 2 : radius; }
real80 from_entered(int a, real80 entered) {
    return lathe_diameter[a] == 1 && takes_functions(a) ? entered / 2 : entered;
}

void hole_position(const pattern_record& p, int hole, real80 out[2]) {
    const real80 to_radians = std::numbers::pi_v<real80> / 180;
    const int i = hole - 1;
    if (p.kind == pattern_kind::line) {
        const real80 d = p.spacing * i;
        out[0] = p.centre[0] + d * std::cos(p.angle * to_radians);
        out[1] = p.centre[1] + d * std::sin(p.angle * to_radians);
        return;
    }
    // Round the whole circle the last hole is one step short of the first; on a part of it the
    // holes stand at both ends of the arc.
    const bool whole = std::fabs(p.arc) >= 360;
    const int steps = whole ? p.holes : p.holes - 1;
    const real80 step = steps > 0 ? p.arc / steps : 0;
    const real80 angle = (p.start + step * i) * to_radians;
    const real80 r = p.diameter / 2;
    out[0] = p.centre[0] + r * std::cos(angle);
    out[1] = p.centre[1] + r * std::sin(angle);
}

void aim_at_chosen_hole() {
    if (pattern.holes < 1) pattern.holes = 1;
    if (chosen_hole < 1 || chosen_hole > pattern.holes) chosen_hole = 1;
    hole_position(pattern, chosen_hole, target);
}

void next_hole() {
    chosen_hole = chosen_hole >= pattern.holes ? 1 : static_cast<int16>(chosen_hole + 1);
    aim_at_chosen_hole();
}

void previous_hole() {
    chosen_hole = chosen_hole <= 1 ? pattern.holes : static_cast<int16>(chosen_hole - 1);
    aim_at_chosen_hole();
}

}  // namespace fn
