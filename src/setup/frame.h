// The readout frame: everything on the readout screen but the axis values, and where they go.
#pragma once

constexpr int axis_row[3] = {10, 12, 14};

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

void draw_readout_frame();
