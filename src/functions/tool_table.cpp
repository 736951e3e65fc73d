#include "functions/tool_table.h"

#include <string>

#include "console/console.h"
#include "console/screen_helpers.h"
#include "functions/functions.h"
#include "functions/screen_parts.h"
#include "setup/entry.h"

using namespace console;
using screen::at;

namespace fn {

namespace {

constexpr int number_row = 4;
constexpr int offset_row[axis_count] = {6, 8, 10};
constexpr int description_row = 12;
constexpr int touch_row = 14;
constexpr int use_row = 16;
constexpr int none_row = 18;
constexpr int prompt_row = 22;
constexpr int entry_col = 25;
constexpr int value_col = 24;
constexpr int value_width = 17;

const hot_label labels[] = {
    {number_row, "    Tool Number", 0},   {offset_row[0], "    X Offset", 5}, {offset_row[1], "    Y Offset", 5},
    {offset_row[2], "    Z Offset", 5},  {description_row, "    Description", 5}, {touch_row, "    Touch Off", 5},
    {use_row, "    Use This Tool", 5}, {none_row, "    No Tool", 5},
};

void show_values(int tool) {
    put_field(number_row, value_col, std::to_string(tool) + " of " + std::to_string(tool_count));
    for (int a = 0; a < axis_count; ++a) {
        if (!takes_functions(a)) {
            put_field(offset_row[a], value_col, "rotary: none");
            continue;
        }
        const real80 shown = as_entered(a, to_shown_units(a, tools[tool].offset[a]));
        put_field(offset_row[a], value_col, length_text(shown, value_width));
    }
    put_field(description_row, value_col, tools[tool].description);
    put_field(use_row, value_col, active_tool == tool ? "active" : "");
    put_field(none_row, value_col, active_tool == 0 ? "active" : "");
}

void draw(int tool) {
    draw_page("Tool Table", 16, "  PgUp PgDn Tool        Esc to return", labels,
              static_cast<int>(sizeof labels / sizeof labels[0]), value_col);
    set_text_color(red);
    at(screen::legend_row, 3);
    out_text("PgUp PgDn");
    set_text_color(yellow);
    at(prompt_row, 1);
    out_text(std::string(40, ' '));
    show_values(tool);
}

void typed_offset(int tool, int a) {
    if (!takes_functions(a)) return;
    const std::string prompt = std::string("Enter ") + static_cast<char>('X' + a) + " offset ";
    const real80 v = enter_number(prompt_row, entry_col, prompt);
    if (v == entry_esc) return;
    tools[tool].offset[a] = from_shown_units(a, from_entered(a, v));
}

void touch_off_key(int tool) {
    set_text_color(yellow);
    at(prompt_row, 1);
    out_text("     Touch off which axis? X, Y or Z");
    const int a = axis_index(get_key());
    at(prompt_row, 1);
    out_text(std::string(40, ' '));
    if (a < 0 || !takes_functions(a)) return;
    const char* prompt = lathe_diameter[a] == 1 ? "Diameter touched " : "Face touched at ";
    const real80 v = enter_number(prompt_row, entry_col, prompt);
    if (v == entry_esc) return;
    touch_off(tool, a, v);
}

}  // namespace

void touch_off(int tool, int a, real80 value) {
    if (tool < 1 || tool > tool_count || !takes_functions(a)) return;
    // The reading without any tool, as the readout forms it, less the value typed: what the
    // tool adds, in counting units.
    const real80 reading = formed_value(a, shown_master(a));
    tools[tool].offset[a] = from_shown_units(a, reading - from_entered(a, value));
}

void tool_table_screen() {
    int tool = active_tool > 0 ? active_tool : 1;
    draw(tool);
    for (;;) {
        int key = get_key();
        if (key == 0) key = get_key();
        if (key == key_esc) return;
        if (key == key_pgdn || key == key_down) {
            tool = tool >= tool_count ? 1 : tool + 1;
        } else if (key == key_pgup || key == key_up) {
            tool = tool <= 1 ? tool_count : tool - 1;
        } else if (const int a = axis_index(key); a >= 0) {
            typed_offset(tool, a);
        } else if (key == 'd') {
            enter_text(prompt_row, entry_col - 12, "Description ", description_length, tools[tool].description);
        } else if (key == 't') {
            touch_off_key(tool);
        } else if (key == 'u') {
            active_tool = static_cast<int16>(tool);
        } else if (key == 'n') {
            active_tool = 0;
        } else {
            continue;
        }
        show_values(tool);
    }
}

}  // namespace fn
