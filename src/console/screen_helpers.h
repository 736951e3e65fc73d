// Small rules every screen shares: placing text, fixed-point text.
#pragma once
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/console.h"

namespace screen {

// A screen's keys in one table, read at a glance: the code a row answers and what it does.
template <class Action>
struct key_row {
    int key;
    Action act;
};

// The row that answers key, nullptr when none does.
template <class Action, std::size_t N>
const key_row<Action>* find_key(const key_row<Action> (&table)[N], int key) {
    for (const key_row<Action>& row : table)
        if (row.key == key) return &row;
    return nullptr;
}

// The bottom row, where a whole-screen page lists its keys.
constexpr int legend_row = console::rows;

inline void at(int row, int col) { console::set_text_position(row, col); }

inline void put(int row, int col, std::string_view text) {
    at(row, col);
    console::stream_text(text);
}

// `value` with `places` digits after the point, as "%.Nf" writes it but whatever the locale,
// and without a minus sign when every shown digit is 0: a residue such as -1e-19 left by
// coming back to the start is no negative value to the machinist.
template <typename Real>
std::string fixed_text(Real value, int places) {
    char buf[400];
    std::string text;
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, places);
    if (r.ec == std::errc()) {
        text.assign(buf, r.ptr);
    } else {
        // Too long for the buffer (an extended real has up to 4933 whole digits): in full.
        const long double v = value;
        const int n = std::snprintf(nullptr, 0, "%.*Lf", places, v);
        if (n <= 0) return "0";
        text.resize(static_cast<std::size_t>(n) + 1);
        std::snprintf(text.data(), text.size(), "%.*Lf", places, v);
        text.resize(static_cast<std::size_t>(n));
    }
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
    return text;
}

// A number's text for a field of `width` cells, which nothing may be drawn past: the text
// as it is when it fits; else `value` in exponent form with as many digits as fit (a unit of
// 1e300 at 14 places would be 315 characters long), or stars where not even that fits.
inline std::string fit_number(std::string text, long double value, int width) {
    if (static_cast<int>(text.size()) <= width) return text;
    char buf[64];
    for (int digits = 20; digits >= 0; --digits) {
        const int n = std::snprintf(buf, sizeof buf, "%.*Le", digits, value);
        if (n > 0 && n <= width) return std::string(buf, static_cast<std::size_t>(n));
    }
    return std::string(static_cast<std::size_t>(width > 0 ? width : 0), '*');
}

// The stream's general real form (six significant digits), with a zero that a negation left
// negative shown as "0", not "-0".
inline void stream_general(long double value) { console::stream_real(value == 0 ? 0.0L : value); }

}  // namespace screen
