/*
 * Runs the polling reader against a simulated port and checks counts, errors, revolutions and the
 * number of port reads. The bytes come from a script, from fixed lines or from a machine moving in
 * step with the reads; poll_encoders turns them into the shared channel, encoder and rotary state.
 * Start-up history rejects the first changes, so tests in which the first change must count call
 * settle_at_machine before they poll. The last tests take the same path through the whole program
 * and through read_encoders.
 */
#include <cmath>
#include <string>
#include <vector>

#include "support/reset.h"
#include "acquire/readers.h"
#include "sim/machine_model.h"
#include "shell/shell.h"
#include "support/harness.h"
#include "support/sim_lockstep.h"

namespace {

using harness::settle_at_machine;

// The data-register byte with the three axes at these positions.
std::uint8_t at(std::int64_t x, std::int64_t y = 0, std::int64_t z = 0) {
    const std::int64_t p[3] = {x, y, z};
    return sim::lines_for(p);
}

class polling : public harness::dro_test {
protected:
    // Reads taken by one call.
    std::uint64_t poll_once(int16 td = 10) {
        // The port's read total keeps running, so the difference gives this call's share even
        // after earlier calls in the same test.
        const std::uint64_t before = pc.data_reads();
        poll_encoders(td);
        return pc.data_reads() - before;
    }
};

TEST_F(polling, a_waiting_key_returns_before_the_first_sample) {
    pc.count_reads();
    keys({'k'});
    // The lines differ from the start position, so a sample taken in spite of the key would show
    // in laststate as well as in the read total.
    pc.lines = at(1);
    poll_encoders(10);
    EXPECT_EQ(pc.data_reads(), 0u);
    EXPECT_TRUE(console::key_ready());
    EXPECT_EQ(channel_X.laststate, 0);
}

TEST_F(polling, returns_after_more_than_ten_times_time_display_quiet_samples) {
    // The threshold is td * 10 in 16 bits, and the sample that exceeds it is the last: 10 gives
    // 100, so 101 reads. With a threshold of 0 or below, the first quiet sample is already enough.
    struct {
        int16 td;
        std::uint64_t reads;
    } const cases[] = {
        {10, 101}, {1, 11}, {0, 1}, {-5, 1},
        {3277, 1},      // 32770 wraps to -32766
        {3276, 32761},  // the largest threshold
        {-3277, 32767}, // -32770 wraps to 32766
    };
    pc.count_reads();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.td);
        EXPECT_EQ(poll_once(c.td), c.reads);
        EXPECT_EQ(reader::poll.quiet_samples, 0);
    }
}

TEST_F(polling, a_key_return_keeps_the_quiet_count_for_the_next_call) {
    // The key arrives during read 30. That sample is still counted as quiet, and the key is
    // noticed before read 31.
    pc.set_read_hook([](std::uint64_t n) {
        if (n == 30) console::push_key('k');
    });
    EXPECT_EQ(poll_once(), 30u);
    EXPECT_EQ(reader::poll.quiet_samples, 30);
    console::clear_keys();
    // 30 quiet samples are carried over, so 71 more reach the 101 that end a wait with td 10.
    EXPECT_EQ(poll_once(), 71u);
}

TEST_F(polling, bits_6_and_7_alone_are_a_change_that_counts_nothing) {
    reader::poll.quiet_samples = 90;
    pc.script_bytes({0x40, 0xC0});
    // Had the two bytes passed as quiet, the count of 90 would have ended the call after 11 reads.
    EXPECT_EQ(poll_once(), 2u + 101u);  // the quiet count started again
    EXPECT_EQ(reader::poll.last_byte, 0xC0);
    for (int a = 0; a < axis_count; ++a) {
        EXPECT_EQ(channel[a].changed, 0);
        EXPECT_EQ(channel[a].errors, 0);
        EXPECT_EQ(channel[a].laststate, 0);
    }
}

TEST_F(polling, count_direction_exchanges_the_two_phases) {
    for (int16 dir : {0, 1}) {
        SCOPED_TRACE(dir);
        reset_program_state();
        channel_X.count_dir = dir;
        unit_X = 1.0L;
        std::vector<std::uint8_t> walk;
        // Up runs 0, 2, 3, 1. With the phases exchanged, 2 and 1 change places and the same bytes
        // read 0, 1, 3, 2, which is down.
        for (int p = 1; p <= 8; ++p) walk.push_back(at(p));
        pc.script_bytes(walk);
        poll_once();
        // From start-up the first two changes do not count.
        EXPECT_EQ(encoder_X.count, dir == 0 ? 6.0L : -6.0L);
        // The two rejected changes are errors in either direction, which leaves 6 of the 8 steps
        // to count.
        EXPECT_EQ(channel_X.errors, 2);
        EXPECT_EQ(channel_X.changed, 1);
        EXPECT_EQ(channel_Y.changed, 0);
        EXPECT_EQ(encoder_Y.count, 0.0L);
    }
}

struct rotary_case {
    const char* name;
    real80 start;
    std::vector<std::uint8_t> bytes;  // positions reached, as bytes
    real80 count;
    // Net turns, signed: up through the wrap adds one, down through it takes one away.
    int16 revolutions;
};

// Turns and angle follow the position alone: a turn down counts at the wrap from 0 to 719,
// the same point where a turn up counts, and other axes moving in between change nothing.
TEST_F(polling, rotary_axes_wrap_and_count_revolutions) {
    // A turn is 720 counts here. From 1500 one step up gives 1501, which is 2 turns and 61; from
    // -0.25 one step down gives -1.25, and adding 720 makes 718.75 with -1 turn.
    const rotary_case cases[] = {
        {"719 up", 719, {at(1)}, 0, 1},
        {"0 down", 0, {at(-1)}, 719, -1},
        {"3 down to 0", 3, {at(-1), at(-2), at(-3)}, 0, 0},
        {"3 down to 0 as Y moves", 3, {at(-1), at(-2), at(-2, 1), at(-3, 1)}, 0, 0},
        {"0 down, then up", 0, {at(-1), at(0)}, 0, 0},
        {"719 up, then down", 719, {at(1), at(0)}, 719, 0},
        {"beyond a turn, set by hand", 1500, {at(1)}, 61, 2},
        {"a fraction below 0, down", -0.25L, {at(-1)}, 718.75L, -1},
        {"a fraction above 0, down", 0.5L, {at(-1)}, 719.5L, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program_state();
        // Without this the first changes would be start-up errors, and the one-step cases would
        // count nothing.
        settle_at_machine(pc);
        rotary_X.on = 1;
        unit_X = 1.0L;
        encoder_X.count = c.start;
        pc.script_bytes(c.bytes);
        poll_once();
        EXPECT_EQ(encoder_X.count, c.count);
        EXPECT_EQ(rotary_X.revolutions, c.revolutions);
        EXPECT_EQ(channel_X.errors, 0);
    }
}

TEST_F(polling, a_key_return_right_after_a_wrap_shows_the_count_within_its_turn) {
    settle_at_machine(pc);
    rotary_X.on = 1;
    unit_X = 1.0L;
    encoder_X.count = 719;
    pc.script_bytes({at(1)});
    // The key comes with the very read that takes 719 to 720, so no quiet sample follows in this
    // call. The count must already be wrapped to 0 when it returns.
    pc.set_read_hook([](std::uint64_t n) {
        if (n == 1) console::push_key('k');
    });
    poll_once();
    EXPECT_EQ(encoder_X.count, 0);
    EXPECT_EQ(rotary_X.revolutions, 1);
}

TEST_F(polling, no_turn_is_kept_for_counts_per_turn_below_1) {
    for (int32 cpr : {0, -5}) {
        SCOPED_TRACE(cpr);
        reset_program_state();
        settle_at_machine(pc);
        rotary_X.on = 1;
        // A turn of 0 or -5 counts gives no range to wrap into, so 3 and two steps up is plainly
        // 5.
        rotary_X.counts_per_rev = cpr;
        unit_X = 1.0L;
        encoder_X.count = 3;
        pc.script_bytes({at(1), at(2)});
        poll_once();
        EXPECT_EQ(encoder_X.count, 5);
        EXPECT_EQ(rotary_X.revolutions, 0);
    }
}

TEST_F(polling, an_axis_that_is_not_rotary_is_never_wrapped) {
    settle_at_machine(pc);
    unit_X = 1.0L;
    // The rotary case that starts at 1500 is brought back within a turn; here rotary_X.on is not
    // set, and the size of the count alone must not cause a wrap.
    encoder_X.count = 800;  // beyond 720 counts per turn
    pc.script_bytes({at(1), at(2)});
    poll_once();
    EXPECT_EQ(encoder_X.count, 802);
    EXPECT_EQ(rotary_X.revolutions, 0);
}

class polling_run : public polling, public ::testing::WithParamInterface<int> {};

// The machine moves in lockstep with the reader: one step per `reads_per_step` reads.
TEST_P(polling_run, a_long_jog_ends_on_the_machine_position) {
    const auto steps = harness::jog_steps(200000, 7);
    settle_at_machine(pc);
    unit_X = 1.0L;
    unit_Y = 0.5L;
    // The units 1, 0.5 and -2 are exact in binary, so the sums stay exact and the long run can be
    // compared without a tolerance.
    unit_Z = -2.0L;
    channel_Z.count_dir = 1;
    pc.run_in_lockstep(steps, GetParam());
    while (!pc.lockstep_finished()) poll_encoders(time_display);
    EXPECT_EQ(encoder_X.count, pc.position(0));
    EXPECT_EQ(encoder_Y.count, 0.5L * pc.position(1));
    EXPECT_EQ(encoder_Z.count, 2.0L * pc.position(2));  // both reversals cancel
    for (int a = 0; a < axis_count; ++a) {
        EXPECT_EQ(pc.position(a), harness::travel(steps, a));
        EXPECT_EQ(channel[a].errors, 0);
    }
}

// One read per step is the tightest case, with a new position at each read; at 40 the reader sees
// long quiet stretches between steps.
INSTANTIATE_TEST_SUITE_P(reads_per_step, polling_run, ::testing::Values(1, 3, 40));

TEST_F(polling, the_readout_loop_polls_a_whole_run_from_start_up) {
    const auto steps = harness::jog_steps(30000, 11);
    // The leaving keys are typed only once the last step is made; a key waiting earlier would end
    // the readout with part of the run unread.
    pc.run_in_lockstep(steps, 2, [&](std::size_t n) {
        if (n == steps.size()) type("\x1bqy");  // leave the readout, quit, confirm
    });
    keys({'k', 'r'});  // the key wait for the missing encode.cfg, then Read Encoders
    EXPECT_EQ(program_main(), 0);
    ASSERT_TRUE(pc.lockstep_finished());
    for (int a = 0; a < axis_count; ++a) {
        SCOPED_TRACE(a);
        // Dividing by the unit turns the count back into steps, and rounding removes what repeated
        // additions of an inexact unit may have left.
        EXPECT_EQ(std::llround(encoder[a].count / unit[a]), harness::travel(steps, a));
        EXPECT_EQ(channel[a].errors, 0);  // the history starts from the port's first reading
    }
}

// Kept outside the hook so that the test can set it to zero before each mode.
int idle_turns;
// Gives the readout loop its end, also in the modes that take no samples. The test for exactly 50
// pushes a single Esc, even if further turns follow.
void esc_after_50_turns(bool) {
    if (++idle_turns == 50) console::push_key(console::key_esc);
}

TEST_F(polling, the_readout_loop_samples_only_with_irq_on_0) {
    for (int16 mode : {0, 2, -1}) {
        SCOPED_TRACE(mode);
        reset_program_state();
        irq_on = mode;
        pc.count_reads();
        const std::uint64_t before = pc.data_reads();
        idle_turns = 0;
        console::set_idle_hook(esc_after_50_turns);
        read_encoders();
        // One comparison covers both directions: mode 0 must read the port, while 2 and -1 must
        // leave the read total unchanged.
        EXPECT_EQ(pc.data_reads() > before, mode == 0);
        EXPECT_EQ(pc.get_vector(15), &sim::bios_handler);  // nothing installed
        EXPECT_EQ(pc.control_register(888), 0);
    }
}

}  // namespace
