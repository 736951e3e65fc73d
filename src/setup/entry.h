#pragma once
#include <string_view>

#include "shell/state.h"

constexpr real80 entry_esc = -99999.0L;
constexpr int16 whole_entry_esc = 9999;

real80 enter_number(int16 row, int16 col, std::string_view prompt);
int16 enter_whole_number(int16 row, int16 col, std::string_view prompt);
