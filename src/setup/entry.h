// The two numeric entry fields and their cancel values.
#pragma once
#include <string_view>

#include "state/state.h"

constexpr real80 entry_esc = -99999.0L;
constexpr int16 whole_entry_esc = 9999;

real80 enter_number(int16 row, int16 col, std::string_view prompt);
int16 enter_whole_number(int16 row, int16 col, std::string_view prompt);

// The values the two fields make of the text typed (Enter pressed).
real80 entry_text_to_real(std::string_view text);
int16 entry_text_to_whole(std::string_view text);
