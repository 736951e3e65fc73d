#include "rotary/dms.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "setup/entry.h"

using namespace console;

namespace {

// One 3600th written with 13 significant digits, not the nearest real: a typed angle
// converts to exactly the degrees the entry's rule gives, last digit included.
constexpr real80 per_second = 0.0002777777778L;

constexpr std::size_t dms_max_typed = 10;

constexpr real80 snap_seconds = 1e-10L;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading digits of a field as a whole number, keeping only its low 16 bits as a signed value.
int16 whole_field(std::string_view field) {
    std::uint16_t v = 0;
    for (char c : field) {
        if (!is_digit(c)) break;
        v = static_cast<std::uint16_t>(v * 10u + static_cast<unsigned>(c - '0'));
    }
    return static_cast<int16>(v);
}

// The last field as an extended real; it holds digits only, and an empty one is 0.
real80 real_field(std::string_view field) {
    if (field.empty()) return 0.0L;
    const std::string text(field);
    return std::strtold(text.c_str(), nullptr);
}

void append_whole(std::string& out, real80 magnitude) {
    char buf[64];
    // Whole degrees of a huge angle would not fit 16 bits: show them in full rather than
    // wrapped, and beyond what a 64-bit whole number holds in exponent form.
    if (magnitude < 1e18L) std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(magnitude));
    else std::snprintf(buf, sizeof buf, "%.0Le", magnitude);
    out += buf;
}

}  // namespace

std::optional<real80> angle_at(real80 count, int32 counts_per_rev) {
    if (counts_per_rev == 0) return std::nullopt;
    return 360.0L * count / static_cast<real80>(counts_per_rev);
}

// Degrees, minutes and seconds, each truncated. They are taken from the angle in whole
// seconds, and an angle less than a hair (snap_seconds) short of a whole second counts as
// that second: a typed 2 degrees at 720 counts per turn comes back from the count as
// 1.99999999999999999 and must show 2 0' 0", not 1 59' 59". The hair is far below the
// smallest true step of an angle in seconds (1296000 / counts per turn, at most 2^31 counts),
// so no true reading moves, and far above the rounding of extended precision.
std::string format_dms(real80 angle) {
    if (!std::isfinite(angle)) angle = 0.0L;  // nothing sensible to show: 0, not garbage
    const real80 seconds = std::floor(std::fabs(angle) * 3600.0L + snap_seconds);
    const real80 in_degree = std::fmod(seconds, 3600.0L);
    const real80 d = (seconds - in_degree) / 3600.0L;
    const real80 s = std::fmod(in_degree, 60.0L);
    const real80 m = (in_degree - s) / 60.0L;
    std::string out;
    append_whole(out, d);
    out += static_cast<char>(degree_sign);
    out += ' ';
    append_whole(out, m);
    out += "' ";
    append_whole(out, s);
    out += "\" ";
    return out;
}

real80 parse_dms(std::string_view text) {
    int16 whole[2] = {0, 0};  // degrees, minutes: the fields that end at a comma
    real80 last = 0.0L;
    std::size_t field_start = 0;
    int converted = 0;
    for (std::size_t i = 0;; ++i) {
        if (i == text.size()) {
            last = real_field(text.substr(field_start));
            break;
        }
        const char c = text[i];
        if (is_digit(c)) continue;
        if (c == ',') {
            if (converted < 2) whole[converted] = whole_field(text.substr(field_start, i - field_start));
            ++converted;
            field_start = i + 1;
            continue;
        }
        stream_text("Bad input.  Shame on you!");
        break;
    }
    std::size_t commas = 0;
    for (char c : text)
        if (c == ',') ++commas;
    switch (commas) {
    case 0: return last;
    case 1: return (last * 60) * per_second + whole[0];
    case 2: return (last * per_second + (whole[1] * 60) * per_second) + whole[0];
    default: return entry_esc;
    }
}

real80 read_dms(std::string_view prompt, int prompt_row, int prompt_col, int entry_row, int entry_col) {
    set_text_position(prompt_row, prompt_col);
    out_text(prompt);
    char typed[dms_max_typed + 1];
    std::size_t length = 0;
    int col = entry_col;
    for (;;) {
        set_text_position(entry_row, col);
        const int key = get_key();
        if ((key >= '0' && key <= '9') || key == ',') {
            const char c = static_cast<char>(key);
            stream_text(std::string_view(&c, 1));
            if (length == dms_max_typed) break;  // the eleventh ends the entry and is dropped
            typed[length++] = c;
            ++col;
        } else if (key == key_backspace) {
            if (length == 0) continue;  // nothing typed: stay at the entry column
            --length;
            --col;
            set_text_position(entry_row, col);
            stream_text(" ");
        } else if (key == key_enter) {
            break;
        } else if (key == key_esc) {
            return entry_esc;
        }
    }
    return parse_dms(std::string_view(typed, length));
}
