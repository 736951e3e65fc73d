// Degrees, minutes and seconds: the text of an angle, and typing one.
#pragma once
#include <string>
#include <string_view>

#include "state/state.h"

constexpr unsigned char degree_sign = 0xF8;  // code page 437

std::string format_dms(real80 angle);
real80 parse_dms(std::string_view text);
real80 read_dms(std::string_view prompt, int prompt_row, int prompt_col, int entry_row, int entry_col);
