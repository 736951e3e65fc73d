#include "setup/master.h"

#include <string>

#include "acquire/direction.h"
#include "acquire/zero.h"
#include "console/console.h"
#include "console/screen_helpers.h"
#include "state/switches.h"
#include "platform/platform.h"
#include "setup/conversion.h"
#include "setup/entry.h"
#include "state/state.h"

using namespace console;
using namespace screen;

namespace {

// The settings' rows; each shows its value from value_col on, the places after their label.
constexpr int direction_row = 4;
constexpr int zero_row = 6;
constexpr int value_row = 8;
constexpr int unit_row = 10;
constexpr int backlash_row = 12;
constexpr int distance_row = 14;
constexpr int tension_row = 16;
constexpr int errors_row = 18;
constexpr int places_row = 20;
// The label of this row runs to column 33, beyond value_col, so its field needs a column of its
// own.
constexpr int places_col = 35;
constexpr int value_col = 24;
constexpr int value_width = 17;  // the yellow cells from column 24 to the end of the row
constexpr int prompt_row = 22;
// The longest prompt, "Change current value to ", has 24 characters and so starts in column 1. A
// longer one would need a column further right.
constexpr int entry_col = 25;

// What stays from opening to Esc, across visits to the conversion box.
struct screen_state {
    zero_undo zero;
    conversion_state conversion;
};

// A new value over an old one: blank the field first, so no digit of a longer old text stays.
void put_value(int row, std::string_view text) {
    put(row, value_col, std::string(value_width, ' '));
    put(row, value_col, text);
}

// "%.Nf" of the value taken to double, for a value field.
std::string fixed(real80 value, int places) {
    return fit_number(fixed_text(static_cast<double>(value), places), static_cast<double>(value), value_width);
}

const char* direction_text(int16 d) { return d == 0 ? "-" : d == 1 ? "+" : ""; }
// "Left " is padded to the length of "Right", so either text fully covers the other.
const char* tension_text(int16 t) { return t == 1 ? "Right" : "Left "; }

void draw(int a) {
    set_bk_color(light_blue);
    clear_screen(0);
    set_bk_color(white);
    at(1, 1);
    out_text(std::string(40, ' '));
    at(1, 14);
    set_text_color(black);
    const char upper = static_cast<char>('X' + a);
    out_text(std::string_view(&upper, 1));
    out_text(" Master Mode");
    set_bk_color(light_blue);
    at(legend_row, 1);
    set_text_color(light_gray);
    stream_text("  F2 Conversion         Esc to return");
    at(direction_row, 1);
    stream_text(
        "    Count up/down\n\n"
        "    Reset to Zero\n\n"
        "    Current Value\n\n"
        "    Unit to Count by\n\n"
        "    Backlash on/off\n\n"
        "    Lash Distance\n\n"
        "    Lash Tension Dir.\n\n"
        "    Possible Errors\n\n"
        "    Places Shown Right of Decimal");

    set_text_color(red);
    struct hot {
        int row, col;
        const char* text;
    };
    static const hot hot_keys[] = {
        {direction_row, 5, "C"}, {zero_row, 5, "R"},     {value_row, 13, "V"},  {unit_row, 5, "U"},
        {backlash_row, 5, "B"},  {distance_row, 5, "L"}, {tension_row, 10, "T"}, {errors_row, 5, "P"},
        {places_row, 12, "S"},   {legend_row, 3, "F2"}};
    for (const hot& h : hot_keys) {
        at(h.row, h.col);
        out_text(h.text);
    }

    set_text_color(yellow);
    for (int row = direction_row; row <= errors_row; row += 2) {
        at(row, value_col);
        out_text(std::string(value_width, ' '));
    }
    at(places_row, places_col);
    out_text("   ");
    at(prompt_row, 1);
    out_text(std::string(40, ' '));

    const channel_record& ch = channel[a];
    const backlash_record& bl = backlash[a];
    put(direction_row, value_col, direction_text(ch.count_dir));
    put(value_row, value_col, fixed(shown_length(a, bl.position), 6));
    put(unit_row, value_col, fixed(unit[a], 14));
    put(backlash_row, value_col, bl.on == 1 ? "ON " : "OFF");
    at(distance_row, value_col);
    stream_general(bl.distance);
    put(tension_row, value_col, tension_text(bl.tension));
    put(errors_row, value_col, ch.show_errors == 1 ? "Displayed    " : "Not Displayed");
    at(places_row, places_col);
    stream_int(ch.places);
}

void count_direction(int a) {
    reverse_count_direction(a, reversal::negates_count);
    const backlash_record& bl = backlash[a];
    put(direction_row, value_col, channel[a].count_dir == 1 ? "+" : "-");
    put(tension_row, value_col, tension_text(bl.tension));
    put_value(value_row, fixed(shown_length(a, bl.position), 6));
}

void reset_to_zero(zero_undo& u) {
    const int a = u.axis;
    at(value_row, value_col);
    stream_text(std::string(16, ' '));
    at(value_row, value_col);
    if (u.state == 0) stream_real(0.0L);
    const zero_press press = zero_or_undo(u);
    if (press.zeroed) {
        if (press.tension_turned) put(tension_row, value_col, tension_text(backlash[a].tension));
        put(zero_row, value_col, "Now Zero    ");
    } else {
        stream_general(shown_length(a, u.count));
        put(zero_row, value_col, "Zero Undone");
        put(tension_row, value_col, tension_text(backlash[a].tension));
    }
}

void current_value(int a) {
    const real80 typed = enter_number(prompt_row, entry_col, "Change current value to ");
    if (typed == entry_esc) return;
    put(zero_row, value_col, std::string(15, ' '));
    put_value(value_row, fixed(typed, 6));
    const real80 v = typed_length(a, typed);
    {
        platform::interrupts_off guard;
        encoder[a].count = v;
    }
    restart_at_count[a] = 1;
    backlash[a].position = v;
}

void counting_unit(int a) {
    const real80 v = enter_number(prompt_row, entry_col, "Enter counting unit ");
    if (v == entry_esc) return;
    put_value(unit_row, fixed(v, 14));
    // The decoder adds the unit at every step.
    platform::interrupts_off guard;
    // The new unit applies to later steps and the present count is not rescaled: from 100, ten
    // steps up at a unit of 0.5 give 105.
    unit[a] = v;
}

void lash_distance(int a) {
    const real80 v = enter_number(prompt_row, entry_col, "Amount of backlash ");
    if (v == entry_esc) return;
    // The field shows six decimals, while the record below takes the value as entered.
    put_value(distance_row, fixed(v, 6));
    backlash[a].distance = v;
}

void next_places(int a, screen_state&) {
    int16& places = channel[a].places;
    if (places >= 0 && places <= 5) ++places;
    else if (places == 6) places = 0;
    else return;  // an edited file's count stays until it is set right
    at(places_row, places_col);
    stream_int(places);
}

void conversion_box(int a, screen_state& s) {
    conversion_setup(axis_letters[a], s.conversion);
    draw(a);
}

void possible_errors(int a, screen_state&) {
    int16& shown = channel[a].show_errors;
    shown = flip_to_one_if_zero(shown);
    put(errors_row, value_col, shown == 1 ? "Displayed    " : "Not Displayed");
}

void backlash_on_off(int a, screen_state&) {
    int16& on = backlash[a].on;
    on = flip_to_one_if_zero(on);
    put(backlash_row, value_col, on == 1 ? "On " : "Off");
}

void tension_direction(int a, screen_state&) {
    int16& tension = backlash[a].tension;
    tension = flip_to_one_if_zero(tension);
    put(tension_row, value_col, tension_text(tension));
}

using master_action = void (*)(int a, screen_state& s);
template <void (*act)(int)>
void on_axis(int a, screen_state&) {
    act(a);
}

// Esc leaves; every other key is passed over.
const key_row<master_action> master_keys[] = {
    {key_ctrl_d, [](int, screen_state&) { debug_backlash = flip_to_one_if_zero(debug_backlash); }},
    {'s', next_places},
    {key_f2, conversion_box},
    {'c', on_axis<count_direction>},
    {'p', possible_errors},
    {'u', on_axis<counting_unit>},
    {'b', backlash_on_off},
    {'t', tension_direction},
    {'r', [](int, screen_state& s) { reset_to_zero(s.zero); }},
    {'v', on_axis<current_value>},
    {'l', on_axis<lash_distance>},
};

}  // namespace

void master_settings(char axis) {
    const int a = axis_index(axis);
    if (a < 0) return;
    screen_state s;
    s.zero = open_zero_undo(zeroing::master_count, a);
    draw(a);
    for (int key = get_key(); key != key_esc; key = get_key())
        if (const key_row<master_action>* row = find_key(master_keys, key)) row->act(a, s);
}
