#include "shell/dialogs.h"

#include <string>

#include "acquire/port.h"
#include "acquire/readers.h"
#include "acquire/zero.h"
#include "console/console.h"
#include "console/screen_helpers.h"
#include "platform/platform.h"
#include "setup/entry.h"
#include "state/state.h"

using namespace console;

namespace {

constexpr const char* nothing_done = "Nothing done!    Press any key to continue...";

using screen::at;

// Box rows are 1..15: the cancel hint asked for at row 20 lands on the last one.
void esc_to_cancel() {
    at(20, 36);
    out_text(" Esc to Cancel");
}

// Blanks the prompt on row 11, then waits for a key so the message can be read before the caller
// returns.
void refuse() {
    at(11, 9);
    out_text(std::string(27, ' '));
    at(13, 3);
    set_text_color(yellow);
    out_text(nothing_done);
    get_key();
}

// That number modulo 65536, worked out from the digits of "%.0f" themselves: no conversion
// of a real that may be out of any integer's range.
std::uint16_t modulo_65536(const std::string& whole) {
    std::uint32_t v = 0;
    bool negative = false;
    // Reducing at each digit keeps v below 65536, so v * 10 + 9 fits in 32 bits. "70000" ends as
    // 70000 - 65536 = 4464.
    for (char c : whole) {
        if (c == '-') negative = true;
        else if (c >= '0' && c <= '9') v = (v * 10u + std::uint32_t(c - '0')) % 65536u;
    }
    // "-1" becomes 65535, which is -1 again as an int16; the outer modulo turns the 65536 of "-0"
    // back into 0.
    if (negative) v = (65536u - v) % 65536u;
    return static_cast<std::uint16_t>(v);
}

// The interrupt handler reads the port address: it changes with the interrupt held off.
void set_data_port(int16 address) {
    // The guard also covers the history restart, so the handler cannot run between the new address
    // and the restart.
    platform::interrupts_off guard;
    const bool changed = address != lpt_data_port;
    lpt_data_port = address;
    if (changed) restart_decoder_history();
}

}  // namespace

// The black window reaches one row and one column further than the white one and shows as a
// shadow. The white window, 15 rows by 50 columns, stays set for the caller's text.
void dialog_box() {
    set_text_window(5, 15, 20, 65);
    set_bk_color(black);
    clear_screen(2);
    set_text_window(5, 15, 19, 64);
    set_bk_color(white);
    clear_screen(2);
}

void interrupt_toggle() {
    if (irq_on == 0) {
        irq_on = 1;  // the readout loop switches it on when next entered
    } else {
        irq_on = 0;
        disable_encoder_interrupt();
    }
}

void lpt_port_dialog() {
    set_cursor_shape(cursor_underline);
    dialog_box();
    set_text_color(black);
    at(5, 9);
    out_text("1: LPT1 decimal 888 (hex 378)");
    at(6, 9);
    out_text("2: LPT2 decimal 632 (hex 278)");
    at(7, 9);
    out_text("3: LPT3 decimal 956 (hex 3BC)");
    at(8, 9);
    out_text("4: Custom entry of decimal address");
    at(9, 12);
    out_text("(for advanced users)");
    set_text_color(yellow);
    esc_to_cancel();
    at(11, 9);
    out_text("Choose a Port: ");
    const int key = get_key();
    if (key >= '1' && key <= '3') {
        set_data_port(static_cast<int16>(lpt::port_bases[key - '1']));
    } else if (key == '4') {
        set_text_color(yellow);
        at(11, 1);
        out_text(std::string(51, ' '));
        const real80 value = enter_number(11, 40, "Enter Port Decimal Address to use ");
        if (value == entry_esc) return;
        const std::string whole = screen::fixed_text(value, 0);
        stream_text(whole);
        set_data_port(static_cast<int16>(modulo_65536(whole)));
    } else if (key != key_esc) {
        set_cursor_shape(cursor_hidden);
        refuse();
    }
    write_data(0);
}

void irq_dialog() {
    disable_encoder_interrupt();
    dialog_box();
    set_text_color(black);
    set_cursor_shape(cursor_underline);
    at(5, 9);
    out_text("Interrupt is now set at:           ");
    at(5, 34);
    if (irq_mask_bit == lpt::irq7.mask_bit) stream_text("IRQ 7\n\n");
    else if (irq_mask_bit == lpt::irq5.mask_bit) stream_text("IRQ 5\n\n");
    at(7, 9);
    out_text("Two IRQs are available 5 and 7");
    set_text_color(yellow);
    esc_to_cancel();
    at(10, 9);
    out_text("Choose which IRQ to use: ");
    const int key = get_key_echo();
    // The line's digit chooses it.
    const lpt::irq_line* line = key >= '0' && key <= '9' ? lpt::irq_by_line(key - '0') : nullptr;
    if (line != nullptr) {
        if (irq_mask_bit != line->mask_bit) restart_decoder_history();
        irq_mask_bit = line->mask_bit;
        irq_vector = static_cast<int16>(line->vector);
    } else if (key != key_esc) {
        set_cursor_shape(cursor_hidden);
        refuse();
    }
}

void time_display_dialog() {
    static const char* const lines[] = {
        "Time display value is used when IRQ is off.",  "Dro tries to watch the port and display the",
        "incoming value changes to the screen.  When",  "info begins to come in too fast the program",
        "will stop updating to the screen and just",    "concentrate watching the port and counting.",
        "The time display value determines when the",   "program should quit displaying to the screen",
        "and only concentrate watching the port.  Try", "to set this value to the smallest number",
        "without errors showing up.  Between 1 & 300",
    };
    dialog_box();
    set_text_color(yellow);
    set_cursor_shape(cursor_underline);
    // The eleven lines fill rows 1 to 11, clear of the value on row 13 and the entry on row 15.
    int row = 1;
    for (const char* line : lines) {
        at(row++, 3);
        out_text(line);
    }
    set_text_color(black);
    at(13, 7);
    out_text("Current time display is: ");
    set_text_color(red);
    at(13, 33);
    out_text(std::to_string(time_display));
    set_text_color(black);
    at(15, 7);
    out_text("Enter new time display value:");
    set_text_color(red);
    at(15, 37);
    out_text("     ");
    const int16 value = enter_whole_number(15, 37, "");
    if (value != whole_entry_esc) time_display = value;  // the advised range is not enforced
}

void zero_all_encoders() {
    dialog_box();
    set_text_color(black);
    at(6, 4);
    out_text("Are you sure you want to rezero all encoders,");
    at(8, 4);
    out_text("  including Master and Incremental modes?");
    set_text_color(yellow);
    at(10, 24);
    out_text("y/n");
    const int key = get_key();
    if (key == 'y') {
        zero_every_axis();
    } else if (key != key_esc) {
        refuse();
    }
}
