// Angles of a rotary axis: the angle of a count, its text in degrees, minutes and seconds,
// and typing one.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "state/state.h"

constexpr unsigned char degree_sign = 0xF8;  // code page 437

// Shown instead of an angle when an edited encode.cfg gives 0 counts per turn.
constexpr const char* no_counts_per_rev = "Num. 360 = 0";

// 360 x count / counts per turn, in degrees; none at 0 counts per turn.
std::optional<real80> angle_at(real80 count, int32 counts_per_rev);

std::string format_dms(real80 angle);
real80 parse_dms(std::string_view text);
real80 read_dms(std::string_view prompt, int prompt_row, int prompt_col, int entry_row, int entry_col);
