#include "shell/display.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "acquire/backlash.h"
#include "console/console.h"
#include "platform/platform.h"
#include "rotary/dms.h"
#include "setup/frame.h"
#include "shell/state.h"

using namespace console;

namespace {

constexpr int value_col = 16;
constexpr int revolutions_col = 30;
constexpr int error_col = 35;
constexpr int value_width = 12;
// The value and the two blanks after it. Shorter texts are padded to the full width so a
// reading that got shorter (-100.0000 to 5.0000) leaves no digits of the old one behind.
constexpr int written_width = value_width + 2;

constexpr real80 inch_to_mm = 25.4L;
constexpr real80 mm_to_inch = 0.03937L;

// Shown instead of an angle when an edited encode.cfg gives 0 counts per turn.
constexpr const char* no_counts_per_rev = "Num. 360 = 0";

// Fixed-point text with `places` digits, as "%.Nf" writes it but independent of the locale.
// Writes at most `size` - 1 characters and a terminating 0; only the first few are shown.
template <typename Real>
void fixed_text(char* out, std::size_t size, Real value, int places) {
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, places);
    std::size_t n = 0;
    if (r.ec == std::errc()) {
        n = static_cast<std::size_t>(r.ptr - buf);
    } else {
        n = static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%.*Lf", places, static_cast<long double>(value)));
        if (n >= sizeof buf) n = sizeof buf - 1;
    }
    if (n >= size) n = size - 1;
    std::memcpy(out, buf, n);
    out[n] = '\0';
}

struct axis_snapshot {
    real80 count;
    int16 revolutions;
};

// Draws one changed axis. Returns false when apply_backlash asks to hold the shown value.
bool draw_axis(int a, const axis_snapshot& s) {
    const int row = axis_row[a];
    char text[value_width + 1] = {};

    real80 v = s.count;
    if (backlash[a].on == 1) {
        v = apply_backlash(axis_letters[a], backlash[a].distance, s.count);
        if (v == backlash_hold) return false;
    }
    backlash[a].position = v;

    if (rotary[a].on == 1) {
        if (rotary[a].show_revolutions == 1) {
            set_text_position(row, revolutions_col);
            stream_text("   ");
            set_text_position(row, revolutions_col);
            stream_int(s.revolutions);
        }
        if (rotary[a].counts_per_rev == 0) {
            std::strcpy(text, no_counts_per_rev);
        } else {
            const real80 angle = 360.0L * s.count / rotary[a].counts_per_rev;
            if (rotary[a].dms == 1) {
                const std::string dms = format_dms(angle);
                std::memcpy(text, dms.data(), std::min<std::size_t>(dms.size(), value_width));
            } else {
                fixed_text(text, sizeof text, angle, 4);
            }
        }
    } else {
        // Any rotary value other than 1 (an edited file) counts as a linear axis, as the
        // readers and the setup keys treat it.
        if (display_mode >= 1 && display_mode <= 4) v = v - mode_zero[display_mode][a];
        if (channel[a].conversion == 1) v = v * inch_to_mm;
        else if (channel[a].conversion == 2) v = v * mm_to_inch;
        // Places outside 0 to 6 (an edited file) are shown at the nearest allowed count.
        int places = channel[a].places;
        if (places < 0) places = 0;
        if (places > 6) places = 6;
        fixed_text(text, sizeof text, static_cast<double>(v), places);
    }

    char field[written_width + 1];
    std::memset(field, ' ', written_width);
    field[written_width] = '\0';
    std::memcpy(field, text, std::strlen(text));
    set_text_position(row, value_col);
    stream_text(std::string_view(field, written_width));

    if (channel[a].show_errors == 1) {
        bool draw = false;
        int32 errors = 0;
        {
            platform::interrupts_off guard;
            if (channel[a].error_flag == 1) {
                channel[a].error_flag = 0;
                errors = channel[a].errors;
                draw = true;
            }
        }
        if (draw) {
            set_text_position(row, error_col);
            stream_text("E");
            stream_int(errors);
        }
    }
    return true;
}

}  // namespace

void display_pass() {
    // One look at the three flags: an idle pass costs one hold of the interrupt.
    bool flagged[axis_count];
    {
        platform::interrupts_off guard;
        for (int a = 0; a < axis_count; ++a) flagged[a] = channel[a].changed == 1;
    }
    for (int a = 0; a < axis_count; ++a) {
        if (!flagged[a]) continue;
        axis_snapshot s;
        {
            // Cleared before the count is read: a step counted from here on flags it again.
            platform::interrupts_off guard;
            channel[a].changed = 0;
            s.count = encoder[a].count;
            s.revolutions = rotary[a].revolutions;
        }
        if (!draw_axis(a, s)) return;  // held: the rest waits for a later pass
    }
    for (int a = 0; a < axis_count; ++a) {
        restart_at_zero[a] = 0;
        restart_at_count[a] = 0;
    }
}
