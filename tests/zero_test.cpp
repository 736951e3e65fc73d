#include "support/reset.h"
#include "acquire/zero.h"
#include "rotary/modes.h"
#include "setup/master.h"
#include "shell/shell.h"
#include "support/harness.h"

namespace {

using harness::dro_test;

class zero : public dro_test {
protected:
    // An axis that has counted and shown its count, with errors seen.
    static void counted(int a, real80 count, real80 shown) {
        // Count and shown value are set apart so that a test can open a gap between them, and the
        // 5 errors make a clearing visible.
        encoder[a].count = count;
        backlash[a].position = shown;
        channel[a].errors = 5;
    }
};

TEST_F(zero, master_mode_zeroes_count_and_shown_value_and_asks_for_a_restart_at_zero) {
    counted(1, 1.234L, 1.234L);
    // The turns of a rotary axis are not part of what zeroing clears, so the 3 must still be there
    // afterwards.
    rotary_Y.revolutions = 3;
    zero_axis('y');
    EXPECT_EQ(encoder_Y.count, 0);
    EXPECT_EQ(backlash_Y.position, 0);
    EXPECT_EQ(channel_Y.errors, 0);
    EXPECT_EQ(restart_at_zero_Y, 1);
    EXPECT_EQ(restart_at_count_Y, 0);
    EXPECT_EQ(backlash_Y.tension, 0) << "the display was up to date: no flip";
    EXPECT_EQ(rotary_Y.revolutions, 3);
    for (int m = 1; m <= 4; ++m) EXPECT_EQ(mode_zero[m][1], 0);
}

TEST_F(zero, mode_b_moves_only_its_own_zero_to_the_count) {
    display_mode = 2;
    counted(2, 12.5L, 12.5L);
    // Distinct values in the neighbouring modes would reveal a zero written to the wrong mode.
    mode_zero[1][2] = 4;
    mode_zero[3][2] = 6;
    zero_axis('z');
    EXPECT_EQ(mode_zero[2][2], 12.5L);
    EXPECT_EQ(backlash_Z.position - mode_zero[2][2], 0) << "Mode B reads 0";
    EXPECT_EQ(encoder_Z.count, 12.5L) << "the master value stays";
    EXPECT_EQ(backlash_Z.position, 12.5L);
    EXPECT_EQ(mode_zero[1][2], 4);
    EXPECT_EQ(mode_zero[3][2], 6);
    EXPECT_EQ(mode_zero[4][2], 0);
    EXPECT_EQ(channel_Z.errors, 0);
    EXPECT_EQ(restart_at_count_Z, 1);
    EXPECT_EQ(restart_at_zero_Z, 0);
}

TEST_F(zero, mode_d_zero_is_taken_at_the_count_not_at_the_shown_value) {
    display_mode = 4;
    counted(0, 3.25L, 3.0L);
    // A quarter of 2 is 0.5, so the gap of 3.25 - 3.0 = 0.25 leaves the tension alone, and the
    // shown value simply catches up with the count.
    backlash_X.distance = 2;  // 0.25 is well inside a quarter of the lash
    zero_axis('x');
    EXPECT_EQ(mode_zero[4][0], 3.25L);
    EXPECT_EQ(backlash_X.position, 3.25L);
    EXPECT_EQ(backlash_X.tension, 0);
}

// The tension turns when the count has run more than a quarter lash from what was shown,
// whether compensation is on or not, by the same rule wherever the axis is zeroed.
TEST_F(zero, tension_flips_only_beyond_a_quarter_of_the_lash) {
    struct row {
        real80 count, shown, lash;
        int16 before, after;
    };
    // The flip needs a gap strictly greater than a quarter of the lash, taken without its sign.
    // With count 0.25 and lash 0.5 the limit is 0.125, so tension 1 turns to 0; with lash 1 the
    // limit is 0.25 and nothing turns. Any tension other than 0 turns to 0.
    const row rows[] = {
        {0.003L, 0, 0.01L, 0, 1},  // 0.003 > 0.0025
        {0.003L, 0, 0.01L, 1, 0},
        {0, 0.003L, 0.01L, 0, 1},  // the distance counts either way
        {0.002L, 0, 0.01L, 0, 0},
        {0.25L, 0, 1, 0, 0},       // exactly a quarter: no flip
        {0.25L, 0, 0.5L, 1, 0},
        {0.003L, 0, 0.01L, 5, 0},  // an edited file's value goes to 0
    };
    // A plain function pointer is enough because the lambdas capture nothing; what they need they
    // set in the global state.
    struct zeroing {
        const char* name;
        void (*zero)();
    };
    const zeroing zeroings[] = {
        {"F1 in Master Mode", [] { zero_axis('x'); }},
        {"F1 in Mode C",
         [] {
             display_mode = 3;
             zero_axis('x');
         }},
        {"r on the Master Mode screen",
         [] {
             // The keys are queued before the screen opens: 'r' zeroes the axis and Esc then
             // leaves, so the call returns by itself.
             console::set_text_mode(40);
             console::push_key('r');
             console::push_key(console::key_esc);
             master_settings('x');
         }},
        {"r on the Mode A screen",
         [] {
             console::set_text_mode(40);
             display_mode = 1;
             console::push_key('r');
             console::push_key(console::key_esc);
             mode_settings('x');
         }},
    };
    for (const zeroing& z : zeroings) {
        for (const row& r : rows) {
            // Each row needs a fresh start, as an earlier zeroing may have left another
            // display_mode or moved the zeros. It must come before z.zero(), which sets the mode
            // it needs.
            reset_program_state();
            counted(0, r.count, r.shown);
            backlash_X.distance = r.lash;
            backlash_X.tension = r.before;
            z.zero();
            EXPECT_EQ(backlash_X.tension, r.after) << double(r.count) << " against " << double(r.shown)
                                                  << " with lash " << double(r.lash) << ", " << z.name;
        }
    }
}

// One press zeroes and the next gives back what that zeroing replaced, each kind its own
// fields; what was counted between the two presses is lost, as on the screens.
TEST_F(zero, a_second_press_gives_back_what_the_first_replaced) {
    struct row {
        const char* name;
        zeroing kind;
        int mode;
        real80 count_zeroed, count_undone;
        int32 errors_undone;
        real80 mode_zero_zeroed;
        int16 revolutions_zeroed;
        real80 position_zeroed;
    };
    const row rows[] = {
        {"Master Mode count", zeroing::master_count, 0, 0, 2.5L, 5, 0, 3, 0},
        {"Mode C zero", zeroing::mode_zero, 3, 2.5L, 2.5L, 0, 2.5L, 3, 2.5L},
        {"rotary count and turns", zeroing::rotary_count, 0, 0, 2.5L, 5, 0, 0, 2.5L},
    };
    for (const row& r : rows) {
        reset_program_state();
        counted(0, 2.5L, 2.5L);
        rotary_X.revolutions = 3;
        mode_zero[3][0] = 1;
        backlash_X.tension = 1;
        zero_undo u = open_zero_undo(r.kind, 0, r.mode);
        backlash_X.tension = 0;  // changed on the screen after it opened
        const zero_press first = zero_or_undo(u);
        EXPECT_TRUE(first.zeroed) << r.name;
        EXPECT_FALSE(first.tension_turned) << r.name;
        EXPECT_EQ(encoder_X.count, r.count_zeroed) << r.name;
        EXPECT_EQ(channel_X.errors, 0) << r.name;
        EXPECT_EQ(mode_zero[3][0], r.kind == zeroing::mode_zero ? r.mode_zero_zeroed : 1) << r.name;
        EXPECT_EQ(rotary_X.revolutions, r.revolutions_zeroed) << r.name;
        EXPECT_EQ(backlash_X.position, r.position_zeroed) << r.name;
        EXPECT_EQ(backlash_X.tension, 0) << r.name;

        const zero_press second = zero_or_undo(u);
        EXPECT_FALSE(second.zeroed) << r.name;
        EXPECT_EQ(encoder_X.count, r.count_undone) << r.name;
        EXPECT_EQ(channel_X.errors, r.errors_undone) << r.name;
        EXPECT_EQ(mode_zero[3][0], 1) << r.name;
        EXPECT_EQ(rotary_X.revolutions, 3) << r.name;
        EXPECT_EQ(backlash_X.position, 2.5L) << r.name;
        EXPECT_EQ(restart_at_zero_X, 0) << r.name;
        // The rotary zeroing leaves the lash alone; the others give back the opening's tension.
        EXPECT_EQ(backlash_X.tension, r.kind == zeroing::rotary_count ? 0 : 1) << r.name;
        EXPECT_TRUE(zero_or_undo(u).zeroed) << r.name << ": a third press zeroes again";
    }
}

TEST_F(zero, other_characters_change_nothing) {
    for (int a = 0; a < axis_count; ++a) counted(a, 0.5L, 0.1L);
    // Only the small letters name an axis. The ';' has the code 59 that F1 sends second, so key
    // codes have to be turned into letters before this call.
    for (const char c : {'X', 'w', ';', '\0', '1'}) zero_axis(c);
    for (int a = 0; a < axis_count; ++a) {
        EXPECT_EQ(encoder[a].count, 0.5L);
        EXPECT_EQ(backlash[a].position, 0.1L);
        EXPECT_EQ(backlash[a].tension, 0);
        EXPECT_EQ(channel[a].errors, 5);
        EXPECT_EQ(restart_at_zero[a], 0);
        EXPECT_EQ(restart_at_count[a], 0);
    }
}

TEST_F(zero, function_keys_in_the_readout_zero_their_axis) {
    for (int a = 0; a < axis_count; ++a) counted(a, 1, 1);
    // F2 arrives as an extended key, but '=' is the bare code 61, and it must zero Z just as F3
    // does. X gets no key and keeps its 1, and the Esc (27) queued last ends the readout so that
    // read_encoders returns.
    extended(console::key_f2);
    type("=");  // the same code as F3's second read
    keys({27});
    read_encoders();
    EXPECT_EQ(encoder_X.count, 1);
    EXPECT_EQ(encoder_Y.count, 0);
    EXPECT_EQ(encoder_Z.count, 0);
}

}  // namespace
