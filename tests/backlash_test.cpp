#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/reset.h"
#include "acquire/backlash.h"
#include "acquire/direction.h"
#include "support/harness.h"

namespace {

using harness::dro_test;

// Expected: a hold (the shown value stays), whatever the value.
constexpr real80 H = std::numeric_limits<real80>::infinity();
// NaN compares unequal even to itself, so run() has to detect this marker with std::isnan; the
// infinity in H can be tested with ==.
constexpr real80 no_check = std::numeric_limits<real80>::quiet_NaN();

// What happens before a call: a new count, or one of the requests the screens leave.
enum class event { count, toggle_direction, zero_request, value_request };

// One entry of a sequence. Requests only change global state; their effect shows in the count
// steps that follow.
struct step {
    event what;
    real80 input;     // the count passed in (for value_request: the typed value)
    real80 expected;  // H for a hold; unused for requests
};

step in(real80 e, real80 expected) { return {event::count, e, expected}; }
// The settings screen's count-direction toggle.
step toggle() { return {event::toggle_direction, 0, 0}; }
// The quick zero in Master Mode.
step zeroed() { return {event::zero_request, 0, 0}; }
// A current value typed on the settings screen.
step typed(real80 value) { return {event::value_request, value, 0}; }

// One row of the table. The steps depend on each other: an expected value holds only after the
// steps before it, so inserting or dropping one changes the later expectations too.
struct run_case {
    const char* name;
    char axis;
    int16 tension;
    real80 lash;
    real80 unit;
    std::vector<step> steps;
    real80 final_point;  // changed_direction_point after the run, or no_check
};

// The calls as the display pass makes them: the count in, the result stored unless held.
class backlash : public dro_test {
protected:
    void run(const run_case& c) {
        const int a = axis_index(c.axis);
        ::backlash[a].tension = c.tension;
        ::backlash[a].distance = c.lash;
        unit[a] = c.unit;
        int call = 0;
        for (const step& s : c.steps) {
            switch (s.what) {
                case event::toggle_direction:
                    reverse_count_direction(a, reversal::negates_count);
                    continue;
                case event::zero_request:
                    restart_at_zero[a] = 1;
                    ::backlash[a].position = 0;
                    continue;
                case event::value_request:
                    encoder[a].count = s.input;
                    ::backlash[a].position = s.input;
                    restart_at_count[a] = 1;
                    continue;
                case event::count:
                    break;
            }
            ++call;
            encoder[a].count = s.input;
            const backlash_answer r = apply_backlash(c.axis, ::backlash[a].distance, encoder[a].count);
            if (s.expected == H) {
                EXPECT_TRUE(r.hold) << c.name << ", call " << call << ", input " << double(s.input);
                // A hold stands for the value shown before it.
                EXPECT_EQ(r.value, ::backlash[a].position) << c.name << ", call " << call;
            } else {
                EXPECT_FALSE(r.hold) << c.name << ", call " << call << ", input " << double(s.input);
                EXPECT_NEAR(double(r.value), double(s.expected), 1e-12)
                    << c.name << ", call " << call << ", input " << double(s.input);
            }
            if (!r.hold) ::backlash[a].position = r.value;
        }
        if (!std::isnan(c.final_point)) {
            EXPECT_NEAR(double(backlash_history[a].changed_direction_point), double(c.final_point), 1e-12)
                << c.name;
        }
        EXPECT_EQ(::backlash[a].reversed, 0) << c.name;
        EXPECT_EQ(restart_at_zero[a], 0) << c.name;
        EXPECT_EQ(restart_at_count[a], 0) << c.name;
        for (int other = 0; other < axis_count; ++other) {
            if (other == a) continue;
            EXPECT_EQ(backlash_history[other].lasttime, 0) << c.name << ": another axis' history moved";
            EXPECT_EQ(::backlash[other].position, 0) << c.name;
        }
    }
};

// With lash 0.010 and tension right, a rising count is shown as it is and a falling one with the
// lash added. At the turn after 0.030, 0.029 is a hold and 0.028 still gives 0.030; the reading
// then rests at 0.029 until count plus lash drops below it, as in 0.018 + 0.010 = 0.028. With
// tension left the rising count has the lash taken off, 0.012 - 0.010 = 0.002, and the falling one
// ends up as it is.
const run_case cases[] = {
    {"no lash, tension left", 'x', 0, 0, 0.001L,
     {in(1, 0), in(2, 2), in(3, 3), in(4, 4), in(5, 5), in(4, H), in(3, 5), in(2, 2), in(1, 1), in(2, H), in(3, 3)},
     2},
    {"no lash, tension right, on Z", 'z', 1, 0, 0.001L,
     {in(1, 0), in(2, 2), in(3, 3), in(4, 4), in(5, 5), in(4, H), in(3, 5), in(2, 2), in(1, 1), in(2, H), in(3, 3)},
     2},
    {"same input keeps the value and still shifts the history", 'x', 0, 0, 0.001L,
     {in(1, 0), in(2, 2), in(3, 3), in(3, 3), in(4, 3), in(5, 5)}, no_check},
    {"a true result of 999 is a reading, not a hold", 'y', 1, 0, 0.001L,
     {in(997, 0), in(998, 998), in(999, 999), in(1000, 1000), in(999, H), in(998, 1000), in(997, 997)}, no_check},
    // From start-up (P 0, zone above it): held at D, then the raw count once E reaches D.
    {"tension right through reversals", 'x', 1, 0.01L, 0.001L,
     {in(0.001L, 0), in(0.002L, 0.010L), in(0.005L, 0.010L), in(0.009L, 0.010L), in(0.012L, 0.012L),
      in(0.020L, 0.020L), in(0.030L, 0.030L),
      in(0.029L, H), in(0.028L, 0.030L), in(0.025L, 0.029L), in(0.020L, 0.029L), in(0.018L, 0.028L),
      in(0.010L, 0.020L),
      in(0.011L, H), in(0.012L, 0.021L), in(0.020L, 0.021L), in(0.022L, 0.022L)},
     0.011L},
    {"tension left through reversals", 'y', 0, 0.01L, 0.001L,
     {in(0.001L, 0), in(0.002L, 0), in(0.005L, 0), in(0.009L, 0), in(0.012L, 0.002L), in(0.020L, 0.010L),
      in(0.030L, 0.020L),
      in(0.029L, H), in(0.028L, 0.020L), in(0.025L, 0.019L), in(0.020L, 0.019L), in(0.018L, 0.018L),
      in(0.010L, 0.010L),
      in(0.011L, H), in(0.012L, 0.011L), in(0.020L, 0.011L), in(0.022L, 0.012L)},
     0.011L},
    {"a short reversal inside the zone keeps the old point", 'x', 1, 0.01L, 0.001L,
     {in(0.001L, 0), in(0.002L, 0.010L), in(0.012L, 0.012L), in(0.030L, 0.030L), in(0.029L, H), in(0.028L, 0.030L),
      in(0.025L, 0.029L), in(0.026L, H), in(0.027L, 0.029L), in(0.030L, 0.030L), in(0.031L, 0.031L)},
     0.029L},
    // Binary-exact values: a reversal exactly one lash from the point counts as far enough.
    {"a reversal one full lash away moves the point", 'x', 1, 1, 0.25L,
     {in(0.25L, 0), in(0.5L, 1), in(1.5L, 1.5L), in(3, 3), in(2.75L, H), in(2.5L, 3), in(2.25L, 2.75L),
      in(1.5L, 2.5L), in(1.75L, H)},
     1.75L},
    // The count moved on by two steps between the toggle and the next display pass.
    {"direction toggled while moving up", 'x', 1, 0.01L, 0.001L,
     {in(0.001L, 0), in(0.002L, 0.010L), in(0.005L, 0.010L), in(0.009L, 0.010L), in(0.012L, 0.012L),
      in(0.020L, 0.020L), in(0.030L, 0.030L), toggle(),
      in(-0.032L, -0.032L), in(-0.035L, -0.035L), in(-0.034L, H), in(-0.033L, -0.034L), in(-0.020L, -0.030L)},
     -0.034L},
    {"direction toggled while moving down", 'z', 1, 0.01L, 0.001L,
     {in(-0.001L, 0), in(-0.002L, 0), in(-0.005L, 0.005L), in(-0.012L, -0.002L), in(-0.020L, -0.010L), toggle(),
      in(0.022L, 0.012L), in(0.025L, 0.015L), in(0.024L, H), in(0.023L, 0.015L), in(0.020L, 0.014L)},
     0.024L},
    {"restart at zero, tension left", 'x', 0, 0.01L, 0.001L,
     {in(0.001L, 0), in(0.002L, 0), in(0.012L, 0.002L), in(0.030L, 0.020L), zeroed(),
      in(0, 0), in(0.001L, H), in(0.002L, 0), in(0.012L, 0.002L)},
     0},
    // The count passed with the request is taken as 0: it would show 0.005 otherwise.
    {"restart at zero, tension right", 'y', 1, 0.01L, 0.001L,
     {in(0.001L, 0), in(0.002L, 0.010L), in(0.030L, 0.030L), zeroed(),
      in(0.005L, 0), in(-0.001L, H), in(-0.002L, 0), in(-0.005L, 0), in(-0.012L, -0.002L)},
     0},
    {"restart at a typed value, tension left", 'x', 0, 0.01L, 0.001L,
     {in(0.001L, 0), in(0.002L, 0), in(0.012L, 0.002L), typed(0.5L),
      in(0.5L, 0.5L), in(0.5L, 0.5L), in(0.501L, H), in(0.502L, 0.5L), in(0.515L, 0.505L)},
     0.5L},
    {"restart at a typed value, tension right", 'z', 1, 0.01L, 0.001L,
     {in(0.001L, 0), in(0.002L, 0.010L), typed(0.5L),
      in(0.5L, 0.5L), in(0.5L, 0.5L), in(0.499L, H), in(0.495L, 0.5L), in(0.485L, 0.495L)},
     0.5L},
};

TEST_F(backlash, input_sequences_give_the_expected_readings) {
    for (const run_case& c : cases) {
        // The fixture is set up once for the whole table, so without this a case would start from
        // the history and position of the one before.
        reset_program_state();
        run(c);
    }
}

TEST_F(backlash, restart_at_count_takes_the_live_count_and_asks_for_a_redraw) {
    unit_X = 0.001L;
    encoder_X.count = 2.5L;  // counted on since the caller read 2.4
    restart_at_count_X = 1;
    // Passes 2.4 while the encoder holds 2.5, so the answer tells which of the two was used.
    const backlash_answer r = apply_backlash('x', 0.01L, 2.4L);
    EXPECT_FALSE(r.hold);
    EXPECT_EQ(r.value, 2.5L);
    EXPECT_EQ(channel_X.changed, 1);
    EXPECT_EQ(restart_at_count_X, 0);
    EXPECT_EQ(backlash_history[0].changed_direction_point, 2.5L);
    // The restart fills the history as if the count had come down to 2.5 in steps of one unit:
    // 2.502, then 2.501.
    EXPECT_EQ(backlash_history[0].lasttime, 2.5L + 0.001L);
    EXPECT_EQ(backlash_history[0].lastlasttime, 2.5L + 2 * 0.001L);
    EXPECT_EQ(backlash_X.rightleft, 1);
}

// Requests wait on Y and Z during a call for X; both must still be pending afterwards for their
// own axis to act on.
TEST_F(backlash, a_request_on_one_axis_leaves_the_others_alone) {
    restart_at_zero_Y = 1;
    restart_at_count_Z = 1;
    apply_backlash('x', 0.01L, 0.001L);
    EXPECT_EQ(restart_at_zero_Y, 1);
    EXPECT_EQ(restart_at_count_Z, 1);
    EXPECT_EQ(channel_Z.changed, 0);
}

TEST_F(backlash, an_unknown_axis_changes_nothing) {
    // A pending request on X would reveal an unknown letter being handled as the first axis: the
    // flag would be cleared and the value changed.
    restart_at_zero_X = 1;
    const backlash_answer r = apply_backlash('w', 0.01L, 3.25L);
    EXPECT_FALSE(r.hold);
    EXPECT_EQ(r.value, 3.25L);
    EXPECT_EQ(restart_at_zero_X, 1);
    EXPECT_EQ(backlash_history[0].lasttime, 0);
}

class backlash_debug : public dro_test {
protected:
    void SetUp() override {
        dro_test::SetUp();
        console::set_text_mode(40);
        debug_backlash = 1;
    }
    // Joins rows and ends each with a bar, so a blank row still shows up as a lone bar. The second
    // argument is a number of rows: (15, 9) reads rows 15 to 23.
    static std::string rows_from(int first, int count) {
        std::string s;
        for (int r = first; r < first + count; ++r) s += trim(console::row_text(r)) + "|";
        return s;
    }
    // Strips trailing blanks only; leading ones stay, so text that starts in the wrong column
    // fails the comparison.
    static std::string trim(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    // Unlike rows_from, takes the last row itself, and includes it.
    static bool rows_blank(int first, int last) {
        for (int r = first; r <= last; ++r)
            if (!trim(console::row_text(r)).empty()) return false;
        return true;
    }
};

TEST_F(backlash_debug, x_writes_its_state_before_the_decision_below_row_14) {
    // The cells' colours stay: the block goes through the stream.
    console::set_text_position(20, 1);
    console::set_bk_color(1);
    console::out_text("    ");
    // Back to background 0 before the calls, so text written in the current colour would visibly
    // change the four prepared cells.
    console::set_bk_color(0);
    apply_backlash('x', 0.01L, 0.001L);
    apply_backlash('x', 0.01L, 0.002L);
    EXPECT_TRUE(rows_blank(14, 14));
    // The block shows the second call with the history not yet shifted: encoder is 0.002 while
    // lasttime is still the first call's 0.001.
    EXPECT_EQ(rows_from(15, 9),
              "dif 0.002|far_enough 0|backlash_X.rightleft 1|"
              "encoder 0.002|lasttime 0.001|lastlasttime 0|"
              "changed_direction_point 0|backlash_X.tension 0|lastlastlasttime0|");
    // Row 20 now carries the lastlasttime line, the sixth of the block from row 15, and its first
    // four cells must still have background 1.
    EXPECT_TRUE(colors(20, 1, 4, 7, 1));
}

TEST_F(backlash_debug, restart_at_zero_writes_it_with_the_input_taken_as_zero) {
    unit_X = 0.001L;
    restart_at_zero_X = 1;
    apply_backlash('x', 0.01L, 0.005L);
    // Although 0.005 was passed, encoder reads 0, and the history already holds the restart's
    // values, one and two units of 0.001 above it.
    EXPECT_EQ(rows_from(15, 9),
              "dif 0|far_enough 0|backlash_X.rightleft 1|"
              "encoder 0|lasttime 0.001|lastlasttime 0.002|"
              "changed_direction_point 0|backlash_X.tension 0|lastlastlasttime0|");
}

TEST_F(backlash_debug, silent_for_y_and_z_for_restart_at_count_and_when_off) {
    apply_backlash('y', 0.01L, 0.001L);
    apply_backlash('z', 0.01L, 0.001L);
    // Set while debugging is still on, so the silence of the next call comes from the restart and
    // not from the switch.
    restart_at_count_X = 1;
    apply_backlash('x', 0.01L, 0.001L);
    debug_backlash = 0;
    apply_backlash('x', 0.01L, 0.002L);
    debug_backlash = 2;  // only 1 switches it on
    apply_backlash('x', 0.01L, 0.003L);
    // One check at the end is enough for the five calls, since nothing in between clears the
    // screen.
    EXPECT_TRUE(rows_blank(1, 25));
}

}  // namespace
