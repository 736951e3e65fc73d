#include "shell/shell.h"

#include <string>

#include "acquire/port.h"
#include "acquire/readers.h"
#include "acquire/whole_counts.h"
#include "acquire/zero.h"
#include "console/console.h"
#include "console/screen_helpers.h"
#include "platform/platform.h"
#include "rotary/modes.h"
#include "rotary/rotary_settings.h"
#include "setup/frame.h"
#include "setup/master.h"
#include "shell/config.h"
#include "shell/dialogs.h"
#include "shell/display.h"
#include "shell/help.h"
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
    std::string s = "Counter adapter: ";
    switch (c->state()) {
    case counter::link::live: s += "live"; break;
    case counter::link::opening:
    case counter::link::silent: s += "not live"; break;
    case counter::link::unplugged: s += "unplugged"; break;
    case counter::link::no_permission: s += "no permission"; break;
    case counter::link::not_adapter: s += "no banner"; break;
    case counter::link::incompatible: s += "wrong protocol"; break;
    }
    s += ", " + std::to_string(c->damaged_lines()) + " damaged lines";
    if (const std::uint64_t o = c->overrun_frames()) s += ", " + std::to_string(o) + " overruns";
    set_text_color(white);
    set_bk_color(light_blue);
    at(22, 15);
    out_text(s.substr(0, 62));
}

void rotary_prompt() {
    set_text_color(yellow);
    at(18, 1);
    out_text("       For which axis? X, Y or Z");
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
            platform::interrupts_off guard;  // the handler wraps rotary axes
            rotary[a].on = 1;
        }
        rotary_settings(axis_letters[a]);
    }
}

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
    for (int row = 11; row <= 13; ++row) {
        at(row, 61);
        out_text(" ");
    }
    return get_key() == 'y';
}

bool main_menu_key(int key) {
    if (key == 'o' || key == 'O') interrupt_toggle();
    else if (key == 'a' || key == 'A') about_screen();
    else if (key == key_esc || key == 'q') return !exit_confirmation();
    else if (key == 'h') help_viewer();
    else if (key == 't') time_display_dialog();
    else if (key == 'i') irq_dialog();
    else if (key == 'z') zero_all_encoders();
    else if (key == 'l') lpt_port_dialog();
    else if (key == 'r') read_encoders();
    return true;
}

void read_encoders() {
    // The adapter counts on its own thread whatever the screen: no reader of the port runs.
    const bool by_adapter = counting_by_adapter();
    if (irq_on == 1 && !by_adapter) install_encoder_interrupt();
    set_cursor_shape(cursor_hidden);
    draw_readout_frame();
    platform::readout_opened();
    for (;;) {
        display_pass();
        if (irq_on == 0 && !by_adapter) poll_encoders(time_display);
        if (!key_ready()) {
            // Interrupt reading or the adapter count elsewhere: the loop rests until new
            // counts or a key wake it (the adapter's marks are looked at once a frame).
            idle(irq_on != 0 || by_adapter);
            continue;
        }
        int key = get_key();
        if (key == 0) key = get_key();
        if (key == key_esc) return;
        if (const int a = axis_index(key); a >= 0) {
            axis_setup(a);
        } else if (key == 'h') {
            help_viewer();
        } else if (key == key_f1 || key == key_f2 || key == key_f3) {
            zero_axis(axis_letters[key - key_f1]);
        } else if (key == ' ' || key == 'm') {
            if (display_mode >= 0 && display_mode <= 3) ++display_mode;
            else if (display_mode == 4) display_mode = 0;
        } else if (key == 'r') {
            rotary_prompt();
        } else {
            continue;  // not a readout key: no redraw
        }
        draw_readout_frame();
    }
}

bool exit_sequence() {
    restore_mode();
    const bool saved = save_configuration();
    disable_encoder_interrupt();
    restore_interrupt_vectors();
    return saved;
}

int program_main() {
    set_defaults();
    load_configuration();
    prepare_port();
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
