/*
 * Drives the settings box of one axis with a queued list of keys, then checks the cells it drew
 * and the global readout state it left behind. Each test sets globals such as the encoder count,
 * the backlash position and the zeros, and lets run open the box and play the keys. The reading
 * shown is the backlash position minus mode_zero[mode][axis], with X, Y and Z as axes 0, 1 and 2,
 * so most checks follow from that one subtraction. The key list must close the box itself, since a
 * list that runs out while a key is awaited throws script_ended.
 */
#include <cmath>
#include <string>
#include <vector>

#include "rotary/modes.h"
#include "support/harness.h"

namespace {

using harness::dro_test;
using harness::script_ended;

// Both are int so that they can stand beside character literals in the initializer_list<int> that
// run takes.
constexpr int esc = console::key_esc;
constexpr int cr = console::key_enter;

using harness::same_screen;
using harness::screen_image;
using harness::snapshot;

class mode_screen : public dro_test {
protected:
    // The base set-up runs first, so the text mode and display_mode chosen here are what the test
    // body starts from. Forty columns leave room to look at cells beyond the box's right edge at
    // column 35.
    void SetUp() override {
        dro_test::SetUp();
        console::set_text_mode(40);
        display_mode = 1;
    }
    // The keys are queued before the call because mode_settings returns only after it has read
    // them. A key left over means the box closed earlier than the test meant it to.
    void run(char axis, std::initializer_list<int> codes) {
        keys(codes);
        mode_settings(axis);
        EXPECT_FALSE(console::key_ready()) << "keys left over";
    }
    // Positions inside the box (rows 5 to 20, columns 5 to 35 of the screen).
    static std::string box(int row, int col, int len) { return text(row + 4, col + 4, len); }
    // Uses the same shift as box: row 1, column 1 of the box is screen cell (5, 5), and box row 16
    // is screen row 20.
    static ::testing::AssertionResult box_colors(int row, int col, int len, int fg, int bg) {
        return colors(row + 4, col + 4, len, fg, bg);
    }
    // Linear axis X at a position, backlash off: the count is the master position.
    static void at_position(long double p) {
        // Zeroing moves the position onto the count, as the tension cases below show. Setting the
        // two alike keeps that jump out of tests that are about the zeros.
        encoder_X.count = p;
        backlash_X.position = p;
    }
};

struct title_case {
    char axis;
    int mode;
    const char* title;
};

// GoogleTest finds this by argument lookup and prints the title for a failing case instead of the
// raw bytes of the struct.
void PrintTo(const title_case& c, std::ostream* os) { *os << c.title; }

class mode_titles : public mode_screen, public ::testing::WithParamInterface<title_case> {};

TEST_P(mode_titles, box_cell_for_cell) {
    display_mode = static_cast<int16>(GetParam().mode);
    // Colour 3 differs from the box's 7 and the title bar's 1, so a cell painted by mistake
    // outside the box shows up in the loop at the end.
    console::set_bk_color(3);
    run(GetParam().axis, {esc});
    // Seven blanks, a title of 17 characters and seven blanks fill the whole box width of 31.
    EXPECT_EQ(box(1, 1, 31), std::string("       ") + GetParam().title + "       ");
    EXPECT_TRUE(box_colors(1, 1, 31, 15, 1));
    EXPECT_EQ(box(5, 1, 16), "   Reset to Zero");
    EXPECT_EQ(box(7, 1, 16), "   Current Value");
    EXPECT_EQ(box(9, 1, 16), "   Count up/down");
    // The letter in colour 4 is the key to press: R at column 4 here, V at column 12 of row 7 and
    // C at column 4 of row 9.
    EXPECT_TRUE(box_colors(5, 1, 3, 0, 7));
    EXPECT_TRUE(box_colors(5, 4, 1, 4, 7));
    EXPECT_TRUE(box_colors(5, 5, 12, 0, 7));
    EXPECT_TRUE(box_colors(7, 12, 1, 4, 7));
    EXPECT_TRUE(box_colors(7, 13, 4, 0, 7));
    EXPECT_TRUE(box_colors(9, 4, 1, 4, 7));
    EXPECT_EQ(box(16, 1, 31), "                          Esc  ");
    EXPECT_TRUE(box_colors(16, 27, 3, 0, 7));
    for (int row : {5, 7, 9}) EXPECT_TRUE(box_colors(row, 18, 13, 14, 7)) << row;
    EXPECT_EQ(box(7, 18, 13), " 0.000000    ");
    // A count_dir of 0 shows as a minus sign and 1 as a plus.
    EXPECT_EQ(box(9, 18, 13), " -           ");
    EXPECT_EQ(box(5, 18, 13), std::string(13, ' '));
    // Grey box, the rest of the screen cleared in the colour it had.
    EXPECT_EQ(cell(20, 35).bg, 7);
    EXPECT_EQ(cell(5, 5).bg, 1);
    // The first four cells touch the box from above, below, left and right; the last two are
    // opposite corners of the screen.
    for (auto [row, col] : {std::pair{4, 5}, {21, 5}, {5, 4}, {5, 36}, {1, 1}, {25, 40}}) {
        EXPECT_EQ(cell(row, col).bg, 3) << row << "," << col;
        EXPECT_EQ(cell(row, col).ch, ' ');
    }
}

INSTANTIATE_TEST_SUITE_P(table, mode_titles,
                         ::testing::Values(title_case{'x', 1, "Encoder X  Mode A"},
                                           title_case{'y', 2, "Encoder Y  Mode B"},
                                           title_case{'z', 3, "Encoder Z  Mode C"},
                                           title_case{'x', 4, "Encoder X  Mode D"}));

TEST_F(mode_screen, shows_the_reading_of_the_mode_and_the_direction) {
    display_mode = 3;
    backlash_Y.position = 12.25;
    // Mode C reads 12.25 - 2 = 10.25. The 100 in Mode A's zero would give -87.75 if the wrong row
    // of the table were used.
    mode_zero[3][1] = 2;
    mode_zero[1][1] = 100;
    channel_Y.count_dir = 1;
    run('y', {esc});
    EXPECT_EQ(box(7, 18, 13), " 10.250000   ");
    EXPECT_EQ(box(9, 19, 1), "+");
}

TEST_F(mode_screen, a_reading_too_long_for_its_field_stays_in_it) {
    display_mode = 1;
    struct {
        real80 position;
        const char* shown;  // from column 18, up to the box's edge
    } const cases[] = {
        {-1e300L, " -1.00000e+300"},
        {123456789.5L, " 1.2345679e+08"},
        {-12345.5L, " -12345.500000"},  // as it always was, to the edge
    };
    // Each expected text is a blank and 13 characters, which ends exactly at the box's edge. Row 8
    // must stay blank and row 9 keep its sign, which a longer text running on could spoil.
    for (const auto& c : cases) {
        backlash_X.position = c.position;
        run('x', {esc});
        EXPECT_EQ(box(7, 18, 14), c.shown);
        EXPECT_EQ(box(8, 18, 14), std::string(14, ' '));
        EXPECT_EQ(box(9, 18, 13), " -           ");
    }
}

TEST_F(mode_screen, r_zeroes_this_mode_only) {
    at_position(2.5);
    channel_X.errors = 4;
    mode_zero[2][0] = 1;
    run('x', {'r', esc});
    // After a key has changed the reading it is written from the first column of the field in a
    // short form, without the leading blank and six decimals of the opening display.
    EXPECT_EQ(box(7, 18, 13), "0            ");
    EXPECT_EQ(box(5, 18, 12), "Now Zero    ");
    // The zero takes the value of the position, 2.5, so the difference becomes 0 while the count
    // itself stays put.
    EXPECT_EQ(mode_zero[1][0], 2.5);
    EXPECT_EQ(backlash_X.position - mode_zero[1][0], 0);  // Mode A now reads 0
    EXPECT_EQ(encoder_X.count, 2.5);                      // Master Mode still 2.5
    EXPECT_EQ(mode_zero[2][0], 1);
    EXPECT_EQ(mode_zero[1][1], 0);
    EXPECT_EQ(restart_at_count_X, 1);
    EXPECT_EQ(channel_X.errors, 0);
    EXPECT_EQ(backlash_X.tension, 0);
}

TEST_F(mode_screen, second_r_undoes) {
    display_mode = 2;
    at_position(2.5);
    channel_X.errors = 4;
    // Starts at 1 so that the 0 expected at the end proves the flag was cleared and not merely
    // left alone.
    restart_at_zero_X = 1;
    mode_zero[1][0] = 1;
    run('x', {'r', 'r', esc});
    EXPECT_EQ(box(1, 8, 17), "Encoder X  Mode B");
    // The reading after an undo is the count minus the saved zero, here 2.5 - 0.
    EXPECT_EQ(box(7, 18, 13), "2.5          ");
    EXPECT_EQ(box(5, 18, 12), "Zero Undone ");
    EXPECT_EQ(mode_zero[2][0], 0);  // Mode B reads 2.5 again
    EXPECT_EQ(mode_zero[1][0], 1);
    EXPECT_EQ(restart_at_zero_X, 0);
    EXPECT_EQ(channel_X.errors, 0);  // not given back
    EXPECT_EQ(backlash_X.position, 2.5);
}

TEST_F(mode_screen, a_redraw_between_zero_and_undo_keeps_the_zeroing) {
    at_position(2.5);
    // The first esc answers the value prompt that v opened and only the last one closes the box.
    // The r between them must still find the zeroing in force and undo it.
    run('x', {'r', 'v', esc, 'r', esc});
    EXPECT_EQ(box(5, 18, 12), "Zero Undone ");
    EXPECT_EQ(mode_zero[1][0], 0);
}

struct tension_case {
    long double count;
    long double position;
    int16 tension_after_zero;
};

void PrintTo(const tension_case& c, std::ostream* os) {
    *os << "count " << static_cast<double>(c.count) << " position " << static_cast<double>(c.position);
}

class mode_tension : public mode_screen, public ::testing::WithParamInterface<tension_case> {};

TEST_P(mode_tension, flips_when_the_zero_is_more_than_a_quarter_lash_away) {
    backlash_X.on = 1;
    // With a lash of 1 the limit is 0.25. A count 0.5 away on either side flips the tension from 0
    // to 1, while exactly 0.25 does not; these values are exact in binary, so the equal case
    // really is equal.
    backlash_X.distance = 1;
    encoder_X.count = GetParam().count;
    backlash_X.position = GetParam().position;
    run('x', {'r', esc});
    EXPECT_EQ(backlash_X.tension, GetParam().tension_after_zero);
    EXPECT_EQ(backlash_X.position, GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(table, mode_tension,
                         ::testing::Values(tension_case{10.5L, 10.0L, 1}, tension_case{9.5L, 10.0L, 1},
                                           tension_case{10.25L, 10.0L, 0},  // equal: no flip
                                           tension_case{10.0L, 10.0L, 0}));

// The zeroing after c finds count and position 0.5 apart, more than a quarter of the lash, and so
// flips the tension back. Restoring the value from just before the zeroing would leave 1 instead
// of 0.
TEST_F(mode_screen, undo_restores_the_tension_of_opening_not_of_before_the_zeroing) {
    backlash_X.on = 1;
    backlash_X.distance = 1;
    encoder_X.count = 10.5;
    backlash_X.position = 10.0;
    backlash_Y.tension = 1;
    // c flips the tension to 1 and the zero back to 0; the undo gives the 0 of opening.
    run('x', {'c', 'r', 'r', esc});
    EXPECT_EQ(backlash_X.tension, 0);
    EXPECT_EQ(backlash_Y.tension, 1);
}

TEST_F(mode_screen, v_gives_the_present_position_a_value) {
    display_mode = 2;
    at_position(2.5);
    run('x', {'v', '1', '0', cr, esc});
    // The zero is chosen so that the position reads as typed: 2.5 - 10 = -7.5.
    EXPECT_EQ(mode_zero[2][0], -7.5);
    EXPECT_EQ(box(7, 19, 10), "10.000000 ");
    EXPECT_EQ(console::cursor_shape(), console::cursor_hidden);
}

TEST_F(mode_screen, v_prompts_in_the_box) {
    // Calls mode_settings directly because the keys stop inside the prompt. The exception leaves
    // the screen as it was at that moment, with the typed 7 still showing.
    keys({'v', '7'});
    EXPECT_THROW(mode_settings('x'), script_ended);
    EXPECT_EQ(box(13, 2, 21), "Enter Current Value 7");
}

TEST_F(mode_screen, v_with_esc_changes_nothing) {
    at_position(2.5);
    mode_zero[1][0] = 1;
    // The zero goes from 1 to 2.5 with the first r and back to 1 with the last. Had the abandoned
    // prompt cleared the undo state, the last r would have zeroed again and left 2.5.
    run('x', {'r', 'v', '5', esc, 'r', esc});
    EXPECT_EQ(mode_zero[1][0], 1);  // and the zero/undo state went on: the last r undid
    EXPECT_EQ(box(5, 18, 12), "Zero Undone ");
}

TEST_F(mode_screen, c_in_mode_b_negates_only_its_zero) {
    display_mode = 2;
    at_position(4);
    mode_zero[2][0] = 1;
    mode_zero[4][0] = 1;
    channel_X.laststate = 0;
    channel_X.laststate2 = 2;
    channel_X.laststate3 = 3;
    run('x', {esc});
    EXPECT_EQ(box(7, 19, 9), "3.000000 ");
    run('x', {'c', esc});
    EXPECT_EQ(box(7, 19, 10), "-3.000000 ");
    EXPECT_EQ(box(9, 19, 1), "+");
    EXPECT_EQ(encoder_X.count, -4);
    EXPECT_EQ(backlash_X.position, -4);
    // Count, position and this zero all change sign, so the reading does too: 4 - 1 = 3 becomes -4
    // - (-1) = -3.
    EXPECT_EQ(mode_zero[2][0], -1);
    EXPECT_EQ(mode_zero[4][0], 1);  // Mode D now reads -5
    EXPECT_EQ(backlash_X.position - mode_zero[4][0], -5);
    EXPECT_EQ(channel_X.count_dir, 1);
    EXPECT_EQ(backlash_X.reversed, 1);
    EXPECT_EQ(backlash_X.tension, 1);
    // The history's phase bits are exchanged, as the readers now exchange them.
    EXPECT_EQ(channel_X.laststate, 0);
    // Exchanging the two low bits turns 2 (binary 10) into 1 (binary 01), while 0 and 3 look the
    // same either way round.
    EXPECT_EQ(channel_X.laststate2, 1);
    EXPECT_EQ(channel_X.laststate3, 3);
}

TEST_F(mode_screen, c_twice_gives_everything_back_but_the_reversed_request) {
    display_mode = 2;
    at_position(4);
    mode_zero[2][0] = 1;
    channel_X.laststate = 1;
    channel_X.laststate2 = 3;
    channel_X.laststate3 = 2;
    backlash_X.tension = 1;
    run('x', {'c', 'c', esc});
    EXPECT_EQ(encoder_X.count, 4);
    EXPECT_EQ(backlash_X.position, 4);
    EXPECT_EQ(mode_zero[2][0], 1);
    EXPECT_EQ(channel_X.count_dir, 0);
    EXPECT_EQ(box(9, 19, 1), "-");
    EXPECT_EQ(backlash_X.tension, 1);
    EXPECT_EQ(channel_X.laststate, 1);
    EXPECT_EQ(channel_X.laststate2, 3);
    EXPECT_EQ(channel_X.laststate3, 2);
    // The request is set to 1 by each c and not toggled, so a second press does not withdraw it.
    EXPECT_EQ(backlash_X.reversed, 1);
}

// Flipping the lowest bit would turn 7 into 6 and 5 into 4, so these odd values tell the two rules
// apart.
TEST_F(mode_screen, direction_flip_rules_for_values_from_an_edited_file) {
    channel_X.count_dir = 7;
    backlash_X.tension = 5;
    run('x', {'c', esc});
    // Both flip by "0 becomes 1, any other value 0".
    EXPECT_EQ(channel_X.count_dir, 0);
    EXPECT_EQ(backlash_X.tension, 0);
}

TEST_F(mode_screen, upper_case_and_function_keys_are_ignored) {
    at_position(2.5);
    run('x', {esc});
    run('x', {esc});  // the second visit starts from the colours the first one left
    const screen_image before = snapshot();
    // The 0 followed by key_f1 is one function key, delivered as two codes. Neither code may be
    // taken for a command.
    run('x', {'R', 'V', 'C', 0, console::key_f1, 'x', esc});
    EXPECT_TRUE(same_screen(snapshot(), before));
    EXPECT_EQ(mode_zero[1][0], 0);
    EXPECT_EQ(encoder_X.count, 2.5);
    EXPECT_EQ(channel_X.count_dir, 0);
}

TEST_F(mode_screen, a_reading_of_zero_shows_without_a_minus_sign) {
    at_position(2.5L);
    // The difference is about -4e-19, which six decimals would print as -0.000000. It needs the
    // extended precision of real80, since a double would round the zero to 2.5.
    mode_zero[1][0] = 2.5000000000000000004L;  // a residue below the shown places
    run('x', {esc});
    EXPECT_EQ(box(7, 18, 13), " 0.000000    ");
    // A zero negated by c, zeroed and undone: the undo writes count - saved zero, a -0.
    at_position(0);
    mode_zero[1][0] = -0.0L;  // c makes it +0 while the count becomes -0
    run('x', {'c', 'r', 'r', esc});
    // Proves that the count really is a negative zero, -0 - (+0), so that the unsigned 0 on the
    // screen is a result of the formatting.
    EXPECT_TRUE(std::signbit(encoder_X.count));
    EXPECT_EQ(box(7, 18, 13), "0            ");
}

}  // namespace
