// The adapter's whole counts applied to the readers' records: the same counts as the
// decoder's steps, the 32-bit wrap, the count direction, rotary turns, invalid totals and
// a restarted adapter.
#include <chrono>
#include <cstdint>

#include "acquire/decoder.h"
#include "acquire/readers.h"
#include "acquire/whole_counts.h"
#include "support/harness.h"
#include "support/reset.h"

namespace {

class whole_counts : public harness::dro_test {
protected:
    // A reading of the boot `boot` with these counts (and totals), a millisecond after the
    // last, from an adapter fast enough for any move below 2^30.
    counter::reading at(std::int32_t x, std::int32_t y = 0, std::int32_t z = 0, std::uint32_t boot = 1,
                        std::uint32_t ex = 0, std::uint32_t ey = 0, std::uint32_t ez = 0) {
        counter::reading r{};
        r.boot_id = boot;
        r.counts_invalid = true;
        r.rate = 0xFFFFFFFFu;
        r.ns = ns += 1000000;
        r.count[0] = x;
        r.count[1] = y;
        r.count[2] = z;
        r.invalid[0] = ex;
        r.invalid[1] = ey;
        r.invalid[2] = ez;
        return r;
    }
    std::int64_t ns = 0;
    // The count of axis X after `n` clean decoder steps (up for n > 0) from `start`.
    static real80 decoder_steps(long n, real80 unit, real80 start) {
        static const int up[4] = {2, 0, 3, 1};    // 0 -> 2 -> 3 -> 1 -> 0
        static const int down[4] = {1, 3, 0, 2};
        channel_X.laststate = 0;
        channel_X.laststate2 = 1;
        channel_X.laststate3 = 0;
        real80 c = start;
        const long steps = n < 0 ? -n : n;
        for (long i = 0; i < steps; ++i) {
            const int s = n > 0 ? up[channel_X.laststate] : down[channel_X.laststate];
            c = quadrature_step(static_cast<int16>(s), unit, c, 1);
        }
        EXPECT_EQ(channel_X.errors, 0);
        return c;
    }
};

TEST_F(whole_counts, n_steps_of_the_adapter_give_the_count_of_n_decoder_steps) {
    // Units whose sums round: the figure depends on adding one unit a step in order.
    struct move_case {
        real80 unit;
        real80 start;
        long steps;
        int frames;  // the move spread over this many readings
    };
    const move_case cases[] = {
        {0.001L, 0.0L, 1000, 1},   {0.001L, 0.0L, 1000, 7},       {0.0005L, 12.3456L, -4321, 3},
        {0.1L, -3.3L, 777, 777},   {1.0L / 3.0L, 0.0L, 30001, 2}, {0.00254L, 1e6L, -65536, 1},
    };
    for (const move_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "unit " << static_cast<double>(c.unit) << " steps " << c.steps);
        reset_program_state();
        const real80 expected = decoder_steps(c.steps, c.unit, c.start);
        reset_program_state();
        unit_X = c.unit;
        encoder_X.count = c.start;
        apply_whole_counts(at(1000));  // the starting point: nothing moves
        EXPECT_EQ(encoder_X.count, c.start);
        for (int f = 1; f <= c.frames; ++f)
            apply_whole_counts(at(static_cast<std::int32_t>(1000 + c.steps * f / c.frames)));
        EXPECT_EQ(encoder_X.count, expected);
        EXPECT_EQ(channel_X.changed, 1);
        EXPECT_EQ(encoder_Y.count, 0.0L);
        EXPECT_EQ(channel_Y.changed, 0);
    }
}

TEST_F(whole_counts, the_difference_is_taken_as_a_32_bit_number_across_the_wrap) {
    unit_X = unit_Y = 1.0L;
    apply_whole_counts(at(INT32_MAX - 5, INT32_MIN + 2));
    apply_whole_counts(at(INT32_MIN + 4, INT32_MAX - 1));  // X +10 up through the wrap, Y -4 down
    EXPECT_EQ(encoder_X.count, 10.0L);
    EXPECT_EQ(encoder_Y.count, -4.0L);
    // Half the range either way is the largest move a reading can carry.
    apply_whole_counts(at(INT32_MIN + 4 + 65536));
    EXPECT_EQ(encoder_X.count, 10.0L + 65536.0L);
}

TEST_F(whole_counts, count_dir_reverses_the_adapters_direction) {
    unit[0] = unit[1] = unit[2] = 0.5L;
    channel_Y.count_dir = 1;
    apply_whole_counts(at(0, 0, 0));
    apply_whole_counts(at(10, 10, -10));
    EXPECT_EQ(encoder_X.count, 5.0L);
    EXPECT_EQ(encoder_Y.count, -5.0L);
    EXPECT_EQ(encoder_Z.count, -5.0L);
}

TEST_F(whole_counts, a_rotary_axis_keeps_its_count_within_a_turn_and_counts_the_turns) {
    rotary_X.on = 1;
    rotary_X.counts_per_rev = 720;
    unit_X = 1.0L;
    apply_whole_counts(at(0));
    apply_whole_counts(at(-5));
    EXPECT_EQ(encoder_X.count, 715.0L);
    EXPECT_EQ(rotary_X.revolutions, -1);
    apply_whole_counts(at(-5 + 10 * 720 + 15));
    EXPECT_EQ(encoder_X.count, 10.0L);
    EXPECT_EQ(rotary_X.revolutions, 10);  // 7210 steps from the start: 10 turns and 10
    // The decoder's readers keep the same turns from the same path.
    reset_program_state();
    rotary_X.on = 1;
    rotary_X.counts_per_rev = 720;
    unit_X = 1.0L;
    encoder_X.count = decoder_steps(-5, 1.0L, 0.0L);
    rotary_bookkeeping(0);
    EXPECT_EQ(encoder_X.count, 715.0L);
    EXPECT_EQ(rotary_X.revolutions, -1);
}

TEST_F(whole_counts, a_jump_beyond_the_stepwise_limit_is_applied_at_once) {
    unit_X = 0.001L;
    apply_whole_counts(at(0));
    apply_whole_counts(at(static_cast<std::int32_t>(stepwise_limit * 100)));
    EXPECT_NEAR(static_cast<double>(encoder_X.count), static_cast<double>(stepwise_limit) * 100 * 0.001, 1e-9);
    bool axes[axis_count];
    EXPECT_FALSE(counter_jumped(axes));
}

TEST_F(whole_counts, a_move_the_rate_does_not_allow_keeps_the_position_marks_the_axis_and_counts_on) {
    unit_X = unit_Y = 1.0L;
    apply_whole_counts(at(1000, 50));
    // To INT32_MIN: 2^31 - 1000 down is no move any machine makes.
    apply_whole_counts(at(INT32_MIN, 51));
    EXPECT_EQ(encoder_X.count, 0.0L);
    EXPECT_EQ(encoder_Y.count, 1.0L);  // the other axes count on
    EXPECT_EQ(channel_X.errors, 1);
    EXPECT_EQ(channel_X.error_flag, 1);
    bool axes[axis_count];
    ASSERT_TRUE(counter_jumped(axes));
    EXPECT_TRUE(axes[0] && !axes[1] && !axes[2]);
    EXPECT_FALSE(counter_restarted(axes));
    // Back where it was: one frame was wrong, and counting goes on from the last good count.
    apply_whole_counts(at(1003, 51));
    EXPECT_EQ(encoder_X.count, 3.0L);
    // Away again, and the next count follows on from there: the count is really there now,
    // and later moves are taken from it; the mark stays until the axis is zeroed or set.
    apply_whole_counts(at(1003 + (1 << 30), 51));
    apply_whole_counts(at(1005 + (1 << 30), 51));
    EXPECT_EQ(encoder_X.count, 3.0L);
    apply_whole_counts(at(1010 + (1 << 30), 51));
    EXPECT_EQ(encoder_X.count, 8.0L);
    EXPECT_EQ(channel_X.errors, 2);
    EXPECT_TRUE(counter_jumped(axes));
    counter_axis_trusted(0);
    EXPECT_FALSE(counter_jumped(axes));
}

TEST_F(whole_counts, a_move_is_plausible_within_the_rate_over_the_time_and_the_slack) {
    const std::int64_t ms = 1000000;
    const std::int64_t slack = std::chrono::duration_cast<std::chrono::nanoseconds>(counter::buffering_slack).count();
    struct plausible_case {
        std::int64_t steps, ns;
        std::uint32_t rate;
        bool plausible;
    };
    const plausible_case cases[] = {
        {0, 0, 1, true},
        {150000 / 10 + 1, 0, 150000, true},    // the slack's worth at once, and one edge
        {150000 / 10 + 2, 0, 150000, false},
        {-(150000 / 10 + 2), 0, 150000, false},  // either way
        {300 + 15000, 2 * ms, 150000, true},   // 2 ms of frames
        {300 + 15002, 2 * ms, 150000, false},
        {1515 + 1, 10000 * ms, 150, true},  // 10 s and the slack at 150 a second
        {1515 + 2, 10000 * ms, 150, false},
        {(1 << 30) - 1, 1000000 * ms, 0xFFFFFFFFu, true},
        {1 << 30, 1000000 * ms, 0xFFFFFFFFu, false},  // never, however long the time
        {-(std::int64_t{1} << 31), 1000000 * ms, 0xFFFFFFFFu, false},
        {15001, -5 * ms, 150000, true},  // read out of order: no time, only the slack
        {15002, -5 * ms, 150000, false},
    };
    for (const plausible_case& c : cases)
        EXPECT_EQ(counter::plausible_move(c.steps, c.ns, c.rate), c.plausible)
            << c.steps << " steps in " << c.ns << " ns at " << c.rate << " (slack " << slack << " ns)";
}

TEST_F(whole_counts, flagged_losses_and_a_total_that_steps_back_are_possible_errors) {
    apply_whole_counts(at(0, 0, 0, 1, 5, 0, 0));
    counter::reading r = at(0, 0, 0, 1, 5, 0, 0);
    r.lost[1] = true;
    apply_whole_counts(r);
    EXPECT_EQ(channel_X.errors, 0);
    EXPECT_EQ(channel_Y.errors, 1);
    EXPECT_EQ(channel_Y.error_flag, 1);
    apply_whole_counts(at(0, 0, 0, 1, 2, 0, 0));  // X's total 5 to 2: one possible error, not 2^32 - 3
    EXPECT_EQ(channel_X.errors, 1);
    apply_whole_counts(at(0, 0, 0, 1, 4, 0, 0));
    EXPECT_EQ(channel_X.errors, 3);
}

TEST_F(whole_counts, a_restart_before_its_counts_marks_and_takes_the_next_reading_as_the_start) {
    unit_X = 1.0L;
    apply_whole_counts(at(0));
    apply_whole_counts(at(100));
    counter::reading r = at(0, 0, 0, 2);
    r.restart = true;
    r.no_counts = true;
    apply_whole_counts(r);
    bool axes[axis_count];
    EXPECT_TRUE(counter_restarted(axes));
    apply_whole_counts(at(40, 0, 0, 2));  // the start of the new boot: nothing moves
    EXPECT_EQ(encoder_X.count, 100.0L);
    apply_whole_counts(at(45, 0, 0, 2));
    EXPECT_EQ(encoder_X.count, 105.0L);
    // A restart flagged under the same boot id (its sequence ran back) is one too.
    counter_axis_trusted(0), counter_axis_trusted(1), counter_axis_trusted(2);
    r = at(3, 0, 0, 2);
    r.restart = true;
    apply_whole_counts(r);
    EXPECT_EQ(encoder_X.count, 105.0L);
    EXPECT_TRUE(counter_restarted(axes));
    apply_whole_counts(at(4, 0, 0, 2));
    EXPECT_EQ(encoder_X.count, 106.0L);
}

TEST_F(whole_counts, new_invalid_totals_are_added_to_the_axis_errors) {
    channel_Z.errors = 2;
    apply_whole_counts(at(0, 0, 0, 1, 0, 0, 0xFFFFFFFFu));
    EXPECT_EQ(channel_Z.errors, 2);  // the starting totals are the adapter's past
    EXPECT_EQ(channel_Z.error_flag, 0);
    apply_whole_counts(at(0, 0, 0, 1, 3, 0, 1));  // X +3, Z +2 across the wrap
    EXPECT_EQ(channel_X.errors, 3);
    EXPECT_EQ(channel_X.error_flag, 1);
    EXPECT_EQ(channel_X.changed, 1);
    EXPECT_EQ(channel_Y.error_flag, 0);
    EXPECT_EQ(channel_Z.errors, 4);
    // A device that counts none has no totals to add, whatever its frames say.
    counter::reading r = at(0, 0, 0, 1, 100, 100, 100);
    r.counts_invalid = false;
    apply_whole_counts(r);
    EXPECT_EQ(channel_X.errors, 3);
}

TEST_F(whole_counts, a_new_boot_id_marks_every_axis_until_it_is_zeroed_or_set) {
    unit_X = unit_Y = 1.0L;
    apply_whole_counts(at(0, 0, 0, 7));
    apply_whole_counts(at(100, 50, 0, 7));
    bool axes[axis_count];
    EXPECT_FALSE(counter_restarted(axes));
    // The adapter restarted: its counts began again at 0, and its first reading moves nothing.
    apply_whole_counts(at(3, 0, 0, 8));
    EXPECT_EQ(encoder_X.count, 100.0L);
    EXPECT_EQ(encoder_Y.count, 50.0L);
    ASSERT_TRUE(counter_restarted(axes));
    EXPECT_TRUE(axes[0] && axes[1] && axes[2]);
    // Counting goes on from the new start.
    apply_whole_counts(at(13, 0, 0, 8));
    EXPECT_EQ(encoder_X.count, 110.0L);
    counter_axis_trusted(0);
    counter_axis_trusted(2);
    ASSERT_TRUE(counter_restarted(axes));
    EXPECT_FALSE(axes[0]);
    EXPECT_TRUE(axes[1]);
    counter_axis_trusted(1);
    EXPECT_FALSE(counter_restarted(axes));
}

}  // namespace
