#include "state/settings.h"

#include <climits>

#include "platform/lpt_registers.h"

namespace {

constexpr setting_type w16 = setting_type::whole16;
constexpr setting_type w32 = setting_type::whole32;
constexpr setting_type real = setting_type::real;

const char* const any = "any value";
const char* const on_off = "0 or 1";
const char* const axis_screen = "the axis settings screen";
const char* const rotary_screen = "the axis rotary settings screen";

}  // namespace

const setting settings[setting_count] = {
    {"lpt_data_port", 1, w16, &lpt_data_port, 888, "888, 632, 956 or any custom address", "the LPT port dialog"},
    {"time_display", 2, w16, &time_display, 10, "1 to 300 advised, any whole number", "the time display dialog"},
    {"unit_X", 3, real, &unit[0], 0.001L, any, "the axis settings screen; 1 while the axis is rotary"},
    {"unit_Y", 4, real, &unit[1], 0.001L, any, "the axis settings screen; 1 while the axis is rotary"},
    {"unit_Z", 5, real, &unit[2], 0.001L, any, "the axis settings screen; 1 while the axis is rotary"},
    {"backlash_X.distance", 6, real, &backlash[0].distance, 0.01L, any, axis_screen},
    {"backlash_Y.distance", 7, real, &backlash[1].distance, 0.01L, any, axis_screen},
    {"backlash_Z.distance", 8, real, &backlash[2].distance, 0.01L, any, axis_screen},
    {"backlash_X.on", 9, w16, &backlash[0].on, 0, on_off, axis_screen},
    {"backlash_Y.on", 10, w16, &backlash[1].on, 0, on_off, axis_screen},
    {"backlash_Z.on", 11, w16, &backlash[2].on, 0, on_off, axis_screen},
    {"backlash_X.tension", 12, w16, &backlash[0].tension, 0, "1 right, 0 left", axis_screen},
    {"backlash_Y.tension", 13, w16, &backlash[1].tension, 0, "1 right, 0 left", axis_screen},
    {"backlash_Z.tension", 14, w16, &backlash[2].tension, 0, "1 right, 0 left", axis_screen},
    {"channel_X.show_errors", 15, w16, &channel[0].show_errors, 1, on_off, axis_screen},
    {"channel_Y.show_errors", 16, w16, &channel[1].show_errors, 1, on_off, axis_screen},
    {"channel_Z.show_errors", 17, w16, &channel[2].show_errors, 1, on_off, axis_screen},
    {"channel_X.places", 18, w16, &channel[0].places, 4, "0 to 6", axis_screen},
    {"channel_Y.places", 19, w16, &channel[1].places, 4, "0 to 6", axis_screen},
    {"channel_Z.places", 20, w16, &channel[2].places, 4, "0 to 6", axis_screen},
    {"channel_X.count_dir", 21, w16, &channel[0].count_dir, 0, on_off, "the axis settings and mode screens"},
    {"channel_Y.count_dir", 22, w16, &channel[1].count_dir, 0, on_off, "the axis settings and mode screens"},
    {"channel_Z.count_dir", 23, w16, &channel[2].count_dir, 0, on_off, "the axis settings and mode screens"},
    {"channel_X.conversion", 24, w16, &channel[0].conversion, 0, "0 none, 1 inch to mm, 2 mm to inch", "the conversion screen"},
    {"channel_Y.conversion", 25, w16, &channel[1].conversion, 0, "0 none, 1 inch to mm, 2 mm to inch", "the conversion screen"},
    {"channel_Z.conversion", 26, w16, &channel[2].conversion, 0, "0 none, 1 inch to mm, 2 mm to inch", "the conversion screen"},
    {"lpt_data_port", 27, w16, &lpt_data_port, 888, "888, 632, 956 or any custom address", "the LPT port dialog"},
    {"lpt_status_port", 28, w16, &lpt_status_port, 889, any, "the file only"},
    {"lpt_control_port", 29, w16, &lpt_control_port, 890, any, "the file only"},
    {"irq_vector", 30, w16, &irq_vector, lpt::irq7.vector, "15 (IRQ 7) or 13 (IRQ 5)", "the IRQ dialog"},
    {"irq_mask_bit", 31, w16, &irq_mask_bit, lpt::irq7.mask_bit, "128 (IRQ 7) or 32 (IRQ 5)", "the IRQ dialog"},
    {"rotary_X.on", 32, w16, &rotary[0].on, 0, on_off, rotary_screen},
    {"rotary_Y.on", 33, w16, &rotary[1].on, 0, on_off, rotary_screen},
    {"rotary_Z.on", 34, w16, &rotary[2].on, 0, on_off, rotary_screen},
    {"rotary_X.dms", 35, w16, &rotary[0].dms, 0, on_off, rotary_screen},
    {"rotary_Y.dms", 36, w16, &rotary[1].dms, 0, on_off, rotary_screen},
    {"rotary_Z.dms", 37, w16, &rotary[2].dms, 0, on_off, rotary_screen},
    {"rotary_X.counts_per_rev", 38, w32, &rotary[0].counts_per_rev, 720, "1 to 32767", rotary_screen},
    {"rotary_Y.counts_per_rev", 39, w32, &rotary[1].counts_per_rev, 720, "1 to 32767", rotary_screen},
    {"rotary_Z.counts_per_rev", 40, w32, &rotary[2].counts_per_rev, 720, "1 to 32767", rotary_screen},
    {"rotary_X.show_revolutions", 41, w16, &rotary[0].show_revolutions, 0, on_off, rotary_screen},
    {"rotary_Y.show_revolutions", 42, w16, &rotary[1].show_revolutions, 0, on_off, rotary_screen},
    {"rotary_Z.show_revolutions", 43, w16, &rotary[2].show_revolutions, 0, on_off, rotary_screen},
    {"irq_on", 44, w16, &irq_on, 0, on_off, "the interrupt toggle of the main menu"},
    {"time_display", 45, w16, &time_display, 10, "1 to 300 advised, any whole number", "the time display dialog"},
};

whole_clamp clamp_whole(setting_type type, long long v) {
    const long long lo = type == setting_type::whole16 ? INT16_MIN : INT32_MIN;
    const long long hi = type == setting_type::whole16 ? INT16_MAX : INT32_MAX;
    if (v > hi) return {hi, true};
    if (v < lo) return {lo, true};
    return {v, false};
}

void put_whole(const setting& s, long long v) {
    if (s.type == setting_type::whole16) *static_cast<int16*>(s.field) = static_cast<int16>(v);
    else if (s.type == setting_type::whole32) *static_cast<int32*>(s.field) = static_cast<int32>(v);
    else *static_cast<real80*>(s.field) = static_cast<real80>(v);
}

void put_real(const setting& s, real80 v) {
    if (s.type == setting_type::real) *static_cast<real80*>(s.field) = v;
    else put_whole(s, static_cast<long long>(v));
}

long long whole_value(const setting& s) {
    if (s.type == setting_type::whole16) return *static_cast<const int16*>(s.field);
    if (s.type == setting_type::whole32) return *static_cast<const int32*>(s.field);
    return static_cast<long long>(*static_cast<const real80*>(s.field));
}

real80 real_value(const setting& s) {
    return s.type == setting_type::real ? *static_cast<const real80*>(s.field) : static_cast<real80>(whole_value(s));
}

void set_setting_defaults() {
    for (const setting& s : settings) {
        if (s.type == setting_type::real) put_real(s, s.start);
        else put_whole(s, static_cast<long long>(s.start));
    }
}
