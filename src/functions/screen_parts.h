// What the functions' screens share with the setup screens' style: the title bar, labels with
// their hot keys in red, yellow value fields on light blue, a line of typed text.
#pragma once
#include <string>
#include <string_view>

#include "state/state.h"

namespace fn {

struct hot_label {
    int row;
    const char* label;  // from column 1
    int key_col;        // the red letter's column
};

// Clears the 40-column screen to light blue, the title bar with `title` from `title_col`, the
// legend, and each label with its key in red; the value fields from `value_col` in yellow.
void draw_page(const std::string& title, int title_col, const char* legend, const hot_label* labels, int count,
               int value_col);
// A value into its yellow field (blanked first) from `col` to the end of the row.
void put_field(int row, int col, std::string_view text);
// A length for a field of the settings' width: "%.6f" or what fits.
std::string length_text(real80 v, int width);

// A line of text typed at row/col after `prompt`: printable characters, at most `limit`;
// Enter keeps it, Esc gives false. The field is cleared afterwards, as the number entry's.
bool enter_text(int row, int col, std::string_view prompt, std::size_t limit, std::string& text);

}  // namespace fn
