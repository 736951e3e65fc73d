// The readout's part of the functions: the keys the readout loop hands over, and what the
// functions add to the readout screen (only while one is in use).
#pragma once

namespace fn {

// Draws the functions' lines over a readout frame just drawn: the active tool, the chosen
// hole, the diameter markers and the note line. With no function in use it draws nothing.
void draw_function_marks();

// A digit on the readout: two of them choose the active tool (00 none).
void tool_digit(int key);
// Any other key ends a choice begun with one digit.
void forget_tool_digit();
// The diameter switch of one axis, asked for as the rotary switch is.
void diameter_prompt();
// Next and previous hole of the active pattern.
void hole_key(int key);

}  // namespace fn
