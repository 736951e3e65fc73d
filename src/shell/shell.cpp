#include "shell/shell.h"

#include <string>

#include "acquire/port.h"
#include "acquire/readers.h"
#include "acquire/whole_counts.h"
#include "acquire/zero.h"
#include "console/console.h"
#include "console/screen_helpers.h"
#include "functions/companion.h"
#include "functions/functions.h"
#include "functions/half.h"
#include "functions/kept.h"
#include "functions/pattern.h"
#include "functions/readout_keys.h"
#include "functions/tool_table.h"
#include "platform/platform.h"
#include "rotary/modes.h"
#include "rotary/rotary_settings.h"
#include "setup/frame.h"
#include "setup/master.h"
#include "shell/config.h"
#include "shell/dialogs.h"
#include "shell/display.h"
#include "shell/help.h"
#include "state/snapshot.h"
#include "state/state.h"

using namespace console;

namespace {

using screen::at;

// A frame character: a blank in the frame colours, then the character over it.
void frame_char(int row, int col, unsigned char ch) {
    at(row, col);
    out_text(" ");
    at(row, col);
    const char c = static_cast<char>(ch);
    stream_text(std::string_view(&c, 1));
}

std::string port_summary() {
    // The field holds 17 characters before the frame.
    if (const counter::count_source* c = attached_count_source()) return ("USB " + c->short_name()).substr(0, 17);
    std::string s;
    switch (lpt_data_port) {
    case lpt::lpt1_base: s = "LPT1 "; break;
    case lpt::lpt2_base: s = "LPT2 "; break;
    case lpt::lpt3_base: s = "LPT3 "; break;
    default: s = "decimal " + std::to_string(lpt_data_port) + " "; break;
    }
    if (irq_mask_bit == lpt::irq7.mask_bit) s += "IRQ7";
    else if (irq_mask_bit == lpt::irq5.mask_bit) s += "IRQ5";
    return s;
}

// The counter adapter's line under the menu: what counts, its state and its damaged lines.
void counter_status() {
    const counter::count_source* c = attached_count_source();
    if (c == nullptr) return;
    std::string s = std::string("Counter adapter: ") + counter::link_words(c->state());
    s += ", " + std::to_string(c->damaged_lines()) + " damaged lines";
    if (const std::uint64_t n = c->loss_frames()) s += ", losses " + std::to_string(n);
    if (const std::uint64_t n = c->skip_frames()) s += ", skipped " + std::to_string(n);
    set_text_color(white);
    set_bk_color(light_blue);
    at(22, 15);
    out_text(s.substr(0, 62));
}

// Where the web readout is, while its server runs: a free row inside the frame.
void web_status() {
    const std::string line = snapshot::menu_line();
    if (line.empty()) return;
    set_text_color(white);
    set_bk_color(light_blue);
    at(23, 4);
    out_text(line.substr(0, 74));
}

// The readout's next key: the keyboard's first, then one the web page sent. -1 for none.
int next_readout_key() {
    if (key_ready()) {
        const int key = get_key();
        return key == 0 ? get_key() : key;
    }
    return snapshot::take_remote_key();
}

// The readout leaves the screen while this lives: the web page says so meanwhile.
struct readout_hidden {
    readout_hidden() { snapshot::readout_closed(); }
    ~readout_hidden() { snapshot::readout_opened(); }
    readout_hidden(const readout_hidden&) = delete;
    readout_hidden& operator=(const readout_hidden&) = delete;
};

// Turns rotary on for one axis and goes straight to its setup. Only lower-case x, y and z are
// taken; another key returns with nothing changed.
void rotary_prompt() {
    set_text_color(yellow);
    at(18, 1);
    out_text("       For which axis? X, Y or Z");
    // Back to the start of the line, so the message for an axis already on is written over the
    // question.
    at(18, 1);
    const int key = get_key();
    const int a = axis_index(key);
    if (a < 0) return;
    if (rotary[a].on == 1) {
        const char upper = static_cast<char>('X' + a);
        const char lower = axis_letters[a];
        out_text(std::string("  Rotary for ") + upper + " encoder is already on.\n");
        out_text(std::string("  Use the '") + lower + "' key to enter its setup.\n\n\n");
        set_text_color(white);
        out_text("     Press any key to continue...");
        get_key();
        return;
    }
    if (rotary[a].on == 0) {
        {
            // The inner block ends the guard right after the assignment, so interrupts are not
            // held off while the operator works in rotary_settings.
            platform::interrupts_off guard;  // the handler wraps rotary axes
            rotary[a].on = 1;
        }
        rotary_settings(axis_letters[a]);
    }
}

// Rotary wins over the display mode: an axis with rotary on gets the rotary setup in every mode.
// Otherwise mode 0 opens the master setup and the other modes open their own.
void axis_setup(int a) {
    const char letter = axis_letters[a];
    if (rotary[a].on == 1) rotary_settings(letter);
    else if (display_mode == 0) master_settings(letter);
    else mode_settings(letter);
}

}  // namespace

void draw_main_screen() {
    set_bk_color(light_blue);
    clear_screen(0);
    at(24, 60);
    stream_text("Esc to Quit");
    set_bk_color(red);
    at(1, 2);
    out_text(std::string(78, ' '));
    set_text_color(yellow);
    at(1, 19);
    out_text("DIGITAL READOUT  Quadrature encoder reader");
    set_text_color(red);
    set_bk_color(light_blue);
    frame_char(24, 2, 200);
    frame_char(24, 79, 188);
    for (int col : {2, 79})
        for (int row = 2; row <= 23; ++row) frame_char(row, col, 186);
    for (int col = 3; col <= 58; ++col) frame_char(24, col, 205);
    for (int col = 72; col <= 78; ++col) frame_char(24, col, 205);
    set_bk_color(light_gray);
    for (int row = 5; row <= 19; ++row) {
        at(row, 15);
        out_text(std::string(50, ' '));
    }
    set_bk_color(black);
    for (int col = 15; col <= 65; ++col) {
        at(20, col);
        out_text(" ");
    }
    for (int row = 5; row <= 19; ++row) {
        at(row, 65);
        out_text(" ");
    }
    static const char* const items[] = {"Read Encoders", "Zero All Encoders", "LPT Port", "IRQ Settings",
                                        "Time Display", "Help", "About"};
    set_text_color(black);
    set_bk_color(light_gray);
    for (int i = 0; i < 7; ++i) {
        at(6 + 2 * i, 28);
        out_text(items[i]);
    }
    at(19, 55);
    // The adapter counts without the port's interrupt: the setting waits for the port.
    if (counting_by_adapter()) out_text("IRQ N/A");
    else if (irq_on == 1) out_text("IRQ ON");
    else if (irq_on == 0) out_text("IRQ OFF");
    set_text_color(red);
    for (int i = 0; i < 7; ++i) {
        at(6 + 2 * i, 28);
        out_text(std::string_view(items[i], 1));
    }
    if (!counting_by_adapter()) {
        at(19, 59);
        out_text("O");
    }
    at(4, 62);
    stream_text(port_summary());
    counter_status();
    web_status();
}

bool exit_confirmation() {
    set_cursor_shape(cursor_hidden);
    set_bk_color(red);
    set_text_color(yellow);
    at(11, 18);
    out_text(std::string(44, ' '));
    at(12, 18);
    out_text("     Are you sure you want to exit? y/n     ");
    at(13, 18);
    out_text(std::string(44, ' '));
    set_bk_color(black);
    at(14, 18);
    out_text(std::string(44, ' '));
    // This shadow takes column 61, the box's own last column, so the question must keep a blank
    // there.
    for (int row = 11; row <= 13; ++row) {
        at(row, 61);
        out_text(" ");
    }
    return get_key() == 'y';
}

namespace {

// A main-menu key's action: false when the program is to end.
using menu_action = bool (*)();
template <void (*open)()>
bool then_menu() {
    open();
    return true;
}
bool leave() { return !exit_confirmation(); }

const screen::key_row<menu_action> main_menu_keys[] = {
    {'o', then_menu<interrupt_toggle>}, {'O', then_menu<interrupt_toggle>},
    {'a', then_menu<about_screen>},     {'A', then_menu<about_screen>},
    {key_esc, leave},                   {'q', leave},
    {'h', then_menu<help_viewer>},      {'t', then_menu<time_display_dialog>},
    {'i', then_menu<irq_dialog>},       {'z', then_menu<zero_all_encoders>},
    {'l', then_menu<lpt_port_dialog>},  {'r', then_menu<read_encoders>},
};

}  // namespace

bool main_menu_key(int key) {
    const screen::key_row<menu_action>* row = screen::find_key(main_menu_keys, key);
    return row == nullptr || row->act();
}

namespace {

// The readout loop's keys. Each action answers whether it acted: a key it passes over
// leaves the screen as it is, as a key no row names.
struct readout_key {
    int first, last;  // the codes it takes
    bool (*act)(int key);
};

bool open_axis_setup(int key) {
    readout_hidden hidden;
    axis_setup(axis_index(key));
    return true;
}
bool open_help(int) {
    readout_hidden hidden;
    help_viewer();
    return true;
}
bool zero_key(int key) {
    zero_axis(axis_letters[key - key_f1]);
    return true;
}
bool half(int key) {
    fn::half_key(key - key_f4);
    return true;
}
bool next_mode(int) {
    if (display_mode >= 0 && display_mode <= 3) ++display_mode;
    else if (display_mode == 4) display_mode = 0;
    return true;
}
bool rotary_key(int) {
    readout_hidden hidden;
    rotary_prompt();
    return true;
}
bool tool_digit(int key) {
    fn::tool_digit(key);
    return true;
}
bool hole(int key) {
    if (!fn::pattern_active) return false;
    fn::hole_key(key);
    return true;
}
bool tool_table(int) {
    readout_hidden hidden;
    fn::tool_table_screen();
    return true;
}
bool hole_pattern(int) {
    readout_hidden hidden;
    fn::pattern_screen();
    return true;
}
bool diameter(int) {
    readout_hidden hidden;
    fn::diameter_prompt();
    return true;
}

const readout_key readout_keys[] = {
    {'x', 'z', open_axis_setup},
    {'h', 'h', open_help},
    {key_f1, key_f3, zero_key},
    {key_f4, key_f6, half},
    {' ', ' ', next_mode},
    {'m', 'm', next_mode},
    {'r', 'r', rotary_key},
    {'0', '9', tool_digit},
    {'n', 'n', hole},
    {'p', 'p', hole},
    {key_f7, key_f7, tool_table},
    {key_f8, key_f8, hole_pattern},
    {key_f9, key_f9, diameter},
};

const readout_key* readout_key_for(int key) {
    for (const readout_key& k : readout_keys)
        if (key >= k.first && key <= k.last) return &k;
    return nullptr;
}

// Polling does not count while a screen other than the readout is open.
constexpr const char* counts_missed_note = "COUNTS MAY HAVE BEEN MISSED WHILE AWAY";

// Each axis's fastest rate, kept in readout.cfg: encode.cfg has no place for it.
void fastest_rate_keys(void (*add)(const fn::companion_key&)) {
    for (int a = 0; a < axis_count; ++a)
        add({std::string("fastest_rate.") + axis_letters[a], fn::value_kind::whole32, &fastest_rate[a]});
}

void draw_readout() {
    draw_readout_frame();
    fn::draw_function_marks();
}

}  // namespace

void read_encoders() {
    // The adapter counts on its own thread whatever the screen: no reader of the port runs.
    const bool by_adapter = counting_by_adapter();
    // A time away the loop knew of, with nothing counting meanwhile, is said once.
    if (!by_adapter && port_reading_resumes()) fn::readout_note = counts_missed_note;
    if (irq_on == 1 && !by_adapter) install_encoder_interrupt();
    set_cursor_shape(cursor_hidden);
    draw_readout();
    platform::readout_opened();
    snapshot::readout_opened();
    for (;;) {
        display_pass();
        if (irq_on == 0 && !by_adapter) poll_encoders(time_display);
        const int key = next_readout_key();
        if (key < 0) {
            // Interrupt reading or the adapter count elsewhere: the loop rests until new
            // counts or a key wake it (the adapter's marks are looked at once a frame).
            idle(irq_on != 0 || by_adapter);
            continue;
        }
        if (key == key_esc) {
            snapshot::readout_closed();
            return;
        }
        const readout_key* k = readout_key_for(key);
        if (k == nullptr) continue;  // not a readout key: no redraw
        // A note lasts until the next key; a half is undone and a tool chosen by keys in a row.
        fn::readout_note.clear();
        if (k->act != half) fn::forget_half();
        if (k->act != tool_digit) fn::forget_tool_digit();
        if (!k->act(key)) continue;
        if (!by_adapter && port_reading_resumes()) fn::readout_note = counts_missed_note;
        draw_readout();
    }
}

bool exit_sequence() {
    restore_mode();
    // The companion's trouble is said first, so that one key wait covers both files.
    const bool companion_saved = fn::save_companion(false);
    const bool saved = save_configuration();
    if (saved && !companion_saved) plain_wait_key();
    disable_encoder_interrupt();
    restore_interrupt_vectors();
    return saved && companion_saved;
}

int program_main() {
    set_defaults();
    fn::reset_functions();
    load_configuration();
    fn::add_companion_keys(&fastest_rate_keys);
    fn::load_companion();
    prepare_port();
    fn::restore_kept_positions();
    for (;;) {
        set_cursor_shape(cursor_hidden);
        set_text_mode(80);
        draw_main_screen();
        const int key = get_key();
        set_cursor_shape(cursor_underline);
        if (!main_menu_key(key)) break;
    }
    // A run whose settings were not kept says so in its status too, for a script that runs it.
    return exit_sequence() ? 0 : 1;
}
