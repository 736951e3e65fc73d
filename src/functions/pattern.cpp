#include "functions/pattern.h"

#include <algorithm>
#include <cmath>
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

constexpr int kind_row = 3;
constexpr int x_row = 4;
constexpr int y_row = 5;
constexpr int here_row = 6;
constexpr int size_row = 7;  // diameter or spacing
constexpr int holes_row = 8;
constexpr int angle_row = 9;  // start angle or the line's angle
constexpr int arc_row = 10;
constexpr int prompt_row = 11;
constexpr int entry_col = 25;
constexpr int value_col = 24;
constexpr int value_width = 17;
// The drawing: a single-line box, the holes inside it.
constexpr int box_top = 12;
constexpr int box_bottom = 23;
constexpr int box_left = 1;
constexpr int box_right = 40;
constexpr int status_row = 24;

const hot_label circle_labels[] = {
    {kind_row, "    Kind", 5},          {x_row, "    Centre X", 12},       {y_row, "    Centre Y", 12},
    {here_row, "    Centre Here", 12},  {size_row, "    Diameter", 5},      {holes_row, "    Count of Holes", 5},
    {angle_row, "    Start Angle", 11}, {arc_row, "    Arc of the Holes", 6},
};
const hot_label line_labels[] = {
    {kind_row, "    Kind", 5},         {x_row, "    Start X", 11},   {y_row, "    Start Y", 11},
    {here_row, "    Start Here", 11},  {size_row, "    Spacing", 5}, {holes_row, "    Count of Holes", 5},
    {angle_row, "    Angle", 5},
};
constexpr int label_count(const hot_label* first, const hot_label* last) { return static_cast<int>(last - first); }

void frame_char(int row, int col, unsigned char ch) {
    at(row, col);
    const char c = static_cast<char>(ch);
    stream_text(std::string_view(&c, 1));
}

// The holes in the box: one scale for both axes (a 40-column cell is about square), y up.
void draw_holes() {
    set_text_color(light_gray);
    frame_char(box_top, box_left, 218);
    frame_char(box_top, box_right, 191);
    frame_char(box_bottom, box_left, 192);
    frame_char(box_bottom, box_right, 217);
    for (int col = box_left + 1; col < box_right; ++col) {
        frame_char(box_top, col, 196);
        frame_char(box_bottom, col, 196);
    }
    for (int row = box_top + 1; row < box_bottom; ++row) {
        frame_char(row, box_left, 179);
        frame_char(row, box_right, 179);
        screen::put(row, box_left + 1, std::string(box_right - box_left - 1, ' '));
    }
    const int n = pattern.holes;
    real80 lo[2] = {0, 0}, hi[2] = {0, 0};
    for (int h = 1; h <= n; ++h) {
        real80 p[2];
        hole_position(pattern, h, p);
        for (int i = 0; i < 2; ++i) {
            lo[i] = h == 1 ? p[i] : std::min(lo[i], p[i]);
            hi[i] = h == 1 ? p[i] : std::max(hi[i], p[i]);
        }
    }
    const bool circle = pattern.kind == pattern_kind::circle;
    if (circle)
        for (int i = 0; i < 2; ++i) {
            lo[i] = std::min(lo[i], pattern.centre[i]);
            hi[i] = std::max(hi[i], pattern.centre[i]);
        }
    const int width = box_right - box_left - 2;   // columns inside, less one
    const int height = box_bottom - box_top - 2;  // rows inside, less one
    const real80 span_x = hi[0] - lo[0], span_y = hi[1] - lo[1];
    real80 scale = 1;
    if (span_x > 0 && span_y > 0) scale = std::min(width / span_x, height / span_y);
    else if (span_x > 0) scale = width / span_x;
    else if (span_y > 0) scale = height / span_y;
    // Centred in the box.
    const real80 left = box_left + 1 + (width - span_x * scale) / 2;
    const real80 bottom = box_bottom - 1 - (height - span_y * scale) / 2;
    auto place = [&](const real80 p[2], int& row, int& col) {
        col = static_cast<int>(std::lround(left + (p[0] - lo[0]) * scale));
        row = static_cast<int>(std::lround(bottom - (p[1] - lo[1]) * scale));
        col = std::clamp(col, box_left + 1, box_right - 1);
        row = std::clamp(row, box_top + 1, box_bottom - 1);
    };
    int row, col;
    if (circle) {
        place(pattern.centre, row, col);
        set_text_color(light_gray);
        screen::put(row, col, "+");
    }
    for (int pass = 0; pass < 2; ++pass) {
        // The chosen hole last, so that no neighbour hides it.
        for (int h = 1; h <= n; ++h) {
            if ((h == chosen_hole) != (pass == 1)) continue;
            real80 p[2];
            hole_position(pattern, h, p);
            place(p, row, col);
            const std::string mark = h <= 9 ? std::string(1, static_cast<char>('0' + h)) : "o";
            set_bk_color(h == chosen_hole ? red : light_blue);
            set_text_color(h == chosen_hole ? yellow : white);
            at(row, col);
            out_text(mark);
        }
    }
    set_bk_color(light_blue);
    real80 p[2];
    hole_position(pattern, chosen_hole, p);
    set_text_color(white);
    put_field(status_row, 1,
              " Hole " + std::to_string(chosen_hole) + " at X " + screen::fixed_text(static_cast<double>(p[0]), 4) +
                  " Y " + screen::fixed_text(static_cast<double>(p[1]), 4));
}

void show_values() {
    const bool circle = pattern.kind == pattern_kind::circle;
    set_text_color(yellow);
    put_field(kind_row, value_col, circle ? "Bolt Hole Circle" : "Line of Holes");
    put_field(x_row, value_col, length_text(pattern.centre[0], value_width));
    put_field(y_row, value_col, length_text(pattern.centre[1], value_width));
    put_field(size_row, value_col, length_text(circle ? pattern.diameter : pattern.spacing, value_width));
    put_field(holes_row, value_col, std::to_string(pattern.holes));
    put_field(angle_row, value_col, length_text(circle ? pattern.start : pattern.angle, value_width));
    if (circle) put_field(arc_row, value_col, length_text(pattern.arc, value_width));
    put_field(here_row, value_col, pattern_active ? "pattern in use" : "");
    draw_holes();
}

void draw() {
    const bool circle = pattern.kind == pattern_kind::circle;
    const hot_label* first = circle ? circle_labels : line_labels;
    const int count = circle ? label_count(circle_labels, std::end(circle_labels))
                             : label_count(line_labels, std::end(line_labels));
    static constexpr std::string_view legend = " G Go  O Off  N P Hole   Esc to return";
    draw_page(circle ? "Bolt Hole Circle" : " Line of Holes", 13, legend.data(), first, count, value_col);
    set_text_color(red);
    for (int col : {2, 8, 15, 17}) {
        at(screen::legend_row, col);
        out_text(legend.substr(static_cast<std::size_t>(col - 1), 1));
    }
    at(screen::legend_row, 26);
    out_text("Esc");
    show_values();
}

// A number typed into a field; false when cancelled.
bool typed(const char* prompt, real80& field) {
    const real80 v = enter_number(prompt_row, entry_col, prompt);
    if (v == entry_esc) return false;
    field = v;
    return true;
}

void typed_holes() {
    const int16 n = enter_whole_number(prompt_row, entry_col, "Count of holes ");
    if (n == whole_entry_esc) return;
    // Beyond the screen's room and the need of a part: refused, the count stays.
    if (n < 1 || n > max_holes) return;
    pattern.holes = n;
}

}  // namespace

void pattern_here() {
    for (int a = 0; a < 2; ++a) {
        if (!takes_functions(a)) continue;
        real80 v = formed_value(a, shown_master(a));
        if (active_tool > 0 && active_tool <= tool_count) v = v - to_shown_units(a, tools[active_tool].offset[a]);
        pattern.centre[a] = v;
    }
}

void pattern_screen() {
    if (chosen_hole < 1 || chosen_hole > pattern.holes) chosen_hole = 1;
    draw();
    for (;;) {
        const int key = get_key();
        const bool circle = pattern.kind == pattern_kind::circle;
        switch (key) {
        case key_esc:
            if (pattern_active) aim_at_chosen_hole();
            return;
        case 'g':
            pattern_active = true;
            aim_at_chosen_hole();
            return;
        case 'o':
            pattern_active = false;
            return;
        case 'k':
            pattern.kind = circle ? pattern_kind::line : pattern_kind::circle;
            draw();
            continue;
        case 'x': typed(circle ? "Centre X " : "Start X ", pattern.centre[0]); break;
        case 'y': typed(circle ? "Centre Y " : "Start Y ", pattern.centre[1]); break;
        case 'h': pattern_here(); break;
        case 'd':
            if (!circle) continue;
            typed("Diameter ", pattern.diameter);
            break;
        case 's':
            if (circle) continue;
            typed("Spacing ", pattern.spacing);
            break;
        case 'c': typed_holes(); break;
        case 'a': typed(circle ? "Start angle " : "Angle ", circle ? pattern.start : pattern.angle); break;
        case 'r':
            if (!circle) continue;
            typed("Arc in degrees ", pattern.arc);
            break;
        case 'n': next_hole(); break;
        case 'p': previous_hole(); break;
        default: continue;
        }
        if (chosen_hole > pattern.holes) chosen_hole = 1;
        show_values();
    }
}

}  // namespace fn
