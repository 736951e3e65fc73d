/*
 * Checks the 80-column main menu in two ways: by drawing it and reading back characters and
 * colours cell by cell, and by running the whole program on a script of keys. What the menu shows
 * comes from global settings, so tests that vary a setting assign it before they draw. The program
 * tests queue their keys before calling program_main(), because a run that wants a key when none
 * is left ends in script_ended.
 */
#include <algorithm>
#include <fstream>
#include <sstream>

#include "shell/config.h"
#include "shell/shell.h"
#include "support/harness.h"

namespace {

using harness::read_file;

using harness::dro_test;
using harness::script_ended;

class main_menu : public dro_test {
protected:
    void draw() {
        console::set_text_mode(80);
        draw_main_screen();
    }
};

TEST_F(main_menu, screen_texts_colours_and_frame) {
    draw();
    EXPECT_EQ(text(1, 19, 42), "DIGITAL READOUT  Quadrature encoder reader");
    // The arguments are row, first column, length, foreground and background. Together with the
    // next two checks this covers columns 2 to 79: 2 to 18, 19 to 60 and 61 to 79.
    EXPECT_TRUE(colors(1, 19, 42, 14, 4));
    EXPECT_TRUE(colors(1, 2, 17, 7, 4));
    EXPECT_TRUE(colors(1, 61, 19, 7, 4));
    EXPECT_EQ(cell(1, 1).bg, 9);
    EXPECT_EQ(cell(1, 80).bg, 9);
    EXPECT_EQ(text(24, 60, 11), "Esc to Quit");
    EXPECT_EQ(cell(24, 60).bg, 9);
    // Double-line frame in red on light blue, with a gap for "Esc to Quit".
    EXPECT_EQ(cell(24, 2).ch, 200);
    EXPECT_EQ(cell(24, 79).ch, 188);
    for (int row = 2; row <= 23; ++row) {
        EXPECT_EQ(cell(row, 2).ch, 186);
        EXPECT_EQ(cell(row, 79).ch, 186);
    }
    // The bottom edge runs from 3 to 58, then come a blank at 59, the eleven letters at 60 to 70,
    // a blank at 71, and the edge again from 72.
    for (int col = 3; col <= 58; ++col) EXPECT_EQ(cell(24, col).ch, 205);
    for (int col = 72; col <= 78; ++col) EXPECT_EQ(cell(24, col).ch, 205);
    EXPECT_EQ(cell(24, 59).ch, ' ');
    EXPECT_EQ(cell(24, 71).ch, ' ');
    EXPECT_TRUE(colors(24, 2, 1, 4, 9));
    EXPECT_TRUE(colors(12, 79, 1, 4, 9));
    // Menu box, shadow, items with red hot letters.
    EXPECT_TRUE(colors(5, 15, 1, cell(5, 15).fg, 7));
    // Background 7 at column 64 and 0 at 65 fix the right edge of the box, and row 20 lies just
    // below it. Row 4 at column 65 still has the screen's 9, so the shadow does not reach above
    // row 5.
    EXPECT_EQ(cell(19, 64).bg, 7);
    EXPECT_EQ(cell(20, 15).bg, 0);
    EXPECT_EQ(cell(20, 65).bg, 0);
    EXPECT_EQ(cell(5, 65).bg, 0);
    EXPECT_EQ(cell(4, 65).bg, 9);
    const char* items[] = {"Read Encoders", "Zero All Encoders", "LPT Port", "IRQ Settings",
                           "Time Display", "Help", "About"};
    for (int i = 0; i < 7; ++i) {
        // The seven items stand on every second row, from 6 to 18.
        const int row = 6 + 2 * i;
        EXPECT_EQ(text(row, 28, int(std::string(items[i]).size())), items[i]);
        EXPECT_TRUE(colors(row, 28, 1, 4, 7));
        EXPECT_TRUE(colors(row, 29, int(std::string(items[i]).size()) - 1, 0, 7));
    }
    EXPECT_EQ(text(19, 55, 7), "IRQ OFF");
    // The label starts at column 55, so the "O" after "IRQ " is at 55 + 4 = 59.
    EXPECT_TRUE(colors(19, 59, 1, 4, 7));
    EXPECT_TRUE(colors(19, 55, 4, 0, 7));
    EXPECT_EQ(text(4, 62, 9), "LPT1 IRQ7");
    EXPECT_EQ(cell(4, 62).bg, 9);
}

struct summary_case {
    int port;
    int mask;
    const char* text;
};

class main_menu_summary : public main_menu, public ::testing::WithParamInterface<summary_case> {};

TEST_P(main_menu_summary, names_the_port_and_line) {
    lpt_data_port = static_cast<int16>(GetParam().port);
    irq_mask_bit = static_cast<int16>(GetParam().mask);
    draw();
    const std::string expected = GetParam().text;
    // One cell more than the text is read and must be blank: "LPT1 IRQ7" has nine letters, so ten
    // cells are compared and a further digit would fail.
    EXPECT_EQ(text(4, 62, int(expected.size()) + 1), expected + " ");
}

// The three known ports give LPT1 to LPT3, and 889 falls back to its decimal number. The line
// number is the position of the mask's bit: 0x80 is bit 7 and 0x20 is bit 5, while 0x40 adds no
// IRQ text.
INSTANTIATE_TEST_SUITE_P(cases, main_menu_summary,
                         ::testing::Values(summary_case{888, 0x80, "LPT1 IRQ7"}, summary_case{632, 0x20, "LPT2 IRQ5"},
                                           summary_case{956, 0x80, "LPT3 IRQ7"},
                                           summary_case{889, 0x80, "decimal 889 IRQ7"},
                                           summary_case{888, 0x40, "LPT1"}),
                         [](const ::testing::TestParamInfo<summary_case>& i) {
                             // Test names must be unique, and port 888 occurs twice, so the mask
                             // is part of the name: 888_128 and 888_64.
                             return std::to_string(i.param.port) + "_" + std::to_string(i.param.mask);
                         });

TEST_F(main_menu, irq_label_follows_the_setting) {
    irq_on = 1;
    draw();
    // "ON" is padded to the width of "OFF", so no letter of the longer label can remain.
    EXPECT_EQ(text(19, 55, 7), "IRQ ON ");
    irq_on = 2;  // only an edited file brings this: no label
    draw();
    EXPECT_EQ(text(19, 55, 7), "    O  ");  // the hot letter stays
}

TEST_F(main_menu, upper_case_letters_other_than_a_and_o_do_nothing) {
    for (int key : {int('R'), int('Z'), int('L'), int('I'), int('T'), int('H'), int('Q'), int('X'), int('!'), 200}) {
        EXPECT_TRUE(main_menu_key(key)) << key;
        EXPECT_FALSE(console::key_ready());
    }
    EXPECT_EQ(irq_on, 0);
}

TEST_F(main_menu, exit_confirmation_box_and_answers) {
    draw();
    keys({'Y'});
    EXPECT_FALSE(exit_confirmation());
    // These 44 cells end at column 61, one past the box, whose 43 columns are 18 to 60. Column 61
    // already belongs to the shadow, hence its background of 0 below.
    EXPECT_EQ(text(12, 18, 44), "     Are you sure you want to exit? y/n     ");
    EXPECT_TRUE(colors(11, 18, 43, 14, 4));
    EXPECT_TRUE(colors(13, 18, 43, 14, 4));
    EXPECT_EQ(cell(14, 18).bg, 0);
    EXPECT_EQ(cell(14, 61).bg, 0);
    EXPECT_EQ(cell(12, 61).bg, 0);
    EXPECT_EQ(console::cursor_shape(), console::cursor_hidden);
    keys({'y'});
    EXPECT_TRUE(exit_confirmation());
    keys({'n'});
    EXPECT_FALSE(exit_confirmation());
}

TEST_F(main_menu, a_run_without_encode_cfg_shows_the_message_first_and_saves_defaults) {
    // The key that dismisses the message, then "q" and "Y" (refused), then Esc and "y".
    keys({' ', 'q', 'Y', 27, 'y'});
    EXPECT_EQ(program_main(), 0);
    EXPECT_EQ(plain.output.find("\nENCODE.CFG file does not exist in current directory."), 0u);
    EXPECT_EQ(plain.key_waits, 1);
    EXPECT_TRUE(console::mode_restored());
    const std::string saved = read_file("encode.cfg");
    EXPECT_EQ(saved, configuration_text());
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 44);
    EXPECT_EQ(saved.substr(0, 7), "888\n10\n");
    // Start-up wrote 0 to the data register, then 0x20 to the control register.
    const auto w = pc.writes();
    // An assertion that stops the test is needed here, since w[0] and w[1] are read next. Later
    // writes are allowed.
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0].port, 888);
    EXPECT_EQ(w[0].value, 0);
    EXPECT_EQ(w[1].port, 890);
    EXPECT_EQ(w[1].value, 0x20);
}

TEST_F(main_menu, the_menu_is_drawn_only_after_the_message_is_dismissed) {
    // No key at all: the run stops at the message, before any screen.
    EXPECT_THROW(program_main(), script_ended);
    EXPECT_EQ(plain.key_waits, 1);
    EXPECT_NE(text(1, 19, 15), "DIGITAL READOUT");
}

TEST_F(main_menu, a_function_key_gives_two_cycles) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program reads it. With the file there, no key is spent on a message.
    std::ofstream("encode.cfg") << configuration_text();
    // F1 at the menu is 0 then 59: neither acts. Then Esc, "y".
    keys({0, 59, 27, 'y'});
    EXPECT_EQ(program_main(), 0);
    EXPECT_TRUE(plain.output.empty());
}

TEST_F(main_menu, readout_loop_returns_on_esc) {
    std::ofstream("encode.cfg") << configuration_text();
    // Esc leaves only the readout opened by "r"; "q" and "y" then end the program from the menu.
    keys({'r', 'k', 27, 'q', 'y'});
    EXPECT_EQ(program_main(), 0);
}

}  // namespace
