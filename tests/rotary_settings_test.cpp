/*
 * Drives the settings screen of a rotary axis with scripted keys and checks both the cells it
 * leaves and the global axis state it changes. Most tests call rotary_settings directly; the last
 * group goes through read_encoders, where the r prompt or an axis key opens the same screen. Keys
 * are queued before the call, and a script that runs out ends the wait with script_ended, which
 * lets a test look at a screen that is still open. Angles follow from count times 360 over counts
 * per turn, with 720 counts per turn as the default, so 180 counts are 90 degrees.
 */
#include <string>
#include <vector>

#include "support/reset.h"
#include "rotary/dms.h"
#include "rotary/rotary_settings.h"
#include "setup/frame.h"
#include "shell/display.h"
#include "shell/shell.h"
#include "support/harness.h"

namespace {

using harness::dro_test;
using harness::script_ended;

constexpr int esc = console::key_esc;
constexpr int cr = console::key_enter;

const std::string deg(1, static_cast<char>(degree_sign));

// The 14-cell value field holding a text.
std::string field(const std::string& t) { return t + std::string(14 - t.size(), ' '); }

using harness::same_screen;
using harness::screen_image;
using harness::snapshot;

// Opens the screen on its own, without the readout loop. The 40 column mode is set here, after the
// common set-up.
class rotary_screen : public dro_test {
protected:
    void SetUp() override {
        dro_test::SetUp();
        console::set_text_mode(40);
    }
    // Runs the screen to its end: the keys must finish with Esc.
    void run(char axis, std::initializer_list<int> codes) {
        // The keys must be queued first, since the call returns only on Esc. A key left over
        // afterwards means the screen closed earlier than the script expected.
        keys(codes);
        rotary_settings(axis);
        EXPECT_FALSE(console::key_ready()) << "keys left over";
    }
    // Runs the screen until it waits for a key the script does not have.
    void run_until_waiting(char axis, std::initializer_list<int> codes) {
        keys(codes);
        // The exception leaves the screen as it stood while waiting, so prompts, messages and the
        // cursor can be checked before Esc would remove them.
        EXPECT_THROW(rotary_settings(axis), script_ended);
    }
    static std::string value() { return text(9, 25, 14); }
};

TEST_F(rotary_screen, layout_cell_for_cell) {
    run('x', {esc});
    const auto window = console::text_window();
    EXPECT_EQ(window.top, 1);
    EXPECT_EQ(window.left, 1);
    EXPECT_EQ(window.bottom, 25);
    EXPECT_EQ(window.right, 40);
    EXPECT_EQ(text(1, 1, 40), "         X Axis Rotary Settings         ");
    EXPECT_TRUE(colors(1, 1, 40, 15, 1));
    // key_col is the column of the letter that works as the key; it has its own colour within the
    // label.
    struct label {
        int row;
        const char* text;
        int key_col;
    };
    // For example, Rotary Counting starts in column 5, so the C that switches it stands in column
    // 12; Display is worked by its p in column 8.
    const label labels[] = {{5, "    Rotary Counting", 12},    {7, "    Reset to Zero", 5},
                            {9, "    Current Value", 13},      {11, "    Display   ", 8},
                            {13, "    Num. in 360 degrees", 5}, {15, "    Show Revolutions", 5},
                            {17, "    Count Direction", 11}};
    for (const label& l : labels) {
        const int len = int(std::string(l.text).size());
        EXPECT_EQ(text(l.row, 1, len), l.text);
        // Each label is three colour runs: key_col - 1 cells before the key, the key itself, and
        // len - key_col cells after it.
        EXPECT_TRUE(colors(l.row, 1, l.key_col - 1, 0, 7)) << l.text;
        EXPECT_TRUE(colors(l.row, l.key_col, 1, 4, 7)) << l.text;
        EXPECT_TRUE(colors(l.row, l.key_col + 1, len - l.key_col, 0, 7)) << l.text;
    }
    EXPECT_EQ(text(11, 8, 1), "p");
    EXPECT_EQ(text(25, 1, 40), "                        Esc to return   ");
    EXPECT_TRUE(colors(25, 25, 13, 0, 7));
    // Values in yellow from column 25.
    EXPECT_EQ(text(5, 25, 16), "OFF             ");
    EXPECT_EQ(value(), "0             ");
    EXPECT_EQ(text(11, 25, 16), "decimal degrees ");
    EXPECT_EQ(text(13, 25, 11), "720        ");
    EXPECT_EQ(text(15, 25, 11), "OFF        ");
    EXPECT_EQ(text(17, 25, 11), "-          ");
    for (int row : {5, 11})
        EXPECT_TRUE(colors(row, 25, 3, 14, 7));
    for (int row : {9, 13, 15, 17})
        EXPECT_TRUE(colors(row, 25, row == 9 ? 14 : 11, 14, 7));
    // The rest is grey.
    for (int row : {2, 3, 4, 6, 18, 24}) EXPECT_EQ(text(row, 1, 40), std::string(40, ' ')) << row;
    // The foreground of blank cells is compared with that of the first one, so only an even colour
    // on the grey background is asked for.
    EXPECT_TRUE(colors(24, 1, 40, cell(24, 1).fg, 7));
    EXPECT_EQ(console::cursor_shape(), console::cursor_hidden);
}

// The layout test saw these four switches at 0; here each is 1.
TEST_F(rotary_screen, switches_show_their_other_values) {
    rotary_X.on = 1;
    rotary_X.dms = 1;
    rotary_X.show_revolutions = 1;
    channel_X.count_dir = 1;
    run('x', {esc});
    EXPECT_EQ(text(5, 25, 3), "ON ");
    EXPECT_EQ(text(11, 25, 16), "minutes, secs   ");
    EXPECT_EQ(text(15, 25, 3), "ON ");
    EXPECT_EQ(text(17, 25, 2), "+ ");
}

// The parameter is the key letter of the axis, turned into an index by axis_index.
class rotary_each_axis : public rotary_screen, public ::testing::WithParamInterface<char> {};

TEST_P(rotary_each_axis, a_count_of_180_at_720_per_turn_is_90_degrees) {
    const int a = axis_index(GetParam());
    for (int i = 0; i < axis_count; ++i) {
        // A wrong index would show: 7 counts at 1000 per turn are 2.52 degrees, not 90. The axis
        // under test gets its own values after this loop.
        encoder[i].count = 7;  // the other axes' counts and turns must not be used
        rotary[i].counts_per_rev = 1000;
    }
    encoder[a].count = 180;
    rotary[a].counts_per_rev = 720;
    run(GetParam(), {esc});
    EXPECT_EQ(text(1, 10, 23), std::string(1, char('X' + a)) + " Axis Rotary Settings ");
    EXPECT_EQ(value(), "90            ");
    rotary[a].dms = 1;
    run(GetParam(), {esc});
    EXPECT_EQ(value(), field("90" + deg + " 0' 0\" "));
}

INSTANTIATE_TEST_SUITE_P(axes, rotary_each_axis, ::testing::Values('x', 'y', 'z'));

TEST_F(rotary_screen, zero_clears_count_revolutions_and_errors) {
    encoder_Y.count = 100;
    rotary_Y.revolutions = 3;
    channel_Y.errors = 5;
    // Stops with the screen still open after the zeroing, so the message and the new value are
    // seen as the user sees them.
    run_until_waiting('y', {'r'});
    EXPECT_EQ(value(), "0             ");
    EXPECT_EQ(text(7, 25, 12), "Now Zero    ");
    EXPECT_EQ(encoder_Y.count, 0);
    EXPECT_EQ(rotary_Y.revolutions, 0);
    EXPECT_EQ(channel_Y.errors, 0);
}

TEST_F(rotary_screen, second_r_undoes_and_rewrites_the_value) {
    encoder_Y.count = 100;
    rotary_Y.revolutions = 3;
    channel_Y.errors = 5;
    // The first r keeps the old count, turns and errors for the second one to put back. 100 counts
    // at 720 per turn are 50 degrees; the 3 revolutions add nothing to the angle shown.
    run('y', {'r', 'r', esc});
    EXPECT_EQ(text(7, 25, 12), "Zero Undone ");
    EXPECT_EQ(value(), "50            ");  // written over the zero, not blanked first
    EXPECT_EQ(encoder_Y.count, 100);
    EXPECT_EQ(rotary_Y.revolutions, 3);
    EXPECT_EQ(channel_Y.errors, 5);
}

TEST_F(rotary_screen, a_redraw_between_zero_and_undo_keeps_the_zeroing) {
    encoder_X.count = 180;
    rotary_X.revolutions = 2;
    // The p between the two r keys changes the form and redraws the screen. What r kept must
    // survive that, so the undo brings back 180 counts, now written as degrees, minutes and
    // seconds.
    run('x', {'r', 'p', 'r', esc});
    EXPECT_EQ(rotary_X.dms, 1);
    EXPECT_EQ(text(7, 25, 12), "Zero Undone ");
    EXPECT_EQ(value(), field("90" + deg + " 0' 0\" "));
    EXPECT_EQ(encoder_X.count, 180);
    EXPECT_EQ(rotary_X.revolutions, 2);
}

TEST_F(rotary_screen, reopening_forgets_the_zeroing) {
    encoder_X.count = 100;
    run('x', {'r', esc});
    EXPECT_EQ(encoder_X.count, 0);
    encoder_X.count = 50;
    // Had the first visit been remembered, this r would undo it and bring back 100; it must zero
    // the 50 instead.
    run('x', {'r', esc});
    EXPECT_EQ(text(7, 25, 12), "Now Zero    ");
    EXPECT_EQ(encoder_X.count, 0);
}

TEST_F(rotary_screen, c_switches_rotary_counting) {
    rotary_X.on = 1;
    run('x', {'c', esc});
    EXPECT_EQ(rotary_X.on, 0);
    EXPECT_EQ(text(5, 25, 3), "OFF");
    // The switch tests for 1 only, so 2 counts as off and c turns it to 1.
    rotary_X.on = 2;  // from an edited file
    run('x', {'c', esc});
    EXPECT_EQ(rotary_X.on, 1);
    EXPECT_EQ(text(5, 25, 3), "ON ");
}

TEST_F(rotary_screen, p_and_s_flip_one_to_zero_and_anything_else_to_one) {
    // The 5 is not 1, so p makes it 1 in the first run and 0 in the second, while s takes
    // show_revolutions from 1 to 0 and back to 1.
    rotary_Z.dms = 5;
    rotary_Z.show_revolutions = 1;
    run('z', {'p', 's', esc});
    EXPECT_EQ(rotary_Z.dms, 1);
    EXPECT_EQ(rotary_Z.show_revolutions, 0);
    EXPECT_EQ(text(15, 25, 3), "OFF");
    run('z', {'p', 's', esc});
    EXPECT_EQ(rotary_Z.dms, 0);
    EXPECT_EQ(rotary_Z.show_revolutions, 1);
    EXPECT_EQ(text(11, 25, 16), "decimal degrees ");
}

TEST_F(rotary_screen, d_reverses_the_direction_and_keeps_the_angle) {
    encoder_X.count = 180;
    // The three states cover no bit set, the low bit and the high bit. Exchanging the two phase
    // bits leaves 0 alone and turns 1 into 2 and 2 into 1.
    channel_X.laststate = 0;
    channel_X.laststate2 = 1;
    channel_X.laststate3 = 2;
    run('x', {'d', esc});
    EXPECT_EQ(channel_X.count_dir, 1);
    EXPECT_EQ(text(17, 25, 1), "+");
    EXPECT_EQ(encoder_X.count, 180);
    EXPECT_EQ(value(), "90            ");
    // The history's phase bits are exchanged, as the readers now exchange them.
    EXPECT_EQ(channel_X.laststate, 0);
    EXPECT_EQ(channel_X.laststate2, 2);
    EXPECT_EQ(channel_X.laststate3, 1);
    // A second d must restore the direction and the history exactly, as the exchange is its own
    // inverse.
    run('x', {'d', esc});
    EXPECT_EQ(channel_X.count_dir, 0);
    EXPECT_EQ(text(17, 25, 1), "-");
    EXPECT_EQ(channel_X.laststate, 0);
    EXPECT_EQ(channel_X.laststate2, 1);
    EXPECT_EQ(channel_X.laststate3, 2);
}

TEST_F(rotary_screen, v_in_decimal_degrees_sets_the_count) {
    // 90 degrees times 720 over 360 gives 180 counts.
    run('x', {'v', '9', '0', cr, esc});
    EXPECT_EQ(encoder_X.count, 180);
    EXPECT_EQ(value(), "90            ");
    EXPECT_EQ(console::cursor_shape(), console::cursor_hidden);
    // A typed angle beyond one turn is kept as it is.
    run('x', {'v', '4', '0', '0', cr, esc});
    // 400 degrees become 400 * 720 / 360 = 800 counts, not the 80 of an angle reduced to 40
    // degrees. The small tolerance allows for rounding in extended precision.
    EXPECT_NEAR(encoder_X.count, 800, 1e-15L);
}

TEST_F(rotary_screen, v_with_esc_changes_nothing) {
    encoder_X.count = 33;
    // The first Esc gives up the entry and the second leaves the screen.
    run('x', {'v', '9', esc, esc});
    EXPECT_EQ(encoder_X.count, 33);
    rotary_X.dms = 1;
    run('x', {'v', '9', esc, esc});
    EXPECT_EQ(encoder_X.count, 33);
    // Here the entry cancels itself on Enter, so a single Esc is left to close the screen.
    run('x', {'v', '1', ',', '2', ',', '3', ',', '4', cr, esc});  // three commas: cancelled
    EXPECT_EQ(encoder_X.count, 33);
}

TEST_F(rotary_screen, v_in_degrees_minutes_seconds_prompts_and_sets_the_count) {
    rotary_X.dms = 1;
    // Stops in the middle of the entry: the digit typed so far is echoed and the cursor is
    // visible, which it is not outside an entry.
    run_until_waiting('x', {'v', '1'});
    EXPECT_EQ(text(19, 1, 34), "   Enter degrees, minutes, seconds");
    EXPECT_EQ(text(20, 1, 34), "   Seperate by comas and no spaces");
    EXPECT_EQ(text(22, 15, 2), "1 ");
    EXPECT_EQ(console::cursor_shape(), console::cursor_underline);

    run('x', {'v', '1', '0', ',', '3', '0', cr, esc});
    // 10 degrees 30 minutes are 10.5 degrees or 21 counts. The expected count also carries an
    // excess of 0.00000000004 degrees, about 8e-11 counts, which the tolerance of 1e-13 is tight
    // enough to require.
    EXPECT_NEAR(encoder_X.count, 720 * 10.50000000004L / 360, 1e-13L);
    EXPECT_EQ(value(), field("10" + deg + " 30' 0\" "));
    EXPECT_EQ(console::cursor_shape(), console::cursor_hidden);
}

TEST_F(rotary_screen, v_in_decimal_degrees_prompts_on_row_21) {
    run_until_waiting('x', {'v', '4'});
    // The 4 at the end is the echo of the typed digit, right after the prompt.
    EXPECT_EQ(text(21, 3, 23), "Enter decimal degrees 4");
}

TEST_F(rotary_screen, n_truncates_the_counts_per_turn_and_keeps_the_count) {
    encoder_X.count = 180;
    // The fraction is cut, not rounded: 1000.7 is stored as 1000. The count stays at 180, so the
    // angle changes to 180 * 360 / 1000 = 64.8 degrees.
    run('x', {'n', '1', '0', '0', '0', '.', '7', cr, esc});
    EXPECT_EQ(rotary_X.counts_per_rev, 1000);
    EXPECT_EQ(text(13, 25, 5), "1000 ");
    EXPECT_EQ(encoder_X.count, 180);
    EXPECT_EQ(value(), "64.8          ");
}

TEST_F(rotary_screen, n_prompt_column_depends_on_the_axis) {
    run_until_waiting('x', {'n'});
    EXPECT_EQ(text(21, 1, 28), " # of counts in 360 degrees ");
    run_until_waiting('z', {'n'});
    // The number sign stands in column 2 for X and in column 7 for Z, five columns further right.
    EXPECT_EQ(text(21, 1, 33), "      # of counts in 360 degrees ");
}

// An entry as typed and the counts per turn that must be stored after it.
struct cpr_case {
    const char* typed;
    int32 stored;  // 720 where the entry is refused
};

// GoogleTest finds this by its name and argument type and uses it to print the parameter of a
// case.
void PrintTo(const cpr_case& c, std::ostream* os) { *os << '"' << c.typed << "\" stores " << c.stored; }

class rotary_counts_per_rev : public rotary_screen, public ::testing::WithParamInterface<cpr_case> {};

TEST_P(rotary_counts_per_rev, only_whole_counts_a_32_bit_field_holds_from_1_are_stored) {
    // The default of 720 doubles as the sign of a refusal, so no accepted entry in the table may
    // be 720 itself.
    const bool refused = GetParam().stored == 720;
    keys({'n'});
    type(GetParam().typed);
    keys({cr});
    // Without this extra key the refusal message would take the Esc that run adds, and the screen
    // would go on waiting.
    if (refused) keys({'k'});  // the key that ends the refusal message
    run('y', {esc});
    EXPECT_EQ(rotary_Y.counts_per_rev, GetParam().stored);
    const std::string shown = std::to_string(GetParam().stored);
    EXPECT_EQ(text(13, 25, 11), shown + std::string(11 - shown.size(), ' '));
}

// The values sit at the edges of the range. 65537 would become 1 in 16 bits and 4294967297 would
// become 1 in 32, so the first must be stored whole and the second refused. The fraction is cut
// before the check: 2147483647.9 still fits, while 0.5 becomes 0 and is refused.
INSTANTIATE_TEST_SUITE_P(table, rotary_counts_per_rev,
                         ::testing::Values(cpr_case{"1", 1}, cpr_case{"32767", 32767}, cpr_case{"32768", 32768},
                                           cpr_case{"65537", 65537}, cpr_case{"360000", 360000},
                                           cpr_case{"2147483647", 2147483647}, cpr_case{"2147483647.9", 2147483647},
                                           cpr_case{"0", 720}, cpr_case{"0.5", 720}, cpr_case{"-720", 720},
                                           cpr_case{"-1", 720}, cpr_case{"2147483648", 720},
                                           cpr_case{"4294967297", 720}, cpr_case{"99999999999999", 720},
                                           cpr_case{"-", 720}));

// A typed angle comes back from its count exactly as typed, on the screen and on the readout.
class typed_angle : public rotary_screen {
protected:
    // Types the angle on X's screen in its present form; returns the screen's value field.
    std::string typed(const std::string& angle) {
        keys({'v'});
        type(angle);
        keys({cr, esc});
        rotary_settings('x');
        return value();
    }
    static std::string readout() {
        // Drawing the frame flags the axes, and without that flag display_pass would leave the
        // value field undrawn.
        draw_readout_frame();
        display_pass();
        return text(axis_row[0], 16, 14);
    }
    static std::string dms_text(const std::string& d, const std::string& m, const std::string& s) {
        return d + deg + " " + m + "' " + s + "\" ";
    }
};

TEST_F(typed_angle, every_whole_degree_shows_back_as_typed) {
    // At 720, 1440 and 36000 a degree is 2, 4 and 100 whole counts. At 4000 it is 11.11..., so the
    // count holds a fraction and a careless rounding would show 1 degree as 0 degrees 59 minutes.
    for (const int32 cpr : {720, 1440, 4000, 36000}) {
        for (int d = 0; d <= 360; ++d) {
            SCOPED_TRACE(std::to_string(d) + " degrees at " + std::to_string(cpr) + " counts per turn");
            const std::string deg_text = std::to_string(d);
            reset_program_state();
            rotary_X.on = 1;
            rotary_X.counts_per_rev = cpr;
            rotary_X.dms = 1;
            const std::string as_dms = dms_text(deg_text, "0", "0");
            ASSERT_EQ(typed(deg_text), field(as_dms));
            // The readout shows at most 12 characters of the text the settings screen shows in
            // full.
            ASSERT_EQ(readout(), field(as_dms.substr(0, 12)));
            rotary_X.dms = 0;
            ASSERT_EQ(typed(deg_text), field(deg_text));
            // The settings screen drops trailing zeros and the readout keeps four places, so 90 on
            // one is 90.0000 on the other.
            ASSERT_EQ(readout(), field(deg_text + ".0000"));
        }
    }
}

TEST_F(typed_angle, degrees_minutes_and_seconds_show_back_as_typed) {
    struct angle {
        const char* typed;
        const char *d, *m, *s;
    };
    // These lie next to a carry or need a fraction of a count: one second at 720 counts per turn
    // is 720 / 1296000, about 0.00056 counts. 123,45 leaves the seconds out, which must read as 0.
    const angle angles[] = {{"0,0,1", "0", "0", "1"},        {"1,0,59", "1", "0", "59"},
                            {"10,30,15", "10", "30", "15"},  {"0,59,59", "0", "59", "59"},
                            {"123,45", "123", "45", "0"},    {"359,59,59", "359", "59", "59"},
                            {"2,0,36", "2", "0", "36"}};
    for (const int32 cpr : {720, 1440, 4000, 36000}) {
        for (const angle& a : angles) {
            SCOPED_TRACE(std::string(a.typed) + " at " + std::to_string(cpr) + " counts per turn");
            reset_program_state();
            rotary_X.on = 1;
            rotary_X.counts_per_rev = cpr;
            rotary_X.dms = 1;
            const std::string shown = dms_text(a.d, a.m, a.s);
            // The order matters: typed stores the count that readout then displays.
            EXPECT_EQ(typed(a.typed), field(shown));
            EXPECT_EQ(readout(), field(shown.substr(0, 12)));
        }
    }
}

TEST_F(rotary_screen, refusal_says_why_and_waits_for_a_key) {
    // No key follows the Enter, so the message is still on the screen when the script ends.
    run_until_waiting('x', {'n', '0', cr});
    EXPECT_EQ(text(21, 1, 39), " Counts in 360 degrees: 1 to 2147483647");
    EXPECT_EQ(text(22, 1, 34), "   Nothing done!  Press any key...");
    EXPECT_EQ(rotary_X.counts_per_rev, 720);
}

TEST_F(rotary_screen, refusal_waits_for_one_key_then_redraws) {
    // The k is used up by the message and does nothing else; Esc then closes the screen. The blank
    // row 21 shows that the redraw removed the message.
    run('x', {'n', '0', cr, 'k', esc});
    EXPECT_EQ(rotary_X.counts_per_rev, 720);
    EXPECT_EQ(text(21, 1, 40), std::string(40, ' '));
    EXPECT_EQ(text(13, 25, 3), "720");
}

TEST_F(rotary_screen, zero_counts_per_turn_from_the_file_shows_no_angle) {
    rotary_X.counts_per_rev = 0;
    encoder_X.count = 180;
    run('x', {esc});
    EXPECT_EQ(value(), field("Num. 360 = 0"));
    EXPECT_EQ(text(13, 25, 2), "0 ");
    rotary_X.dms = 1;
    // The two r keys zero the count and bring the 180 back, and the entry of 90 degrees 3 minutes
    // then stores 0. None of these steps may divide by the 0 counts per turn.
    run('x', {'r', 'r', 'v', '9', '0', ',', '3', cr, esc});
    EXPECT_EQ(value(), field("Num. 360 = 0"));
    EXPECT_EQ(encoder_X.count, 0);  // 0 counts per turn times any angle
    // A usable count per turn can then be given.
    run('x', {'n', '7', '2', '0', cr, esc});
    // With 720 stored, the count of 0 has an angle again, still in the form chosen by dms.
    EXPECT_EQ(value(), field("0" + deg + " 0' 0\" "));
}

TEST_F(rotary_screen, upper_case_and_function_keys_are_ignored) {
    rotary_X.on = 1;
    encoder_X.count = 10;
    run('x', {esc});
    run('x', {esc});  // the second visit starts from the colours the first one left
    const screen_image before = snapshot();
    // A function or arrow key arrives as a 0 followed by its code, and neither half may act as a
    // command.
    run('x', {'C', 'R', 'V', 'P', 'N', 'S', 'D', 0, console::key_f1, 0, console::key_up, 'q', esc});
    EXPECT_TRUE(same_screen(snapshot(), before));
    EXPECT_EQ(rotary_X.on, 1);
    EXPECT_EQ(encoder_X.count, 10);
    EXPECT_EQ(rotary_X.counts_per_rev, 720);
    EXPECT_EQ(channel_X.count_dir, 0);
}

// The readout loop's "r" prompt and axis keys, through read_encoders.
class readout_rotary : public dro_test {
protected:
    // A text at a row of the text window the readout loop left.
    static std::string window_text(int row, int col, int len) {
        // Rows and columns count from 1 inside the window, hence the - 1 when they are added to
        // its top left corner.
        const auto w = console::text_window();
        return text(w.top + row - 1, w.left + col - 1, len);
    }
};

TEST_F(readout_rotary, r_asks_for_the_axis) {
    keys({'r'});
    EXPECT_THROW(read_encoders(), script_ended);
    EXPECT_EQ(window_text(18, 1, 32), "       For which axis? X, Y or Z");
    const auto w = console::text_window();
    // Row 18 and column 8 of the window, the first letter after seven blanks.
    EXPECT_EQ(cell(w.top + 17, w.left + 7).fg, 14);
}

TEST_F(readout_rotary, r_then_an_axis_makes_it_rotary_and_opens_its_screen) {
    keys({'r', 'y'});
    // The axis key alone opens the screen, which then waits for a key that the script does not
    // have.
    EXPECT_THROW(read_encoders(), script_ended);
    EXPECT_EQ(rotary_Y.on, 1);
    EXPECT_EQ(rotary_X.on, 0);
    EXPECT_EQ(rotary_Z.on, 0);
    EXPECT_EQ(text(1, 10, 23), "Y Axis Rotary Settings ");
    EXPECT_EQ(text(5, 25, 3), "ON ");
}

TEST_F(readout_rotary, r_for_an_axis_already_rotary_refuses_and_waits) {
    rotary_Z.on = 1;
    keys({'r', 'z'});
    EXPECT_THROW(read_encoders(), script_ended);
    EXPECT_EQ(window_text(18, 1, 37), "  Rotary for Z encoder is already on.");
    EXPECT_EQ(window_text(19, 1, 37), "  Use the 'z' key to enter its setup.");
    EXPECT_EQ(window_text(22, 1, 33), "     Press any key to continue...");
    const auto w = console::text_window();
    // These two cells are the first letters of the refusal in row 18 and of the request for a key
    // in row 22.
    EXPECT_EQ(cell(w.top + 17, w.left + 2).fg, 14);
    EXPECT_EQ(cell(w.top + 21, w.left + 5).fg, 15);
    EXPECT_EQ(rotary_Z.on, 1);
}

TEST_F(readout_rotary, refusal_and_other_keys_open_no_screen) {
    // Had a rotary screen opened, it would have taken the Esc and asked for more keys.
    rotary_X.on = 1;
    // The refusal for X takes the k. The q and the capital X are no answers to the prompt, which
    // ends without opening anything, and the last Esc leaves the loop, so read_encoders returns
    // without an exception.
    keys({'r', 'x', 'k', 'r', 'q', 'r', 'X', esc});
    read_encoders();
    EXPECT_EQ(rotary_X.on, 1);
    EXPECT_EQ(rotary_Y.on, 0);
    EXPECT_EQ(rotary_Z.on, 0);
}

TEST_F(readout_rotary, axis_key_of_a_rotary_axis_opens_its_rotary_screen) {
    rotary_X.on = 1;
    encoder_X.count = 180;
    display_mode = 2;  // the mode does not matter for a rotary axis
    // Outside the r prompt the axis key looks at the rotary switch first, so Mode B does not lead
    // to the mode screen.
    keys({'x'});
    EXPECT_THROW(read_encoders(), script_ended);
    EXPECT_EQ(text(1, 10, 23), "X Axis Rotary Settings ");
    EXPECT_EQ(text(9, 25, 3), "90 ");
}

TEST_F(readout_rotary, c_makes_the_axis_linear_again) {
    // Made rotary, switched off, then in Mode A the axis key opens the mode screen.
    keys({'r', 'z', 'c', esc, 'm', 'z'});
    EXPECT_THROW(read_encoders(), script_ended);
    // The c key cleared the switch that r had set, so after m has moved the display to mode 1 the
    // z key takes the path of a linear axis.
    EXPECT_EQ(rotary_Z.on, 0);
    EXPECT_EQ(display_mode, 1);
    EXPECT_EQ(text(5, 12, 17), "Encoder Z  Mode A");
}

}  // namespace
