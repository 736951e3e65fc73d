/*
 * Checks quadrature_step, which judges a new two-phase state against the three states before it
 * and returns the count, moved by one unit or left alone. The history lives in the shared channel
 * array: a test sets it, feeds states in order, then looks at the count, errors and error_flag.
 * Each call shifts the history by one state, so the order of calls decides the later results.
 */
#include <climits>
#include <vector>

#include "support/reset.h"
#include "acquire/decoder.h"
#include "support/harness.h"

namespace {

class decoder : public harness::dro_test {
protected:
    // Oldest state first. The axis here is an index from 0, while quadrature_step numbers axes
    // from 1; errors and error_flag are left as they were.
    static void history(int h3, int h2, int h1, int axis = 0) {
        channel[axis].laststate3 = static_cast<int16>(h3);
        channel[axis].laststate2 = static_cast<int16>(h2);
        channel[axis].laststate = static_cast<int16>(h1);
    }
    // Feeds states to X one at a time from the current history; returns the count.
    static real80 walk(const std::vector<int>& states, real80 unit = 1.0L, real80 count = 0.0L) {
        // The history stays in the channel between calls, so a second walk goes on where the first
        // ended if its count is passed in.
        for (int s : states) count = quadrature_step(static_cast<int16>(s), unit, count, 1);
        return count;
    }
};

// True when exactly one of the two phase bits differs: 0 and 2 give 2, while 0 and 3 give 3 and
// equal states give 0.
bool neighbours(int a, int b) {
    const int d = a ^ b;
    return d == 1 || d == 2;
}

// Up is 0 -> 2 -> 3 -> 1 -> 0: the higher phase leads.
int up_from(int s) {
    static const int next[4] = {2, 0, 3, 1};
    return next[s];
}

TEST_F(decoder, every_window_follows_the_neighbour_rule) {
    int valid = 0;
    int32 errors = 0;
    for (int h3 = 0; h3 < 4; ++h3)
        for (int h2 = 0; h2 < 4; ++h2)
            for (int h1 = 0; h1 < 4; ++h1)
                for (int s = 0; s < 4; ++s) {
                    SCOPED_TRACE(::testing::Message() << "window " << h3 << h2 << h1 << s);
                    history(h3, h2, h1);
                    channel_X.error_flag = 0;
                    const bool ok = neighbours(h3, h2) && neighbours(h2, h1) && neighbours(h1, s);
                    // A valid step that is not up must be down, since a state has just two
                    // neighbours: from 0, state 2 gives 10.5 and state 1 gives 9.5.
                    const real80 expected = !ok ? 10.0L : up_from(h1) == s ? 10.5L : 9.5L;
                    EXPECT_EQ(quadrature_step(static_cast<int16>(s), 0.5L, 10.0L, 1), expected);
                    if (!ok) ++errors;
                    valid += ok;
                    EXPECT_EQ(channel_X.errors, errors);
                    EXPECT_EQ(channel_X.error_flag, ok ? 0 : 1);
                    EXPECT_EQ(channel_X.laststate3, h2);
                    EXPECT_EQ(channel_X.laststate2, h1);
                    EXPECT_EQ(channel_X.laststate, s);
                }
    // Four oldest states, then two neighbours at each of three steps: 4 * 2 * 2 * 2.
    EXPECT_EQ(valid, 32);
}

TEST_F(decoder, start_up_history_rejects_the_first_changes) {
    struct walk_case {
        std::vector<int> states;
        real80 count;
        int32 errors;
    };
    // The history starts as 0 0 0, so {2, 3} ends on the window 0 0 2 3, where the repeated 0 is
    // no neighbour step.
    const walk_case cases[] = {
        {{2}, 0, 1},
        {{2, 3}, 0, 2},
        {{2, 3, 1}, 1, 2},        // third change counts: 2 is a neighbour of 0
        {{1, 3, 2}, -1, 2},       // likewise down, from 1
        {{3, 1, 0}, 0, 3},        // 3 is no neighbour of 0: the third is invalid too
        {{3, 1, 0, 2}, 1, 3},     // and counting starts with the fourth
    };
    for (const auto& c : cases) {
        reset_program_state();
        EXPECT_EQ(walk(c.states), c.count);
        EXPECT_EQ(channel_X.errors, c.errors);
        EXPECT_EQ(channel_X.error_flag, 1);
    }
}

TEST_F(decoder, clean_walks_count_one_unit_per_change_and_a_jump_costs_three) {
    history(3, 1, 0);  // as after a clean upward walk ending in 0
    EXPECT_EQ(walk({2, 3, 1, 0, 2, 3, 1, 0}), 8);
    history(2, 3, 1);  // a clean upward walk ending in 1
    EXPECT_EQ(walk({0, 2, 3, 1, 0}), 5);
    history(1, 3, 2);
    EXPECT_EQ(walk({0, 1, 3, 2, 0}), -5);
    EXPECT_EQ(channel_X.errors, 0);
    EXPECT_EQ(channel_X.error_flag, 0);

    // 0 -> 3 inside a clean walk: the jump and the next two changes are invalid.
    history(1, 3, 2);
    real80 count = walk({0});
    EXPECT_EQ(count, -1);
    // The windows 3 2 0 3, 2 0 3 1 and 0 3 1 0 all contain the step 0 -> 3; the next one, 3 1 0 2,
    // does not.
    count = walk({3, 1, 0}, 1.0L, count);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(channel_X.errors, 3);
    EXPECT_EQ(walk({2}, 1.0L, count), 0);  // the fourth counts again
    EXPECT_EQ(channel_X.errors, 3);
}

TEST_F(decoder, a_reversal_comes_back_to_the_same_count) {
    history(0, 1, 3);
    real80 count = walk({2}, 0.001L, 5.0L);  // 3 -> 2 is down
    const real80 before = count;
    count = walk({3}, 0.001L, count);
    EXPECT_EQ(count, before + 0.001L);
    count = walk({2}, 0.001L, count);
    // Repeats the same two operations: 0.001 has no exact binary form, so adding and then
    // subtracting it need not give `before` again.
    EXPECT_EQ(count, before + 0.001L - 0.001L);
    EXPECT_EQ(channel_X.errors, 0);
}

TEST_F(decoder, unit_is_used_as_given) {
    history(3, 1, 0);
    EXPECT_EQ(walk({2, 3, 1}, 0.0L, 7.0L), 7.0L);
    EXPECT_EQ(channel_X.errors, 0);
    EXPECT_EQ(walk({2}, 0.0L, 7.0L), 7.0L);  // 1 -> 2: invalid, counted although unit is 0
    EXPECT_EQ(channel_X.errors, 1);
    history(3, 1, 0);
    EXPECT_EQ(walk({2, 3, 1}, -0.25L), -0.75L);
}

TEST_F(decoder, errors_wrap_and_the_flag_stays_set) {
    channel_X.errors = INT32_MAX;
    walk({3});  // 0 -> 3 from (0, 0, 0)
    EXPECT_EQ(channel_X.errors, INT32_MIN);
    EXPECT_EQ(channel_X.error_flag, 1);
    history(3, 1, 0);
    walk({2});
    EXPECT_EQ(channel_X.error_flag, 1);  // only the display clears it
    EXPECT_EQ(channel_X.errors, INT32_MIN);
}

TEST_F(decoder, the_axis_number_selects_the_channel) {
    // Index 1 is Y, which quadrature_step calls axis 2. Z keeps its start-up history, so its first
    // change is an error.
    history(3, 1, 0, 1);
    EXPECT_EQ(quadrature_step(2, 1.0L, 0.0L, 2), 1.0L);
    EXPECT_EQ(channel_Y.laststate, 2);
    EXPECT_EQ(quadrature_step(1, 1.0L, 0.0L, 3), 0.0L);
    EXPECT_EQ(channel_Z.errors, 1);
    EXPECT_EQ(channel_X.laststate, 0);
    EXPECT_EQ(channel_X.errors, 0);
    EXPECT_EQ(channel_Y.errors, 0);
}

TEST_F(decoder, a_history_value_out_of_range_is_an_invalid_window) {
    // 1 ^ 7 is 6 and 7 ^ 2 is 5, so neither pair differs in a single phase bit and the count stays
    // 0.
    history(3, 1, 7);
    EXPECT_EQ(walk({2}), 0);
    EXPECT_EQ(channel_X.errors, 1);
    EXPECT_EQ(channel_X.laststate2, 7);
}

}  // namespace
