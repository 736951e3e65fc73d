// The readout frame: everything on the readout screen but the axis values, and where they go.
#pragma once

constexpr int axis_row[3] = {10, 12, 14};
// The counter adapter's marks: a link not live, and a restart not yet zeroed or set.
constexpr int counter_mark_row[2] = {18, 20};

// The columns of an axis row, shared by the frame and the display pass.
namespace readout {
constexpr int letter_col = 10;
constexpr int value_col = 16;
constexpr int value_width = 12;
constexpr int revolutions_col = 30;
constexpr int conversion_col = 31;
constexpr int marker_col = 33;  // "R" rotary or "B" backlash
constexpr int error_col = 35;
}  // namespace readout

// Set for an axis when the frame blanks its value field, cleared when a value is written
// there: a held axis has no previous text to keep while it is set.
extern bool value_field_blank[3];

// Raised at every draw of the frame: what the display pass keeps on the screen is drawn again.
extern unsigned readout_frame_draws;

void draw_readout_frame();
