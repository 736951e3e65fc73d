#include "functions/screen_parts.h"

#include "console/console.h"
#include "console/screen_helpers.h"

using namespace console;
using screen::at;

namespace fn {

void draw_page(const std::string& title, int title_col, const char* legend, const hot_label* labels, int count,
               int value_col) {
    set_bk_color(light_blue);
    clear_screen(0);
    set_bk_color(white);
    at(1, 1);
    out_text(std::string(40, ' '));
    at(1, title_col);
    set_text_color(black);
    out_text(title);
    set_bk_color(light_blue);
    set_text_color(light_gray);
    at(screen::legend_row, 1);
    stream_text(legend);
    for (int i = 0; i < count; ++i) {
        at(labels[i].row, 1);
        stream_text(labels[i].label);
    }
    set_text_color(red);
    for (int i = 0; i < count; ++i) {
        if (labels[i].key_col <= 0) continue;
        at(labels[i].row, labels[i].key_col);
        out_text(std::string_view(labels[i].label + labels[i].key_col - 1, 1));
    }
    set_text_color(yellow);
    for (int i = 0; i < count; ++i) {
        at(labels[i].row, value_col);
        out_text(std::string(static_cast<std::size_t>(40 - value_col + 1), ' '));
    }
}

void put_field(int row, int col, std::string_view text) {
    const int width = 40 - col + 1;
    screen::put(row, col, std::string(static_cast<std::size_t>(width), ' '));
    screen::put(row, col, text.substr(0, static_cast<std::size_t>(width)));
}

std::string length_text(real80 v, int width) {
    return screen::fit_number(screen::fixed_text(static_cast<double>(v), 6), static_cast<double>(v), width);
}

bool enter_text(int row, int col, std::string_view prompt, std::size_t limit, std::string& text) {
    set_cursor_shape(cursor_underline);
    const int prompt_col = col - static_cast<int>(prompt.size());
    at(row, prompt_col);
    stream_text(prompt);
    std::string typed;
    bool kept = false;
    for (;;) {
        at(row, col + static_cast<int>(typed.size()));
        const int key = get_key();
        if (key == key_enter) {
            kept = true;
            break;
        }
        if (key == key_esc) break;
        if (key == key_backspace) {
            if (typed.empty()) continue;
            typed.pop_back();
            screen::put(row, col + static_cast<int>(typed.size()), " ");
            continue;
        }
        if (key < ' ' || key > '~' || typed.size() >= limit) continue;
        const char c = static_cast<char>(key);
        screen::put(row, col + static_cast<int>(typed.size()), std::string_view(&c, 1));
        typed.push_back(c);
    }
    at(row, prompt_col);
    stream_text(std::string(static_cast<std::size_t>(40 - prompt_col + 1), ' '));
    set_cursor_shape(cursor_hidden);
    if (kept) text = typed;
    return kept;
}

}  // namespace fn
