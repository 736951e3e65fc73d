#include "setup/entry.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "console/console.h"

using namespace console;

namespace {

constexpr std::size_t max_held = 16;

// The shared key loop of both fields. Returns false when Esc ended the entry.
bool read_entry(int16 row, int16 col, std::string_view prompt, std::string& text) {
    set_cursor_shape(cursor_underline);
    const int prompt_col = col - static_cast<int>(prompt.size());
    set_text_position(row, prompt_col);
    stream_text(prompt);
    int input_col = col;
    bool cancelled = false;
    for (;;) {
        if (text.size() >= max_held) {
            text.resize(max_held - 1);  // the 16th character ends the entry and is not used
            break;
        }
        set_text_position(row, input_col);
        const int key = get_key();
        if ((key >= '0' && key <= '9') || key == '.' || key == '-') {
            const char c = static_cast<char>(key);
            text.push_back(c);
            stream_text(std::string_view(&c, 1));
            ++input_col;
        } else if (key == key_backspace) {
            if (text.empty()) continue;
            --input_col;
            set_text_position(row, input_col);
            stream_text(" ");
            text.pop_back();
        } else if (key == key_esc) {
            cancelled = true;
            break;
        } else if (key == key_enter) {
            break;
        }
    }
    set_text_position(row, prompt_col);
    stream_text(std::string(43, ' '));
    return !cancelled;
}

}  // namespace

real80 entry_text_to_real(std::string_view text) {
    // The leading numeric part, 0 when there is none; a decimal point whatever the locale.
    // The library's from_chars for long double looks past the end it is given (one byte after a
    // lone sign, up to a NUL for "inf"/"nan"): give it a string that ends in one.
    const std::string held(text);
    real80 value = 0;
    const auto r = std::from_chars(held.data(), held.data() + held.size(), value, std::chars_format::fixed);
    if (r.ec != std::errc()) value = 0;
    return value;
}

int16 entry_text_to_whole(std::string_view text) {
    // Sign and digits in 32-bit arithmetic (wrapping), then the low 16 bits.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::uint32_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10u + std::uint32_t(text[i] - '0');
    if (negative) v = 0u - v;
    return static_cast<int16>(static_cast<std::uint16_t>(v & 0xFFFFu));
}

real80 enter_number(int16 row, int16 col, std::string_view prompt) {
    std::string text;
    const bool ok = read_entry(row, col, prompt, text);
    const real80 value = ok ? entry_text_to_real(text) : entry_esc;
    set_cursor_shape(cursor_hidden);
    return value;
}

int16 enter_whole_number(int16 row, int16 col, std::string_view prompt) {
    std::string text;
    const bool ok = read_entry(row, col, prompt, text);
    const int16 value = ok ? entry_text_to_whole(text) : whole_entry_esc;
    set_cursor_shape(cursor_hidden);
    return value;
}
