/*
 * Drives the settings screen of one axis with scripted keys and checks the axis' globals and the
 * 40-column text between key presses. Keys queued in advance are used first; when the screen waits
 * and none is left, staged_waiter runs the next stage, which can inspect the state, alter it and
 * queue more keys. The stages sit in one queue shared by the tests, so the fixture empties it
 * before and after each of them. The last keys of a script must include the Esc that makes
 * master_settings return, otherwise the run ends in script_ended.
 */
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/reset.h"
#include "setup/entry.h"
#include "setup/master.h"
#include "support/golden.h"
#include "support/harness.h"

namespace {

using harness::dro_test;
using namespace console;

// A text in the 17 yellow cells of a value, blanks after it.
std::string field(std::string text) {
    // Padding to the full width makes a comparison fail when digits of an older, longer value
    // remain: "5" has to be followed by 16 blanks.
    text.resize(17, ' ');
    return text;
}

// Stages run whenever the screen waits for a key and none is left: each may look at the
// screen and the state, change the state (as the interrupt handler would) and queue keys.
std::deque<std::function<void()>> stages;

void staged_waiter() {
    if (stages.empty()) throw harness::script_ended();
    // The stage leaves the queue before it runs, so it runs once and the queue is empty after the
    // last one, which run() relies on.
    auto next = std::move(stages.front());
    stages.pop_front();
    next();
    // A stage that queued no key would leave the screen waiting for ever, so the run is ended
    // here.
    if (!key_ready()) throw harness::script_ended();
}

class master : public dro_test {
protected:
    void SetUp() override {
        dro_test::SetUp();
        stages.clear();
        set_key_waiter(staged_waiter);
        set_text_mode(40);
    }
    void TearDown() override {
        stages.clear();
        dro_test::TearDown();
    }
    void then(std::function<void()> f) { stages.push_back(std::move(f)); }
    // Runs the screen for an axis; the script must end with Esc.
    void run(char axis = 'x') {
        master_settings(axis);
        // A stage that never ran also never made its checks, and without this line the test would
        // pass all the same.
        EXPECT_TRUE(stages.empty()) << "the screen returned before every stage ran";
    }
    // The Y axis' screen with a value in every field, then Esc.
    void show_y_screen() {
        unit_Y = 0.0254L;
        backlash_Y.distance = 0.00001L;
        backlash_Y.position = -3.5L;
        channel_Y.count_dir = 1;
        backlash_Y.tension = 1;
        channel_Y.show_errors = 0;
        channel_Y.places = 6;
        backlash_Y.on = 1;
        unit_X = 7;  // another axis' values stay off this screen
        // Esc is queued before the call because master_settings returns only once it has read it.
        type("\x1b");
        run('y');
    }
    // Holds the text alone, one line per row. Two equal results say nothing about colours; those
    // are compared by the golden screen.
    static std::string screen() {
        std::string s;
        for (int r = 1; r <= rows; ++r) s += row_text(r) + "\n";
        return s;
    }
};

TEST_F(master, screen_cell_for_cell) {
    show_y_screen();
    // Every cell, its text and colours: the title, the labels with their keys in red, the
    // Y axis' values in yellow and the legend.
    EXPECT_TRUE(harness::matches_golden("master_settings_y"));
}

TEST_F(master, a_golden_screen_shows_the_rows_that_differ) {
    // The skip has to come before matches_golden, so that the altered screen is not handed over
    // while golden screens are being rewritten.
    if (const char* u = std::getenv("DRO_UPDATE_GOLDEN"); u && std::string(u) == "1")
        GTEST_SKIP() << "rewriting the golden screens: this screen is altered on purpose";
    show_y_screen();
    // The value starts at column 24, and the new text has the same nine characters as "-3.500000",
    // so just the last digit differs.
    set_text_position(8, 24);
    out_text("-3.500001");  // one digit in the text
    set_text_color(red);
    // The switch's text takes columns 24 and 25, so column 26 is blank already and nothing but its
    // foreground changes. The report must therefore name row 12 under foreground and not under
    // text or background.
    set_text_position(12, 26);
    out_text(" ");  // one colour: a blank keeps the text as it was
    const auto result = harness::matches_golden("master_settings_y");
    ASSERT_FALSE(result);
    const std::string m = result.message();
    EXPECT_NE(m.find("text row 8\n  expected |    Current Value      -3.500000        |\n"
                     "  actual   |    Current Value      -3.500001        |"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("foreground row 12\n"), std::string::npos) << m;
    EXPECT_EQ(m.find("text row 12"), std::string::npos) << m;
    EXPECT_EQ(m.find("background row"), std::string::npos) << m;
}

TEST_F(master, texts_for_out_of_range_switches) {
    channel_X.count_dir = 2;
    backlash_X.on = 2;
    backlash_X.tension = 2;
    channel_X.show_errors = 2;
    type("\x1b");
    run();
    EXPECT_EQ(text(4, 24, 1), " ");
    // The opening screen writes "OFF" in capitals, while the "b" key writes "Off", as the switches
    // test expects.
    EXPECT_EQ(text(12, 24, 3), "OFF");
    EXPECT_EQ(text(16, 24, 5), "Left ");
    EXPECT_EQ(text(18, 24, 13), "Not Displayed");
}

TEST_F(master, a_number_too_long_for_its_field_stays_in_it) {
    type("\x1b");
    run();
    const std::string normal = screen();
    // The field has 17 cells. The unit has 14 decimals, so 12.5 takes exactly 17 characters, but
    // 1234.5 would take 19 and changes to exponent form. The position has 6 decimals: -123456789.5
    // takes 17 including its sign, while 12345678901.5 would take 18. The exponent forms are cut
    // to 17 characters as well, so a longer exponent or a sign costs decimals.
    struct {
        const char* name;
        real80 unit, position;
        const char *unit_text, *position_text;
    } const cases[] = {
        {"a unit of 1e300", 1e300L, 0, "1.0000000000e+300", "0.000000"},
        {"a position far out", 0.001L, -1e300L, "0.00100000000000", "-1.000000000e+300"},
        {"both just too long", 1234.5L, 12345678901.5L, "1.23450000000e+03", "1.23456789015e+10"},
        {"both just fitting", 12.5L, -123456789.5L, "12.50000000000000", "-123456789.500000"},
    };
    for (const auto& c : cases) {
        // Each case starts from the defaults, so the unit and position of the case before cannot
        // show up in the comparison of the other rows.
        reset_program_state();
        set_text_mode(40);
        unit_X = c.unit;
        backlash_X.position = c.position;
        type("\x1b");
        run();
        EXPECT_EQ(text(10, 24, 17), field(c.unit_text)) << c.name;
        EXPECT_EQ(text(8, 24, 17), field(c.position_text)) << c.name;
        // Every other cell is as with the usual values.
        const std::string now = screen();
        std::istringstream a(normal), b(now);
        std::string line_a, line_b;
        // Rows count from 1 as on the screen; 8 and 10 are the two fields under test and have been
        // checked above.
        for (int r = 1; std::getline(a, line_a) && std::getline(b, line_b); ++r)
            if (r != 8 && r != 10) {
                EXPECT_EQ(line_b, line_a) << c.name << ", row " << r;
            }
    }
}

// The "r" key alternates between zeroing and undoing. Zeroing saves count, position and errors
// before clearing them, and the next press puts them back.
TEST_F(master, zero_undo_zero_undo) {
    encoder_X.count = 5;
    backlash_X.position = 5;
    channel_X.errors = 7;
    // This key is handled before the first stage runs, so that stage already sees the zeroed axis.
    type("r");
    then([this] {
        EXPECT_EQ(encoder_X.count, 0);
        EXPECT_EQ(backlash_X.position, 0);
        EXPECT_EQ(channel_X.errors, 0);
        EXPECT_EQ(restart_at_zero_X, 1);
        EXPECT_EQ(text(6, 24, 12), "Now Zero    ");
        EXPECT_EQ(text(8, 24, 17), field("0"));
        EXPECT_EQ(backlash_X.tension, 0);  // position equals count: no flip
        encoder_X.count = 0.5L;             // counted meanwhile: lost by the undo
        type("r");
    });
    then([this] {
        EXPECT_EQ(encoder_X.count, 5);
        EXPECT_EQ(backlash_X.position, 5);  // back with the count
        EXPECT_EQ(channel_X.errors, 7);
        EXPECT_EQ(restart_at_zero_X, 0);
        EXPECT_EQ(text(6, 24, 12), "Zero Undone ");
        // After "r" the value is written in its shortest form, here "5", whereas the opening
        // screen shows six decimals, as in "6.000000".
        EXPECT_EQ(text(8, 24, 17), field("5"));
        encoder_X.count = 8.25L;
        channel_X.errors = 2;
        type("r");
    });
    then([this] {
        EXPECT_EQ(encoder_X.count, 0);
        EXPECT_EQ(text(6, 24, 12), "Now Zero    ");
        type("r");
    });
    then([this] {
        EXPECT_EQ(encoder_X.count, 8.25L);  // the second zero saved the count it found
        EXPECT_EQ(channel_X.errors, 2);
        EXPECT_EQ(text(8, 24, 5), "8.25 ");
        type("\x1b");
    });
    run();
}

TEST_F(master, zero_flips_the_tension_only_when_count_and_position_differ_by_more_than_a_quarter_lash) {
    // A quarter of a distance of 1 is 0.25, and 1.25 differs from 1 by exactly that, which is not
    // more, so the tension stays. 1.5 and 0.5 both differ by 0.5 and flip it, so the direction of
    // the difference does not matter. A negative distance flips it too when the values differ by
    // 2.
    const struct {
        real80 count, position, distance;
        int16 tension_after;
    } cases[] = {{1, 1, 0.01L, 0}, {1.25L, 1, 1, 0}, {1.5L, 1, 1, 1}, {0.5L, 1, 1, 1}, {3, 1, -1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.count));
        reset_program_state();
        encoder_X.count = c.count;
        backlash_X.position = c.position;
        backlash_X.distance = c.distance;
        type("r\x1b");
        run();
        EXPECT_EQ(backlash_X.tension, c.tension_after);
        EXPECT_EQ(text(16, 24, 5), c.tension_after == 1 ? "Right" : "Left ");
    }
}

TEST_F(master, undo_restores_the_tension_of_the_opening) {
    // The other axis gets a tension of its own, to show that the undo on the X screen leaves it
    // alone.
    backlash_Y.tension = 1;
    type("trtt");  // tension 1, zero without a flip, tension 0, tension 1
    then([this] {
        EXPECT_EQ(backlash_X.tension, 1);
        backlash_Y.tension = 0;
        type("r");
    });
    then([this] {
        EXPECT_EQ(backlash_X.tension, 0);  // as at opening, not 1 as before the zero
        EXPECT_EQ(text(16, 24, 5), "Left ");
        EXPECT_EQ(backlash_Y.tension, 0);  // only the shown axis is restored
        backlash_X.tension = 1;
        // A second zero and undo replaces the 1 set just above by 0 again, so the tension kept
        // from the opening serves for the whole stay on the screen.
        type("rr");
    });
    then([this] {
        EXPECT_EQ(backlash_X.tension, 0);
        EXPECT_EQ(text(16, 24, 5), "Left ");
        type("\x1b");
    });
    run();
}

TEST_F(master, conversion_box_redraws_the_screen_and_keeps_the_zero_to_undo) {
    encoder_X.count = 4;
    backlash_X.position = 4;
    type("r");
    // A function key arrives as two codes, 0 and then its own.
    keys({0, key_f2});
    then([this] {
        // The conversion box is open over the screen: close it.
        EXPECT_EQ(text(5, 10, 20).find("Conversion setup"), 2u);
        // This Esc closes just the box. The settings screen goes on, redraws itself and needs an
        // Esc of its own at the end.
        type("\x1b");
    });
    then([this] {
        EXPECT_EQ(text(1, 14, 13), "X Master Mode");
        EXPECT_EQ(text(6, 24, 12), std::string(12, ' '));  // a fresh screen
        set_text_position(1, 1);
        out_text("junk junk junk junk");
        // "<" has code 60, the same as the second code of F2, so it opens the box as well and the
        // Esc behind it closes that box. The redraw must wipe the junk from row 1.
        type("<\x1b");
    });
    then([this] {
        EXPECT_EQ(text(1, 1, 26), "             X Master Mode");
        EXPECT_EQ(text(8, 24, 9), "0.000000 ");
        EXPECT_EQ(encoder_X.count, 0);
        // The redraws removed the "Now Zero" text but not the saved count, so this press is an
        // undo and brings back 4.
        type("r");
    });
    then([this] {
        EXPECT_EQ(encoder_X.count, 4);
        EXPECT_EQ(text(6, 24, 11), "Zero Undone");
        type("\x1b");
    });
    run();
}

TEST_F(master, count_direction_twice_gives_everything_back_but_the_reversal_flag) {
    encoder_X.count = 5;
    backlash_X.position = -1.234567L;
    // The three states show the exchange of the two phase bits: 0 stays as it is, 1 (binary 01)
    // becomes 2 (binary 10), and 2 becomes 1.
    channel_X.laststate = 0;
    channel_X.laststate2 = 1;
    channel_X.laststate3 = 2;
    type("c");
    then([this] {
        EXPECT_EQ(channel_X.count_dir, 1);
        EXPECT_EQ(text(4, 24, 1), "+");
        EXPECT_EQ(encoder_X.count, -5);
        EXPECT_EQ(backlash_X.position, 1.234567L);
        EXPECT_EQ(backlash_X.reversed, 1);
        // The history's phase bits are exchanged, as the readers now exchange them.
        EXPECT_EQ(channel_X.laststate, 0);
        EXPECT_EQ(channel_X.laststate2, 2);
        EXPECT_EQ(channel_X.laststate3, 1);
        EXPECT_EQ(backlash_X.tension, 1);
        EXPECT_EQ(text(16, 24, 5), "Right");
        EXPECT_EQ(text(8, 24, 17), field("1.234567"));  // no digit of "-1.234567" left
        // Cleared here so that the second "c" has to set it again. A flag that merely toggled with
        // each press would pass too, but one left alone by the second press would not.
        backlash_X.reversed = 0;
        type("c");
    });
    then([this] {
        EXPECT_EQ(channel_X.count_dir, 0);
        EXPECT_EQ(text(4, 24, 1), "-");
        EXPECT_EQ(encoder_X.count, 5);
        EXPECT_EQ(backlash_X.position, -1.234567L);
        EXPECT_EQ(backlash_X.reversed, 1);
        EXPECT_EQ(channel_X.laststate, 0);
        EXPECT_EQ(channel_X.laststate2, 1);
        EXPECT_EQ(channel_X.laststate3, 2);
        EXPECT_EQ(backlash_X.tension, 0);
        EXPECT_EQ(text(8, 24, 9), "-1.234567");
        type("\x1b");
    });
    run();
}

TEST_F(master, places_step_up_and_wrap_and_leave_out_of_range_values) {
    // Places run from 0 to 6 and then start again at 0. Values outside that range, such as 9 and
    // -1, are shown and kept as they are.
    const struct {
        int16 before, after;
        const char* shown;
    } cases[] = {{0, 1, "1"}, {5, 6, "6"}, {6, 0, "0"}, {9, 9, "9"}, {-1, -1, "-1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        reset_program_state();
        channel_X.places = c.before;
        type("s\x1b");
        run();
        EXPECT_EQ(channel_X.places, c.after);
        EXPECT_EQ(text(20, 35, std::string(c.shown).size()), c.shown);
    }
}

TEST_F(master, switches_flip_with_their_rule_and_show_their_text) {
    // The rule in this table is that 0 becomes 1 and any other value listed becomes 0, so an
    // out-of-range 2, 3, 5 or -1 is brought back into range by one press.
    const struct {
        int key;
        // Points straight at the global that the key changes, so one loop can set and check a
        // different variable in each row.
        int16* field;
        int16 before, after;
        int row;
        const char* shown;
    } cases[] = {
        {'p', &channel_X.show_errors, 1, 0, 18, "Not Displayed"},
        {'p', &channel_X.show_errors, 0, 1, 18, "Displayed    "},
        {'p', &channel_X.show_errors, 2, 0, 18, "Not Displayed"},
        {'b', &backlash_X.on, 0, 1, 12, "On "},
        {'b', &backlash_X.on, 1, 0, 12, "Off"},
        {'b', &backlash_X.on, 3, 0, 12, "Off"},
        {'t', &backlash_X.tension, 0, 1, 16, "Right"},
        {'t', &backlash_X.tension, 1, 0, 16, "Left "},
        {'t', &backlash_X.tension, -1, 0, 16, "Left "},
        {key_ctrl_d, &debug_backlash, 0, 1, 0, nullptr},
        {key_ctrl_d, &debug_backlash, 1, 0, 0, nullptr},
        {key_ctrl_d, &debug_backlash, 5, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.key)) + " from " + std::to_string(c.before));
        reset_program_state();
        // A count other than 0 shows that switching the error display does not clear the errors.
        channel_X.errors = 3;
        *c.field = c.before;
        keys({c.key});
        std::string before;
        // The stage refers to locals of this pass of the loop, so it must run before the pass
        // ends. It does, because the Esc that ends the screen comes from the stage itself.
        then([&] {
            before = screen();
            type("\x1b");
        });
        set_key_waiter(staged_waiter);
        master_settings('x');
        EXPECT_EQ(*c.field, c.after);
        EXPECT_EQ(channel_X.errors, 3);
        if (c.shown) EXPECT_EQ(text(c.row, 24, std::string(c.shown).size()), c.shown);
        else EXPECT_EQ(screen(), before);  // Ctrl+D changes nothing on screen
    }
}

TEST_F(master, upper_case_and_other_keys_change_nothing) {
    encoder_X.count = 3;
    backlash_X.position = 3;
    std::string before;
    // The picture is taken once the screen is drawn and waiting. The keys queued after it are all
    // used up before the next stage compares.
    then([&] {
        before = screen();
        type("CSPUBTRVLX>;");
        keys({0, key_f1, 0, key_up, key_enter, key_backspace});
    });
    then([&] {
        EXPECT_EQ(screen(), before);
        type("\x1b");
    });
    run();
    EXPECT_EQ(encoder_X.count, 3);
    EXPECT_EQ(channel_X.count_dir, 0);
    EXPECT_EQ(channel_X.places, 4);
    EXPECT_EQ(channel_X.show_errors, 1);
    EXPECT_EQ(unit_X, 0.001L);
    EXPECT_EQ(backlash_X.on, 0);
    EXPECT_EQ(backlash_X.tension, 0);
    EXPECT_EQ(backlash_X.distance, 0.01L);
    EXPECT_EQ(restart_at_zero_X, 0);
    EXPECT_EQ(restart_at_count_X, 0);
}

TEST_F(master, typed_values_are_stored_and_shown) {
    encoder_X.count = 2;
    type("r");  // a "Now Zero" for the current value to remove
    type("u");
    then([this] {
        // All three prompts end at column 24, whatever their length: this one starts at 5 with 20
        // characters, the next at 1 with 24 and the last at 6 with 19.
        EXPECT_EQ(text(22, 5, 20), "Enter counting unit ");
        EXPECT_EQ(cursor_shape(), cursor_underline);
        // The prompt reads up to the Enter, and the "v" behind it goes to the settings screen,
        // which opens the next prompt, where the following stage runs.
        type("0.0254\r");
        type("v");
    });
    then([this] {
        EXPECT_EQ(text(22, 1, 24), "Change current value to ");
        type("-12.5\r");
        type("l");
    });
    then([this] {
        EXPECT_EQ(text(22, 6, 19), "Amount of backlash ");
        EXPECT_EQ(text(6, 24, 17), std::string(17, ' '));  // "Now Zero" removed by the new value
        EXPECT_EQ(text(8, 24, 17), field("-12.500000"));
        type("0.002\r");
        type("r");
    });
    then([this] {
        // A new value leaves the zero/undo state: this "r" undoes the first zero.
        EXPECT_EQ(encoder_X.count, 2);
        EXPECT_EQ(text(6, 24, 11), "Zero Undone");
        type("\x1b");
    });
    master_settings('x');
    EXPECT_EQ(unit_X, 0.0254L);
    EXPECT_EQ(text(10, 24, 17), "0.02540000000000 ");
    EXPECT_EQ(backlash_X.distance, 0.002L);
    EXPECT_EQ(text(14, 24, 17), field("0.002000"));
    // The undo does not take back this flag, which was set by typing a current value.
    EXPECT_EQ(restart_at_count_X, 1);
    EXPECT_EQ(backlash_X.position, 0);  // the undo gives back the position of before the zero
    EXPECT_EQ(text(22, 1, 40), std::string(40, ' '));
    EXPECT_EQ(cursor_shape(), cursor_hidden);
}

TEST_F(master, cancelled_or_typed_cancel_value_changes_nothing_at_every_prompt) {
    // -99999 is the value that stands for a cancelled entry, so typing it acts like Esc and it
    // cannot be stored. The second entry gives up after two digits.
    for (const char* entry : {"-99999\r", "12\x1b"}) {
        for (char key : {'u', 'v', 'l'}) {
            SCOPED_TRACE(std::string(1, key) + " with " + entry);
            reset_program_state();
            encoder_X.count = 6;
            backlash_X.position = 6;
            keys({key});
            type(entry);
            // An Esc inside the entry closes the prompt alone, so the screen needs this one to
            // return.
            type("\x1b");
            master_settings('x');
            EXPECT_EQ(unit_X, 0.001L);
            EXPECT_EQ(encoder_X.count, 6);
            EXPECT_EQ(backlash_X.position, 6);
            EXPECT_EQ(restart_at_count_X, 0);
            EXPECT_EQ(backlash_X.distance, 0.01L);
            EXPECT_EQ(text(8, 24, 9), "6.000000 ");
            EXPECT_EQ(text(10, 24, 17), "0.00100000000000 ");
            EXPECT_EQ(text(14, 24, 5), "0.01 ");
        }
    }
}

// After an undo the screen shows, negates and tests the next zero against the restored value.
TEST_F(master, after_zero_and_undo_everything_follows_the_restored_value) {
    // The distance stays at its default of 0.01, so a difference above 0.0025 between count and
    // position is enough for a zero to flip the tension.
    backlash_X.on = 1;
    backlash_X.tension = 0;
    type("v");
    type("2.5\r");
    type("rr");
    then([this] {
        EXPECT_EQ(text(6, 24, 11), "Zero Undone");
        EXPECT_EQ(encoder_X.count, 2.5L);
        EXPECT_EQ(backlash_X.position, 2.5L);
        type("c");
    });
    then([this] {
        EXPECT_EQ(text(8, 24, 17), field("-2.500000"));
        EXPECT_EQ(encoder_X.count, -2.5L);
        EXPECT_EQ(backlash_X.tension, 1);  // c flips it
        // Count and position are both -2.5 here. Had the position kept its old 2.5, the difference
        // of 5 would flip the tension back to 0.
        type("r");
    });
    then([this] {
        EXPECT_EQ(backlash_X.tension, 1) << "nothing moved: the zero must not flip the tension";
        EXPECT_EQ(text(16, 24, 5), "Right");
        type("\x1b");
    });
    run();
}

TEST_F(master, a_zero_that_a_reversal_negated_shows_without_a_minus_sign) {
    type("c");
    then([this] {
        // Negating a floating-point 0 gives -0, which compares equal to 0, so the sign bit has to
        // be looked at directly.
        EXPECT_TRUE(std::signbit(backlash_X.position));
        EXPECT_EQ(text(8, 24, 17), field("0.000000"));
        // The first "r" zeroes and the second restores the saved -0, which must again appear
        // without its sign.
        type("rr");
    });
    then([this] {
        EXPECT_EQ(text(8, 24, 17), field("0"));  // the undo's restored -0
        type("\x1b");
    });
    run();
}

}  // namespace
