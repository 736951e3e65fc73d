#include "shell/display.h"

#include <algorithm>
#include <optional>
#include <string>

#include "acquire/backlash.h"
#include "acquire/whole_counts.h"
#include "console/console.h"
#include "console/screen_helpers.h"
#include "platform/platform.h"
#include "rotary/dms.h"
#include "functions/functions.h"
#include "setup/conversion.h"
#include "setup/frame.h"
#include "state/snapshot.h"
#include "state/state.h"

using namespace console;
using namespace readout;

namespace {

// The value and the two blanks after it. Shorter texts are padded to the full width so a
// reading that got shorter (-100.0000 to 5.0000) leaves no digits of the old one behind.
constexpr int written_width = value_width + 2;


struct axis_snapshot {
    real80 count;
    int16 revolutions;
};

// The text for master value v of a linear axis, or for the count of a rotary one.
std::string value_text(int a, real80 v, real80 count) {
    if (rotary[a].on == 1) {
        const std::optional<real80> angle = angle_at(count, rotary[a].counts_per_rev);
        if (!angle) return no_counts_per_rev;
        return rotary[a].dms == 1 ? format_dms(*angle) : screen::fixed_text(*angle, 4);
    }
    // Any rotary value other than 1 (an edited file) counts as a linear axis, as the
    // readers and the setup keys treat it.
    if (display_mode >= 1 && display_mode <= 4) v = v - mode_zero[display_mode][a];
    v = converted(channel[a].conversion, v);
    // The functions' arithmetic (tool, hole, diameter) comes after the value is formed.
    v = fn::function_value(a, v);
    // Places outside 0 to 6 (an edited file) are shown at the nearest allowed count.
    const int places = std::clamp<int>(channel[a].places, 0, 6);
    return screen::fixed_text(static_cast<double>(v), places);
}

// The first 12 characters of the text (cut, not rounded) and two blanks, padded to the field.
void write_value(int a, const std::string& text) {
    std::string field = text.substr(0, value_width);
    field.resize(written_width, ' ');
    screen::put(axis_row[a], value_col, field);
    value_field_blank[a] = false;
}

// Draws one changed axis. Returns false when apply_backlash asks to hold the shown value.
bool draw_axis(int a, const axis_snapshot& s) {
    const int row = axis_row[a];

    real80 v = s.count;
    if (backlash[a].on == 1) {
        const backlash_answer answer = apply_backlash(axis_letters[a], backlash[a].distance, s.count);
        if (answer.hold) {
            // The shown value stays; a frame drawn since left no text, so show the value held.
            if (value_field_blank[a]) write_value(a, value_text(a, answer.value, s.count));
            return false;
        }
        v = answer.value;
    }
    backlash[a].position = v;

    if (rotary[a].on == 1 && rotary[a].show_revolutions == 1) {
        screen::put(row, revolutions_col, "   ");
        screen::at(row, revolutions_col);
        stream_int(s.revolutions);
    }
    write_value(a, value_text(a, v, s.count));

    if (channel[a].show_errors == 1 && errors_counted()) {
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
            // To the row's end: a shorter count leaves no digit of a longer one.
            screen::put(row, error_col, std::string(static_cast<std::size_t>(columns() - error_col + 1), ' '));
            screen::put(row, error_col, "E");
            stream_int(errors);
        }
    }
    return true;
}

// The marks of a readout that may not be counting, each on a line of its own under the
// axes: the counter adapter's link that is not live, and its restart whose positions are not
// yet zeroed or set; or a port that cannot be used. Drawn when they change and after every
// frame; a port that counts draws nothing here, so its readout is the plain one.
void draw_counter_marks() {
    static unsigned drawn_with = ~0u;
    static std::string shown[2];
    const bool fresh = drawn_with != readout_frame_draws;
    drawn_with = readout_frame_draws;
    const counter::count_source* source = attached_count_source();
    std::string link_mark;
    std::string restart_mark;
    if (source == nullptr) {
        const char* why = platform::not_counting();
        if (why == nullptr) {
            // A port that counts: a new frame has no marks, and one drawn before is taken away.
            if (fresh) shown[0].clear(), shown[1].clear();
            if (shown[0].empty()) return;
        } else {
            link_mark = std::string("NOT COUNTING: ") + why;
        }
    } else {
        for (int a = 0; a < axis_count; ++a)
            if (restart_at_zero[a] == 1 || restart_at_count[a] == 1) counter_axis_trusted(a);
        const counter::link state = source->state();
        link_mark = counter::link_mark(state);
        if (state == counter::link::live && source->skipping()) link_mark = "COUNTER SKIPPING FRAMES";
        // A restart stands for every axis it marked and for those marked for a jump.
        bool restarted[axis_count], jumped_axes[axis_count];
        const bool restart = counter_restarted(restarted);
        if (counter_jumped(jumped_axes) || restart) {
            restart_mark = restart ? "COUNTER RESTARTED: ZERO OR SET" : "COUNTER JUMPED: ZERO OR SET";
            for (int a = 0; a < axis_count; ++a)
                if (restarted[a] || jumped_axes[a]) restart_mark += std::string(" ") + static_cast<char>('X' + a);
        }
    }
    const std::string* marks[2] = {&link_mark, &restart_mark};
    for (int i = 0; i < 2; ++i) {
        if (!fresh && *marks[i] == shown[i]) continue;
        shown[i] = *marks[i];
        const int row = counter_mark_row[i];
        const int width = columns();
        const int fg = text_color();
        const int bg = bk_color();
        const position was = set_text_position(row, 1);
        set_bk_color(black);
        out_text(std::string(static_cast<std::size_t>(width - 1), ' '));
        if (!shown[i].empty()) {
            set_text_color(i == 0 ? yellow : white);
            set_bk_color(red);
            const std::string text = shown[i].substr(0, static_cast<std::size_t>(width - 1));
            screen::at(row, 1 + (width - static_cast<int>(text.size())) / 2);
            out_text(text);
        }
        set_text_color(fg);
        set_bk_color(bg);
        set_text_position(was.row, was.col);
    }
}

// The screen's text for the web page: code page 437 to UTF-8 for the few characters a
// readout shows, without the blanks around it.
std::string shown_text(int row, int col, int len) {
    const std::string cells = text_at(row, col, len);
    std::string out;
    for (const char c : cells) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 248) out += "\xc2\xb0";  // the degree sign
        else if (b >= 32 && b < 127) out += c;
        else out += ' ';
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// What the readout now shows, for the web server: read back from the screen, so the page
// says exactly what the terminal says.
void publish_view() {
    snapshot::view v;
    v.mode = shown_text(2, 14, 11);  // the mode's title
    for (int a = 0; a < axis_count; ++a) {
        snapshot::axis_view& axis = v.axis[a];
        const int row = axis_row[a];
        axis.value = shown_text(row, value_col, value_width);
        const bool turns = rotary[a].on == 1 && rotary[a].show_revolutions == 1;
        if (turns) axis.revolutions = shown_text(row, revolutions_col, 3);
        else if (shown_text(row, conversion_col, 1) == "C") axis.marks += 'C';
        if (const std::string m = shown_text(row, marker_col, 1); m == "R" || m == "B") axis.marks += m;
        axis.errors = shown_text(row, error_col, columns() - error_col + 1);
        if (rotary[a].on == 1) axis.unit = "deg";
        else if (channel[a].conversion == 1) axis.unit = "mm";
        else if (channel[a].conversion == 2) axis.unit = "in";
        axis.diameter = lathe_diameter[a] == 1 && fn::takes_functions(a);
    }
    v.link_mark = shown_text(counter_mark_row[0], 1, columns());
    v.restart_mark = shown_text(counter_mark_row[1], 1, columns());
    if (fn::active_tool > 0 && fn::active_tool <= fn::tool_count) {
        v.tool = std::to_string(fn::active_tool);
        if (!fn::tools[fn::active_tool].description.empty()) v.tool += "  " + fn::tools[fn::active_tool].description;
    }
    if (fn::pattern_active) v.hole = std::to_string(fn::chosen_hole) + " of " + std::to_string(fn::pattern.holes);
    v.note = fn::readout_note;
    snapshot::publish(v);
}

// The changed axes and the adapter's marks. True when an axis was drawn.
bool draw_changes() {
    draw_counter_marks();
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
        if (!draw_axis(a, s)) return true;  // held: the rest waits for a later pass
    }
    for (int a = 0; a < axis_count; ++a) {
        restart_at_zero[a] = 0;
        restart_at_count[a] = 0;
    }
    return flagged[0] || flagged[1] || flagged[2];
}

// The view goes to the web when an axis was drawn or a frame, and otherwise once a screen
// refresh for the marks drawn on their own: an idle pass costs a look at the clock.
void publish_when_due(bool drew) {
    constexpr std::int64_t refresh_ns = 16'000'000;
    static unsigned frame_seen = ~0u;
    static std::int64_t last_ns = 0;
    const std::int64_t now = platform::monotonic_ns();
    if (!drew && frame_seen == readout_frame_draws && now - last_ns < refresh_ns) return;
    frame_seen = readout_frame_draws;
    last_ns = now;
    publish_view();
}

}  // namespace

void display_pass() {
    const bool drew = draw_changes();
    if (snapshot::enabled()) publish_when_due(drew);
}
