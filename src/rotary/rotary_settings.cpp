#include "rotary/rotary_settings.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "acquire/direction.h"
#include "acquire/zero.h"
#include "console/console.h"
#include "console/screen_helpers.h"
#include "state/switches.h"
#include "platform/platform.h"
#include "rotary/dms.h"
#include "setup/entry.h"
#include "state/state.h"

using namespace console;
using namespace screen;

namespace {

constexpr int value_col = 25;
// The settings' rows, and the row where a new value is typed.
constexpr int rotary_row = 5;
constexpr int zero_row = 7;
constexpr int value_row = 9;
constexpr int display_row = 11;
constexpr int counts_row = 13;
constexpr int revolutions_row = 15;
constexpr int direction_row = 17;
constexpr int entry_row = 21;
// Any whole count a 32-bit field holds: a 90:1 worm with a 1,000-line encoder gives 360,000.
constexpr int32 max_counts_per_rev = std::numeric_limits<int32>::max();

// Alive from opening the screen until Esc; the redraws in between keep it.

// An edited file can bring 0 counts per turn: there is no angle then, and the field says
// why, as the readout does.
void write_current_value(int a) {
    at(value_row, value_col);
    std::optional<real80> angle;
    {
        platform::interrupts_off guard;
        angle = angle_at(encoder[a].count, rotary[a].counts_per_rev);
    }
    if (!angle) stream_text(no_counts_per_rev);
    else if (rotary[a].dms == 1) stream_text(format_dms(*angle));
    else stream_general(*angle);
}

void draw(int a) {
    clear_screen(2);
    set_text_window(1, 1, 25, 40);
    set_bk_color(light_gray);
    clear_screen(2);

    set_text_color(white);
    set_bk_color(blue);
    at(1, 1);
    out_text(std::string(40, ' '));
    at(1, 10);
    out_text(std::string(1, static_cast<char>('X' + a)) + " Axis Rotary Settings ");

    struct label {
        int row;
        const char* text;
        const char* key;
        int key_col;
    };
    // Each key letter is written again in red over its own place in the label, so key_col has to
    // follow a change of the text: the "C" of "    Rotary Counting" is its 12th character.
    static const label labels[] = {
        {rotary_row, "    Rotary Counting", "C", 12},
        {zero_row, "    Reset to Zero", "R", 5},
        {value_row, "    Current Value", "V", 13},
        {display_row, "    Display   ", "p", 8},
        {counts_row, "    Num. in 360 degrees", "N", 5},
        {revolutions_row, "    Show Revolutions", "S", 5},
        {direction_row, "    Count Direction", "D", 11},
    };
    set_text_color(black);
    set_bk_color(light_gray);
    for (const label& l : labels) {
        at(l.row, 1);
        out_text(l.text);
    }
    set_text_color(red);
    for (const label& l : labels) {
        at(l.row, l.key_col);
        out_text(l.key);
    }
    set_text_color(black);
    at(legend_row, 1);
    out_text("                        Esc to return");

    set_text_color(yellow);
    at(value_row, value_col);
    out_text(std::string(14, ' '));
    write_current_value(a);
    at(rotary_row, value_col);
    out_text(rotary[a].on == 1 ? "ON " : "OFF");
    at(display_row, value_col);
    if (rotary[a].dms == 1) out_text("minutes, secs   ");
    else if (rotary[a].dms == 0) out_text("decimal degrees ");
    at(counts_row, value_col);
    out_text(std::string(11, ' '));
    at(counts_row, value_col);
    stream_int(rotary[a].counts_per_rev);
    at(revolutions_row, value_col);
    out_text(std::string(11, ' '));
    at(revolutions_row, value_col);
    if (rotary[a].show_revolutions == 1) out_text("ON");
    else if (rotary[a].show_revolutions == 0) out_text("OFF");
    at(direction_row, value_col);
    out_text(std::string(11, ' '));
    at(direction_row, value_col);
    if (channel[a].count_dir == 0) out_text("-");
    else if (channel[a].count_dir == 1) out_text("+");
}

void reset_to_zero(zero_undo& u) {
    at(value_row, value_col);
    if (u.state == 0) stream_text("0             ");
    if (zero_or_undo(u).zeroed) {
        at(zero_row, value_col);
        out_text("Now Zero    ");
    } else {
        at(zero_row, value_col);
        out_text("Zero Undone ");
        write_current_value(u.axis);
    }
}

void set_current_value(int a) {
    set_cursor_shape(cursor_underline);
    // Starting from the cancel value means that a dms setting other than 0 or 1, which opens no
    // entry field, leaves the count alone.
    real80 angle = entry_esc;
    if (rotary[a].dms == 1) {
        at(22, 15);
        out_text(std::string(12, ' '));
        angle = read_dms("   Enter degrees, minutes, seconds\n   Seperate by comas and no spaces\n", 19, 1, 22, 15);
    } else if (rotary[a].dms == 0) {
        at(entry_row, 1);
        out_text(std::string(44, ' '));
        angle = enter_number(entry_row, 25, "Enter decimal degrees ");
    }
    if (angle != entry_esc) {
        platform::interrupts_off guard;
        // The inverse of write_current_value: 90 degrees at 360,000 counts per turn stores 90,000.
        // The product is formed in real80, so a large count per turn cannot overflow an integer.
        encoder[a].count = rotary[a].counts_per_rev * angle * (1.0L / 360.0L);
    }
    set_cursor_shape(cursor_hidden);
}

// A turn needs at least one count, and the field holds no more than 2,147,483,647; such an
// entry is refused, not bent into range, so the angles never silently go wrong.
void refuse_counts_per_rev() {
    set_text_color(red);
    set_bk_color(light_gray);
    at(entry_row, 1);
    out_text(" Counts in 360 degrees: 1 to 2147483647");
    at(22, 1);
    out_text("   Nothing done!  Press any key...     ");
    // Holds the message until a key is pressed. That key is dropped rather than taken as a
    // command, and the redraw that follows clears the message.
    get_key();
}

void set_counts_per_rev(int a) {
    set_cursor_shape(cursor_underline);
    at(entry_row, 1);
    out_text(std::string(44, ' '));
    // The column fits the 27-character prompt, which read_entry places to the left of the field:
    // it starts in column 2 for the first axis and column 7 for the others.
    const real80 typed = enter_number(entry_row, a == 0 ? 29 : 34, "# of counts in 360 degrees ");
    if (typed != entry_esc) {
        // The fraction is cut before the range test, so 1000.9 becomes 1000 while 0.9 becomes 0
        // and is refused.
        const real80 whole = std::trunc(typed);
        // The test must come before the cast, since converting a value outside the int32 range is
        // undefined.
        if (whole >= 1 && whole <= max_counts_per_rev) {
            platform::interrupts_off guard;
            rotary[a].counts_per_rev = static_cast<int32>(whole);
        } else {
            refuse_counts_per_rev();
        }
    }
    set_cursor_shape(cursor_hidden);
}

// A key's action, and whether the screen is drawn again after it.
struct rotary_action {
    void (*act)(int a, zero_undo& zero);
    bool redraw;
};

template <void (*act)(int)>
void on_axis(int a, zero_undo&) {
    act(a);
}

void rotary_on_off(int a, zero_undo&) {
    // The readers look at it at every step.
    platform::interrupts_off guard;
    rotary[a].on = flip_to_zero_if_one(rotary[a].on);
}

// Esc leaves; every other key is passed over.
const key_row<rotary_action> rotary_keys[] = {
    {'c', {rotary_on_off, true}},
    {'r', {[](int, zero_undo& z) { reset_to_zero(z); }, false}},
    {'v', {on_axis<set_current_value>, true}},
    {'p', {[](int a, zero_undo&) { rotary[a].dms = flip_to_zero_if_one(rotary[a].dms); }, true}},
    {'n', {on_axis<set_counts_per_rev>, true}},
    {'s', {[](int a, zero_undo&) { rotary[a].show_revolutions = flip_to_zero_if_one(rotary[a].show_revolutions); },
           true}},
    {'d', {[](int a, zero_undo&) { reverse_count_direction(a, reversal::keeps_count); }, true}},
};

}  // namespace

void rotary_settings(char axis) {
    const int a = axis_index(axis);
    if (a < 0) return;
    // Alive from opening the screen until Esc; the redraws in between keep it.
    zero_undo zero = open_zero_undo(zeroing::rotary_count, a);
    draw(a);
    for (int key = get_key(); key != key_esc; key = get_key()) {
        at(19, 1);
        const key_row<rotary_action>* row = find_key(rotary_keys, key);
        if (row == nullptr) continue;
        row->act.act(a, zero);
        if (row->act.redraw) draw(a);
    }
}
