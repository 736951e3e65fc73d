#include "setup/frame.h"

#include <string>

#include "acquire/whole_counts.h"
#include "console/console.h"
#include "console/screen_helpers.h"
#include "platform/platform.h"
#include "state/state.h"

using namespace console;
using namespace readout;

// A fresh screen has no text in the fields either.
bool value_field_blank[axis_count] = {true, true, true};
unsigned readout_frame_draws = 0;

namespace {

void draw_title_letters_and_legend() {
    static const char* const titles[5] = {"Master Mode", "  Mode A   ", "  Mode B   ", "  Mode C   ",
                                          "  Mode D   "};
    set_text_position(2, 14);
    set_text_color(yellow);
    if (display_mode >= 0 && display_mode <= 4) out_text(titles[display_mode]);

    static const char* const letters[axis_count] = {"X", "Y", "Z"};
    for (int a = 0; a < axis_count; ++a) {
        set_text_position(axis_row[a], letter_col);
        out_text(letters[a]);
    }

    // The legend in the cells' grey, then its keys in red over it.
    set_text_position(screen::legend_row, 1);
    stream_text(" X  Y  Z      Mode      Rotary");
    set_text_color(red);
    set_text_position(screen::legend_row, 1);
    out_text(" X  Y  Z      M");
    set_text_position(screen::legend_row, 25);
    out_text("R");
    set_text_position(screen::legend_row, 37);
    out_text("Esc");
}

// A rotary axis counts whole encoder counts of its turn, and its angle is worked out from
// them: it counts by 1.0, with no inch/mm factor and no lash compensation, and always shows
// its errors. Every frame brings such an axis into line, whatever a setup screen or an
// edited encode.cfg gave it, and the settings stay so (they are saved at exit).
void bring_rotary_axes_into_line() {
    // The unit is read by the interrupt handler at every step.
    platform::interrupts_off guard;
    for (int a = 0; a < axis_count; ++a) {
        if (rotary[a].on != 1) continue;
        unit[a] = 1.0L;
        channel[a].show_errors = 1;
        channel[a].conversion = 0;
        backlash[a].on = 0;
    }
}

void draw_error_counts() {
    for (int a = 0; a < axis_count; ++a) {
        if (channel[a].show_errors != 1 || !errors_counted()) continue;
        int32 errors;
        {
            platform::interrupts_off guard;
            errors = channel[a].errors;
        }
        set_text_position(axis_row[a], error_col);
        stream_text("E");
        stream_int(errors);
    }
}

// The value fields: bright white cells for the display pass to stream into.
void clear_value_fields() {
    set_text_color(white);
    for (int a = 0; a < axis_count; ++a) {
        set_text_position(axis_row[a], value_col);
        out_text(std::string(value_width, ' '));
        value_field_blank[a] = true;
    }
}

// "C", then "R", then "B" over an "R": the backlash marker wins the shared cell.
void draw_markers() {
    set_text_color(light_gray);
    for (int a = 0; a < axis_count; ++a) {
        if (channel[a].conversion == 0) continue;
        set_text_position(axis_row[a], conversion_col);
        stream_text("C");
    }
    for (int a = 0; a < axis_count; ++a) {
        if (rotary[a].on == 0) continue;
        set_text_position(axis_row[a], marker_col);
        stream_text("R");
    }
    for (int a = 0; a < axis_count; ++a) {
        if (backlash[a].on != 1) continue;
        set_text_position(axis_row[a], marker_col);
        stream_text("B");
    }
}

}  // namespace

void draw_readout_frame() {
    set_text_mode(40);
    draw_title_letters_and_legend();
    set_text_color(light_gray);
    bring_rotary_axes_into_line();
    draw_error_counts();
    clear_value_fields();
    draw_markers();

    ++readout_frame_draws;
    // Every value is drawn again into the fields just cleared.
    platform::interrupts_off guard;
    for (int a = 0; a < axis_count; ++a) channel[a].changed = 1;
}
