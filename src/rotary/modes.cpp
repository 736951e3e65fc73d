#include "rotary/modes.h"

#include <string>

#include "acquire/direction.h"
#include "acquire/zero.h"
#include "console/console.h"
#include "console/screen_helpers.h"
#include "state/switches.h"
#include "platform/platform.h"
#include "setup/entry.h"
#include "state/state.h"

using namespace console;
using namespace screen;

namespace {

// The box's three settings, each a row with its field from field_col on.
constexpr int zero_row = 5;
constexpr int value_row = 7;
constexpr int direction_row = 9;
constexpr int field_col = 18;


void draw(int a, int mode) {
    set_text_window(5, 5, 20, 35);
    set_bk_color(light_gray);
    clear_screen(2);

    set_text_color(white);
    set_bk_color(blue);
    at(1, 1);
    out_text(std::string(31, ' '));
    at(1, 8);
    out_text(std::string("Encoder ") + static_cast<char>('X' + a) + "  Mode " + static_cast<char>('A' + mode - 1));

    set_text_color(black);
    set_bk_color(light_gray);
    at(zero_row, 1);
    out_text("   Reset to Zero");
    at(value_row, 1);
    out_text("   Current Value");
    at(direction_row, 1);
    out_text("   Count up/down");
    set_text_color(red);
    at(zero_row, 4);
    out_text("R");
    at(value_row, 12);
    out_text("V");
    at(direction_row, 4);
    out_text("C");
    set_text_color(black);
    at(16, 1);
    out_text("                          Esc");

    set_text_color(yellow);
    for (int row : {zero_row, value_row, direction_row}) {
        at(row, field_col);
        out_text(std::string(13, ' '));
    }
    at(direction_row, field_col + 1);
    if (channel[a].count_dir == 0) out_text("-");
    else if (channel[a].count_dir == 1) out_text("+");
    at(value_row, field_col + 1);
    const double shown = static_cast<double>(shown_length(a, backlash[a].position - mode_zero[mode][a]));
    stream_text(fit_number(fixed_text(shown, 6), shown, 13));  // to the box's edge
}

void reset_to_zero(zero_undo& u) {
    at(value_row, field_col);
    out_text(std::string(13, ' '));
    at(value_row, field_col);
    if (u.state == 0) out_text("0");
    if (zero_or_undo(u).zeroed) {
        at(zero_row, field_col);
        out_text("Now Zero    ");
        return;
    }
    real80 count;
    {
        platform::interrupts_off guard;
        count = encoder[u.axis].count;
    }
    stream_general(shown_length(u.axis, count - u.zero));
    at(zero_row, field_col);
    out_text("Zero Undone");
}

void set_current_value(int a, int mode) {
    at(13, 1);
    out_text(std::string(32, ' '));
    const real80 typed = enter_number(13, 22, "Enter Current Value ");
    if (typed == entry_esc) return;
    platform::interrupts_off guard;
    mode_zero[mode][a] = encoder[a].count - typed_length(a, typed);
}

void reverse_direction(int a, int mode) {
    // The zero must change sign along with the count. Count 10 and zero 4 read 6; negated together
    // they read -10 + 4 = -6.
    reverse_count_direction(a, reversal::negates_count);
    // Only this mode's reading changes sign; the other modes keep their zeros.
    mode_zero[mode][a] = -mode_zero[mode][a];
    at(direction_row, field_col + 1);
    out_text(channel[a].count_dir == 1 ? "+" : "-");
}

// A key's action, and whether the box is drawn again after it.
struct mode_action {
    void (*act)(int a, int mode, zero_undo& zero);
    bool redraw;
};

// Esc leaves; every other key is passed over.
const key_row<mode_action> mode_keys[] = {
    {'v', {[](int a, int mode, zero_undo&) { set_current_value(a, mode); }, true}},
    {'c', {[](int a, int mode, zero_undo&) { reverse_direction(a, mode); }, true}},
    {'r', {[](int, int, zero_undo& z) { reset_to_zero(z); }, false}},
};

}  // namespace

void mode_settings(char axis) {
    const int a = axis_index(axis);
    const int mode = display_mode;
    if (a < 0 || mode < 1 || mode > 4) return;  // only Modes A to D have zeros of their own
    // Alive from opening the screen until Esc; the redraws in between keep it.
    zero_undo zero = open_zero_undo(zeroing::mode_zero, a, mode);
    clear_screen(0);
    draw(a, mode);
    for (int key = get_key(); key != key_esc; key = get_key()) {
        const key_row<mode_action>* row = find_key(mode_keys, key);
        if (row == nullptr) continue;
        row->act.act(a, mode, zero);
        if (row->act.redraw) draw(a, mode);
    }
}
