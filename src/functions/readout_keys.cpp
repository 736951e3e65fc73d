#include "functions/readout_keys.h"

#include <string>

#include "console/console.h"
#include "console/screen_helpers.h"
#include "functions/functions.h"
#include "setup/frame.h"
#include "state/state.h"

using namespace console;
using screen::at;

namespace fn {

namespace {

constexpr int tool_row = 4;
constexpr int hole_row = 6;
constexpr int title_col = 14;
constexpr int pattern_keys_row = 23;
constexpr int note_row = 22;
// Beside the value field, in the cell the revolution count of a rotary axis starts in: a
// rotary axis has no diameter.
constexpr int diameter_col = 30;

int pending_digit = -1;

}  // namespace

void draw_function_marks() {
    const int fg = text_color();
    const int bg = bk_color();
    if (active_tool > 0 && active_tool <= tool_count) {
        std::string line = "Tool " + std::to_string(active_tool);
        if (!tools[active_tool].description.empty()) line += "  " + tools[active_tool].description;
        set_text_color(yellow);
        at(tool_row, title_col);
        out_text(line.substr(0, 40 - title_col + 1));
    }
    if (pattern_active) {
        set_text_color(yellow);
        at(hole_row, title_col);
        out_text("Hole " + std::to_string(chosen_hole) + " of " + std::to_string(pattern.holes));
        set_text_color(light_gray);
        at(pattern_keys_row, 1);
        stream_text(" N Next hole   P Previous    F8 Pattern");
        set_text_color(red);
        at(pattern_keys_row, 2);
        out_text("N");
        at(pattern_keys_row, 16);
        out_text("P");
        at(pattern_keys_row, 30);
        out_text("F8");
    }
    set_text_color(light_gray);
    for (int a = 0; a < axis_count; ++a)
        if (lathe_diameter[a] == 1 && takes_functions(a)) screen::put(axis_row[a], diameter_col, "D");
    if (!readout_note.empty()) {
        const std::string text = readout_note.substr(0, 39);
        set_bk_color(red);
        set_text_color(white);
        at(note_row, 1 + (40 - static_cast<int>(text.size())) / 2);
        out_text(text);
    }
    set_text_color(fg);
    set_bk_color(bg);
}

void tool_digit(int key) {
    const int d = key - '0';
    if (d < 0 || d > 9) return;
    if (pending_digit < 0) {
        pending_digit = d;
        readout_note = "TOOL " + std::to_string(d) + "_  (TWO DIGITS, 00 NONE)";
        return;
    }
    const int n = pending_digit * 10 + d;
    pending_digit = -1;
    if (n > tool_count) {
        readout_note = "NO TOOL " + std::to_string(n) + ": 01 TO " + std::to_string(tool_count);
        return;
    }
    active_tool = static_cast<int16>(n);
    readout_note.clear();
}

void forget_tool_digit() { pending_digit = -1; }

void diameter_prompt() {
    set_text_color(yellow);
    at(18, 1);
    out_text("   Diameter for which axis? X, Y or Z");
    const int a = axis_index(get_key());
    if (a < 0) return;
    const char upper = static_cast<char>('X' + a);
    if (!takes_functions(a)) {
        readout_note = std::string(1, upper) + " IS ROTARY: NO DIAMETER";
        return;
    }
    lathe_diameter[a] = lathe_diameter[a] == 1 ? 0 : 1;
    readout_note = std::string(1, upper) + (lathe_diameter[a] == 1 ? " SHOWS DIAMETER" : " SHOWS RADIUS");
}

void hole_key(int key) {
    if (!pattern_active) return;
    if (key == 'n') next_hole();
    else if (key == 'p') previous_hole();
}

}  // namespace fn
