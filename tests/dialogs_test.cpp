/*
 * Drives the main menu's dialogs with scripted keys and checks what each one leaves behind: text
 * and colours on the screen, the settings, and the writes to the simulated ports. A test queues
 * its keys first and then calls menu(), because a dialog that asks for a key with none left ends
 * in script_ended. Some tests use that on purpose to look at a dialog while it is still waiting.
 * The box stays on the screen after a dialog returns, so its texts can be read then, but the
 * menu's own summary needs redraw_menu() first.
 */
#include <string>
#include <vector>

#include "acquire/port.h"
#include "acquire/readers.h"
#include "setup/frame.h"
#include "shell/dialogs.h"
#include "shell/display.h"
#include "shell/shell.h"
#include "support/harness.h"

namespace {

using harness::dro_test;

// Dialog window position (row, col) on the screen: the box starts at row 5, column 15.
int srow(int r) { return 4 + r; }
// Window positions are 1-based like screen positions: row 5, column 9 of the box is screen row 9,
// column 23.
int scol(int c) { return 14 + c; }

// Shown when a dialog refuses a key. The dialog then waits for one more key, so a script for a
// refused choice needs a second key to get back to the menu.
const std::string nothing_done = "Nothing done!    Press any key to continue...";

class dialogs : public dro_test {
protected:
    // The recorded port writes are cleared last, after the base setup and the drawing, so a test
    // can compare the whole list with what its dialog wrote.
    void SetUp() override {
        dro_test::SetUp();
        console::set_text_mode(80);
        draw_main_screen();
        pc.clear_writes();
    }
    // Runs a main menu key as the command loop does.
    void menu(int key) {
        // Setting a known cursor shape first lets a test tell whether the dialog changed it. If
        // the script runs out, the exception leaves from main_menu_key and the check for unread
        // keys is skipped.
        console::set_cursor_shape(console::cursor_underline);
        ASSERT_TRUE(main_menu_key(key));
        EXPECT_FALSE(console::key_ready()) << "the dialog left keys unread";
    }
    void redraw_menu() {
        console::set_text_mode(80);
        draw_main_screen();
    }
    std::string summary(int len) { return text(4, 62, len); }

    // Interrupt reading on as the readout leaves it: port interrupt enabled, line unmasked.
    void interrupt_reading_on() {
        // An interrupt has to pass two gates: the enable bit in the port's control register and
        // the line's bit in the interrupt controller's mask. A set mask bit blocks its line, so
        // the bit is cleared here; for IRQ 7 that is 0x80.
        platform::out8(control_port(), control_irq_enable);
        platform::out8(pic_mask_port, static_cast<std::uint8_t>(pc.pic_mask() & ~irq_mask_bit));
    }
    // Looks at the line and port selected at the moment of the call. After a dialog has changed
    // the line this would test the new one, which is why the IRQ tests check the old line's bit by
    // its number.
    bool interrupt_reading_off() const {
        return pc.control_register(static_cast<std::uint16_t>(lpt_data_port)) == 0 && (pc.pic_mask() & irq_mask_bit);
    }
};

// The box covers rows 5 to 19 and columns 15 to 64. Its shadow adds row 20 and column 65, but the
// text window left active must exclude it, or output placed relative to the window would run into
// the shadow.
TEST_F(dialogs, box_has_its_shadow_and_keeps_the_inner_window) {
    dialog_box();
    EXPECT_EQ(cell(5, 15).bg, 15);
    EXPECT_EQ(cell(19, 64).bg, 15);
    for (int col = 15; col <= 65; ++col) EXPECT_EQ(cell(20, col).bg, 0) << col;
    for (int row = 5; row <= 20; ++row) EXPECT_EQ(cell(row, 65).bg, 0) << row;
    EXPECT_EQ(cell(21, 15).bg, 9);  // the main screen around it stays
    EXPECT_EQ(cell(4, 15).bg, 9);
    const auto w = console::text_window();
    EXPECT_EQ(w.top, 5);
    EXPECT_EQ(w.left, 15);
    EXPECT_EQ(w.bottom, 19);
    EXPECT_EQ(w.right, 64);
}

// --- interrupt toggle ---

TEST_F(dialogs, toggle_switches_on_only_the_setting_and_off_at_once) {
    menu('o');
    EXPECT_EQ(irq_on, 1);
    EXPECT_TRUE(pc.writes().empty());  // reading starts with the next readout
    // Puts the hardware in the state a running readout would leave, so that switching off has
    // something to undo.
    interrupt_reading_on();
    menu('O');
    EXPECT_EQ(irq_on, 0);
    EXPECT_TRUE(interrupt_reading_off());
    // Any non-zero value counts as on: 2 must go to 0, not to 1 or 3.
    irq_on = 2;  // from an edited encode.cfg
    menu('o');
    EXPECT_EQ(irq_on, 0);
    redraw_menu();
    EXPECT_EQ(text(19, 55, 7), "IRQ OFF");
}

// --- LPT Port ---

TEST_F(dialogs, lpt_dialog_texts) {
    // Esc ends the dialog without wiping its box, so all the texts can be checked after the call
    // returns.
    keys({27});
    menu('l');
    EXPECT_EQ(text(srow(5), scol(9), 29), "1: LPT1 decimal 888 (hex 378)");
    EXPECT_EQ(text(srow(6), scol(9), 29), "2: LPT2 decimal 632 (hex 278)");
    EXPECT_EQ(text(srow(7), scol(9), 29), "3: LPT3 decimal 956 (hex 3BC)");
    EXPECT_EQ(text(srow(8), scol(9), 34), "4: Custom entry of decimal address");
    EXPECT_EQ(text(srow(9), scol(12), 20), "(for advanced users)");
    EXPECT_TRUE(colors(srow(5), scol(9), 29, 0, 15));
    // Asked for at row 20: lands on the box's last row.
    EXPECT_EQ(text(19, scol(36), 14), " Esc to Cancel");
    EXPECT_TRUE(colors(19, scol(36), 14, 14, 15));
    EXPECT_EQ(text(srow(11), scol(9), 15), "Choose a Port: ");
    EXPECT_TRUE(colors(srow(11), scol(9), 15, 14, 15));
    EXPECT_EQ(console::cursor_shape(), console::cursor_underline);
}

struct port_case {
    const char* name;
    std::vector<int> keys;
    // Given as an unsigned address and cast to int16 for the comparison, because lpt_data_port is
    // signed: 65535 here matches a stored -1.
    int port;                  // lpt_data_port afterwards
    std::vector<int> written;  // addresses that got the data register's 0
    const char* summary;       // the main menu's port summary afterwards
};

class lpt_port : public dialogs, public ::testing::WithParamInterface<port_case> {};

// The list of written addresses must match exactly. Esc at the first prompt still writes a 0 to
// the current port, while a cancelled custom entry must write nothing at all.
TEST_P(lpt_port, choice_sets_the_port_and_clears_its_data_register) {
    const auto& c = GetParam();
    for (int k : c.keys) keys({k});
    menu('l');
    EXPECT_EQ(lpt_data_port, static_cast<int16>(c.port));
    std::vector<int> written;
    for (const auto& w : pc.writes()) {
        EXPECT_EQ(w.value, 0);
        written.push_back(w.port);
    }
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(lpt_status_port, 889);  // the stored register addresses are not touched
    EXPECT_EQ(lpt_control_port, 890);
    redraw_menu();
    EXPECT_EQ(summary(int(std::string(c.summary).size())), c.summary);
}

// Builds the key codes for one number: the first key, the rest of the text, then Enter (13). For
// the port dialog the first key is the menu choice; for the time dialog it is already the number's
// first character.
std::vector<int> typed(int first, const std::string& s) {
    std::vector<int> k{first};
    for (char ch : s) k.push_back(static_cast<unsigned char>(ch));
    k.push_back(13);
    return k;
}

// A custom address is rounded to a whole number, halves to even (632.5 gives 632), and then only
// its low 16 bits are kept. So 70000 becomes 70000 - 65536 = 4464, and 999999999999999 becomes
// 32767 because its low 16 bits are 7FFF, not because it is clamped. The summary prints the signed
// value, so 53262 appears as -12274. Typing -99999 has the same effect as Esc.
INSTANTIATE_TEST_SUITE_P(
    cases, lpt_port,
    ::testing::Values(port_case{"lpt1", {'1'}, 888, {888}, "LPT1 IRQ7"},
                      port_case{"lpt2", {'2'}, 632, {632}, "LPT2 IRQ7"},
                      port_case{"lpt3", {'3'}, 956, {956}, "LPT3 IRQ7"},
                      port_case{"esc_still_writes", {27}, 888, {888}, "LPT1 IRQ7"},
                      port_case{"other_key_refused", {'5', ' '}, 888, {888}, "LPT1 IRQ7"},
                      port_case{"custom_rounded", typed('4', "889.4"), 889, {889}, "decimal 889 IRQ7"},
                      port_case{"custom_half_to_even", typed('4', "632.5"), 632, {632}, "LPT2 IRQ7"},
                      port_case{"custom_wraps", typed('4', "70000"), 4464, {4464}, "decimal 4464 IRQ7"},
                      port_case{"custom_negative", typed('4', "-1"), 65535, {65535}, "decimal -1 IRQ7"},
                      port_case{"custom_huge", typed('4', "999999999999999"), 32767, {32767}, "decimal 32767 "},
                      port_case{"custom_huge_negative", typed('4', "-12345678901234"), 53262, {53262},
                                "decimal -12274 "},
                      port_case{"custom_not_a_number", typed('4', "-.-"), 0, {0}, "decimal 0 "},
                      port_case{"custom_esc", {'4', '7', 27}, 888, {}, "LPT1 IRQ7"},
                      port_case{"custom_typed_cancel_value", typed('4', "-99999"), 888, {}, "LPT1 IRQ7"}),
    [](const ::testing::TestParamInfo<port_case>& i) { return std::string(i.param.name); });

// Only the refused key is queued, so the script ends while the message waits for its key. That
// freezes the screen with the prompt row already blanked and the cursor hidden.
TEST_F(dialogs, refused_port_key_hides_the_cursor_and_waits) {
    keys({'x'});
    EXPECT_THROW(menu('l'), harness::script_ended);  // waits for the key after the message
    EXPECT_EQ(text(srow(13), scol(3), int(nothing_done.size())), nothing_done);
    EXPECT_TRUE(colors(srow(13), scol(3), int(nothing_done.size()), 14, 15));
    EXPECT_EQ(text(srow(11), scol(9), 27), std::string(27, ' '));
    EXPECT_EQ(console::cursor_shape(), console::cursor_hidden);
    EXPECT_EQ(lpt_data_port, 888);
}

TEST_F(dialogs, custom_address_is_shown_where_the_entry_left_off) {
    // The window is 50 columns wide, so the first two digits of 889 take columns 49 and 50, and
    // the last one lands in column 1 of the next row.
    for (int k : typed('4', "889.4")) keys({k});
    menu('l');
    // The entry leaves the output position at window column 49 of row 11; the text wraps.
    EXPECT_EQ(text(srow(11), scol(49), 2) + text(srow(12), scol(1), 1), "889");
}

// The simulated encoder lines are visible at LPT1 only. Reading 0 after the switch, even when the
// lines change, shows that read_data follows the new address. Switching back must show the live
// lines although the dialog has just written a 0 there.
TEST_F(dialogs, new_port_is_read_at_once) {
    pc.lines = 0x2A;
    ASSERT_EQ(read_data(), 0x2A);  // the encoders hang on LPT1
    keys({'2'});
    menu('l');
    EXPECT_EQ(read_data(), 0);  // LPT2's data register, which the dialog cleared
    pc.lines = 0x15;
    EXPECT_EQ(read_data(), 0);
    keys({'1'});
    menu('l');
    EXPECT_EQ(read_data(), 0x15);
}

// --- IRQ Settings ---

struct irq_case {
    const char* name;
    std::vector<int> keys;
    // Hardware line n uses vector 8 + n and mask bit 1 << n: IRQ 5 gives 13 and 0x20, IRQ 7 gives
    // 15 and 0x80.
    int vector;
    int mask;
    bool refused;
};

class irq_settings : public dialogs, public ::testing::WithParamInterface<irq_case> {};

TEST_P(irq_settings, choice_sets_line_and_vector_and_reading_stays_off) {
    const auto& c = GetParam();
    // Every case starts with reading active on IRQ 7, so each one, Esc and a refused key included,
    // has to show that the dialog switched the hardware off.
    irq_on = 1;
    interrupt_reading_on();
    for (int k : c.keys) keys({k});
    menu('i');
    EXPECT_EQ(irq_vector, c.vector);
    EXPECT_EQ(irq_mask_bit, c.mask);
    EXPECT_EQ(irq_on, 1);  // the next readout switches it on again
    EXPECT_EQ(text(srow(13), scol(3), int(nothing_done.size())) == nothing_done, c.refused);
    // The line that was in use when the dialog opened is masked; the port interrupt is off.
    EXPECT_EQ(pc.control_register(888), 0);
    // The old line's bit is written out as 0x80 because irq_mask_bit may by now name IRQ 5.
    EXPECT_TRUE(pc.pic_mask() & 0x80);
}

INSTANTIATE_TEST_SUITE_P(cases, irq_settings,
                         ::testing::Values(irq_case{"irq5", {'5'}, 13, 0x20, false},
                                           irq_case{"irq7", {'7'}, 15, 0x80, false},
                                           irq_case{"esc", {27}, 15, 0x80, false},
                                           irq_case{"other_key", {'x', ' '}, 15, 0x80, true}),
                         [](const ::testing::TestParamInfo<irq_case>& i) { return std::string(i.param.name); });

TEST_F(dialogs, irq_dialog_shows_the_line_and_echoes_the_choice) {
    keys({'5'});
    menu('i');
    EXPECT_EQ(text(srow(5), scol(9), 25), "Interrupt is now set at: ");
    EXPECT_EQ(text(srow(5), scol(34), 5), "IRQ 7");
    EXPECT_EQ(text(srow(7), scol(9), 30), "Two IRQs are available 5 and 7");
    EXPECT_EQ(text(19, scol(36), 14), " Esc to Cancel");
    EXPECT_EQ(text(srow(10), scol(9), 26), "Choose which IRQ to use: 5");
    EXPECT_TRUE(colors(srow(10), scol(9), 26, 14, 15));
    // The summary belongs to the main screen, so the new line shows there only after a redraw.
    redraw_menu();
    EXPECT_EQ(summary(9), "LPT1 IRQ5");
    keys({27});
    menu('i');
    EXPECT_EQ(text(srow(5), scol(34), 5), "IRQ 5");
    irq_mask_bit = 0x40;  // from an edited encode.cfg: no line named
    keys({27});
    menu('i');
    EXPECT_EQ(text(srow(5), scol(34), 5), "     ");
}

// --- Time Display ---

TEST_F(dialogs, time_display_texts_and_current_value) {
    // A value other than the default 10 shows that the dialog prints the current setting and not a
    // fixed text.
    time_display = 37;
    // No key is queued, so the entry field stops the dialog at once, and the stored value must
    // still be 37 at the end.
    EXPECT_THROW(menu('t'), harness::script_ended);  // stopped while the entry waits
    EXPECT_EQ(text(srow(1), scol(3), 43), "Time display value is used when IRQ is off.");
    EXPECT_EQ(text(srow(6), scol(3), 43), "concentrate watching the port and counting.");
    EXPECT_EQ(text(srow(11), scol(3), 43), "without errors showing up.  Between 1 & 300");
    EXPECT_TRUE(colors(srow(11), scol(3), 43, 14, 15));
    EXPECT_EQ(text(srow(13), scol(7), 25), "Current time display is: ");
    EXPECT_TRUE(colors(srow(13), scol(7), 25, 0, 15));
    // The blank after the digits is part of the check: nothing may follow the number.
    EXPECT_EQ(text(srow(13), scol(33), 3), "37 ");
    EXPECT_TRUE(colors(srow(13), scol(33), 2, 4, 15));
    EXPECT_EQ(text(srow(15), scol(7), 29), "Enter new time display value:");
    EXPECT_TRUE(colors(srow(15), scol(37), 5, 4, 15));
    EXPECT_EQ(time_display, 37);
}

struct time_case {
    const char* name;
    std::vector<int> keys;
    int expected;
};

class time_display_entry : public dialogs, public ::testing::WithParamInterface<time_case> {};

TEST_P(time_display_entry, stores_any_number_but_the_cancel_value) {
    for (int k : GetParam().keys) keys({k});
    menu('t');
    EXPECT_EQ(time_display, GetParam().expected);
}

// The setting starts at 10. Entering 9999 cancels and leaves it there, as does Esc after a digit.
// The range of 1 to 300 in the dialog's text is advice only: 0, 301 and -5 are all stored as
// typed.
INSTANTIATE_TEST_SUITE_P(cases, time_display_entry,
                         ::testing::Values(time_case{"cancel_value", typed('9', "999"), 10},
                                           time_case{"zero", {'0', 13}, 0},
                                           time_case{"above_advice", typed('3', "01"), 301},
                                           time_case{"negative", typed('-', "5"), -5},
                                           time_case{"esc", {'2', 27}, 10}),
                         [](const ::testing::TestParamInfo<time_case>& i) { return std::string(i.param.name); });

// --- Zero All Encoders ---

class zero_all : public dialogs {
protected:
    // Gives each axis its own non-zero values, so a field that was cleared, skipped or mixed up
    // with another axis shows. For axis 1 the count is 3.5, the errors are 8 and the zero of mode
    // 3 is -4.
    void SetUp() override {
        dialogs::SetUp();
        display_mode = 3;  // Mode C
        for (int a = 0; a < axis_count; ++a) {
            encoder[a].count = 2.5L + a;
            backlash[a].position = 2.5L + a;
            channel[a].errors = 7 + a;
            channel[a].error_flag = 1;
            channel[a].laststate = 2;
            rotary[a].revolutions = static_cast<int16>(3 + a);
            for (int m = 1; m <= 4; ++m) mode_zero[m][a] = -m - a;
        }
    }
    // Used after a refusal or Esc. The restart flag must also still be 0, since a set flag would
    // reset the backlash history later even though the counts were kept.
    void expect_untouched() {
        for (int a = 0; a < axis_count; ++a) {
            EXPECT_EQ(encoder[a].count, 2.5L + a);
            EXPECT_EQ(channel[a].errors, 7 + a);
            EXPECT_EQ(restart_at_zero[a], 0);
            for (int m = 1; m <= 4; ++m) EXPECT_EQ(mode_zero[m][a], real80(-m - a));
        }
    }
};

TEST_F(zero_all, yes_clears_counts_errors_and_every_mode_zero) {
    keys({'y'});
    menu('z');
    EXPECT_EQ(text(srow(6), scol(4), 45), "Are you sure you want to rezero all encoders,");
    EXPECT_EQ(text(srow(8), scol(4), 41), "  including Master and Incremental modes?");
    EXPECT_TRUE(colors(srow(8), scol(4), 41, 0, 15));
    EXPECT_EQ(text(srow(10), scol(24), 3), "y/n");
    EXPECT_TRUE(colors(srow(10), scol(24), 3, 14, 15));
    for (int a = 0; a < axis_count; ++a) {
        EXPECT_EQ(encoder[a].count, 0.0L);
        EXPECT_EQ(channel[a].errors, 0);
        // The dialog only sets this flag; backlash position itself keeps its old value, as checked
        // below.
        EXPECT_EQ(restart_at_zero[a], 1);  // the backlash history restarts at zero
        for (int m = 1; m <= 4; ++m) EXPECT_EQ(mode_zero[m][a], 0.0L) << m << a;
        // Mode C now reads count - zero = 0 once the readout recomputes the position.
        EXPECT_EQ(encoder[a].count - mode_zero[display_mode][a], 0.0L);
        // Everything else keeps its value.
        EXPECT_EQ(backlash[a].position, 2.5L + a);
        EXPECT_EQ(channel[a].error_flag, 1);
        EXPECT_EQ(channel[a].laststate, 2);
        EXPECT_EQ(rotary[a].revolutions, 3 + a);
    }
    EXPECT_EQ(display_mode, 3);
    // Interrupts must be enabled again on return, and zeroing works on memory alone, so no port is
    // written.
    EXPECT_TRUE(platform::interrupts_enabled());
    EXPECT_TRUE(pc.writes().empty());
}

TEST_F(zero_all, readout_shows_zero_in_mode_c_and_master_mode_afterwards) {
    // Mode C shows the count less its own zero, 7 - 2 = 5. If only the count were cleared it would
    // show -2 afterwards, so this catches a mode zero that was left behind.
    encoder_X.count = 7;
    mode_zero[3][0] = 2;
    channel_X.errors = 4;
    draw_readout_frame();
    display_pass();
    ASSERT_EQ(text(axis_row[0], 16, 6), "5.0000");
    ASSERT_EQ(text(axis_row[0], 35, 2), "E4");
    keys({'y'});
    menu('z');
    // Mode 3 subtracts a stored zero and mode 0 is the Master mode; both must read zero. The
    // trailing blanks in the expected texts catch digits left over from the earlier, longer
    // values.
    for (int mode : {3, 0}) {
        display_mode = static_cast<int16>(mode);
        draw_readout_frame();
        display_pass();
        EXPECT_EQ(text(axis_row[0], 16, 7), "0.0000 ") << mode;
        EXPECT_EQ(text(axis_row[0], 35, 3), "E0 ") << mode;
    }
}

// Only a lower-case "y" confirms. The space is there to dismiss the message that follows the
// refusal.
TEST_F(zero_all, upper_case_y_is_refused) {
    keys({'Y', ' '});
    menu('z');
    EXPECT_EQ(text(srow(13), scol(3), int(nothing_done.size())), nothing_done);
    EXPECT_TRUE(colors(srow(13), scol(3), int(nothing_done.size()), 14, 15));
    expect_untouched();
}

TEST_F(zero_all, esc_changes_nothing_and_shows_nothing) {
    keys({27});
    menu('z');
    // These 13 columns would hold "Nothing done!"; Esc must leave without the message and without
    // waiting for another key.
    EXPECT_EQ(text(srow(13), scol(3), 13), std::string(13, ' '));
    expect_untouched();
}

}  // namespace
