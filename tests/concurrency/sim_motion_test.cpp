// The simulated machine as dro-sim runs it: scripts, jogs through the link, glitches, and
// a paced machine that waits for the polling reader.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <sstream>

#include "acquire/readers.h"
#include "shell/shell.h"
#include "sim/jog_link.h"
#include "sim/machine_model.h"
#include "sim/motion_script.h"
#include "support/harness.h"
#include "support/sim_lockstep.h"

namespace {

using harness::settle_at_machine;
using harness::wait_for;

sim::motion_plan script(const std::string& text) {
    std::istringstream in(text);
    sim::motion_plan plan;
    std::string error;
    EXPECT_TRUE(sim::parse_motion_script(in, "test", plan, error)) << error;
    return plan;
}

class sim_motion : public harness::dro_test {
protected:
    void SetUp() override {
        dro_test::SetUp();
        settle_at_machine(pc);
        for (auto& u : unit) u = 1.0L;
        link = ::testing::TempDir() + "dro-motion-test-" + std::to_string(::getpid());
    }
    void TearDown() override {
        pc.stop_interrupts();
        pc.stop_motion();
        host.close();
        dro_test::TearDown();
    }
    // Polls as the readout loop does until `done`, then once more.
    void poll_until(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < limit) poll_encoders(10);
        poll_encoders(10);
        ASSERT_TRUE(done()) << "the machine did not get there";
    }
    sim::motion_plan paced(sim::motion_plan plan) {
        plan.paced = true;
        plan.settle_reads = 2000;
        return plan;
    }
    std::string link;
    sim::jog_host host;
};

// Paced and settling, a polling reader counts every step, and between two changes it
// returns (where the readout draws) at least once: its counts at the returns never jump.
TEST_F(sim_motion, a_paced_script_is_counted_step_by_step_to_its_end) {
    pc.start_motion(paced(script("move x 300 y -200 at 20000\n"
                                 "move x -100 at 10000\n"
                                 "wait 0.01\n"
                                 "units rev 40\n"
                                 "move z 1.25 at 100\n")));
    real80 last[3] = {0, 0, 0};
    bool jumped = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!pc.motion_finished() && std::chrono::steady_clock::now() < limit) {
        poll_encoders(10);
        for (int a = 0; a < 3; ++a) {
            jumped |= std::fabs(static_cast<double>(encoder[a].count - last[a])) > 1;
            last[a] = encoder[a].count;
        }
    }
    poll_encoders(10);
    ASSERT_TRUE(pc.motion_finished());
    EXPECT_FALSE(jumped);
    const std::int64_t end[3] = {200, -200, 50};
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(pc.position(a), end[a]) << a;
        EXPECT_EQ(encoder[a].count, static_cast<real80>(end[a])) << a;
        EXPECT_EQ(channel[a].errors, 0) << a;
    }
}

// Nothing reads the port (a menu): the paced machine shows its first change and waits.
TEST_F(sim_motion, a_paced_machine_stands_while_nothing_reads) {
    pc.start_motion(paced(script("move x 50 at 20000\n")));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // 400 steps' time
    EXPECT_EQ(pc.lines.load(), 0);  // not even the first change before the lines were read
    poll_until([&] { return pc.motion_finished(); });
    EXPECT_EQ(encoder_X.count, 50);
}

TEST_F(sim_motion, jogs_through_the_link_move_exactly_what_was_sent_beside_the_plan) {
    ASSERT_TRUE(host.open(nullptr, link));
    sim::jog_client client;
    ASSERT_EQ(client.open(link), sim::jog_client::status::ok);
    sim::motion_plan plan = paced(script("move x 1000 at 20000\n"));
    plan.jog = &host;
    client.set_rate(50000);
    client.move(0, 250);
    client.move(1, -30);
    client.move(0, -20);
    client.move(2, 7);
    pc.start_motion(plan);
    poll_until([&] { return pc.motion_finished() && client.made(0) == 230 && client.made(1) == -30 && client.made(2) == 7; });
    client.move(1, 5);  // after the plan: the machine still takes jogs
    poll_until([&] { return client.made(1) == -25; });
    const std::int64_t end[3] = {1230, -25, 7};
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(pc.position(a), end[a]) << a;
        EXPECT_EQ(encoder[a].count, static_cast<real80>(end[a])) << a;
        EXPECT_EQ(channel[a].errors, 0) << a;
    }
}

// Running free the machine is where the clock has taken it at each read: nothing reads the
// port for a while, and the next read finds it that far on (no thread moved it meanwhile).
TEST_F(sim_motion, a_free_machine_is_as_far_on_as_the_time_since_its_start) {
    const auto started = std::chrono::steady_clock::now();
    pc.start_motion(script("move x 100000 at 10000\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::int64_t at = pc.position(0);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(at, 290);
    EXPECT_LE(at, std::llround(elapsed * 10000) + 1);
    // The data register shows that position (or one the clock reached while reading).
    const std::uint8_t byte = pc.in8(888);
    const std::int64_t after = pc.position(0);
    bool shown = false;
    for (std::int64_t k = at; k <= after; ++k) {
        const std::int64_t p[3] = {k, 0, 0};
        shown |= byte == sim::lines_for(p);
    }
    EXPECT_TRUE(shown) << int(byte) << " between " << at << " and " << after;
}

// Not paced, a jog order becomes steps on the clock, and the machine does not wait for the
// polling reader: a reader kept off its processor long enough may miss steps. What it
// counts is then exact or marked: an axis with no possible error counted every step, and
// one the reads' own times show nothing was lost of counted every step with no mark.
TEST_F(sim_motion, jogs_move_a_free_machine_too) {
    ASSERT_TRUE(host.open(nullptr, link));
    sim::jog_client client;
    ASSERT_EQ(client.open(link), sim::jog_client::status::ok);
    sim::motion_plan plan = sim::still_motion();
    plan.jog = &host;
    pc.use_real_clock();
    // A step every 4 ms, this machine's fastest: an unloaded host sees each one.
    client.set_rate(250);
    for (auto& r : fastest_rate) r = 250;
    client.move(0, 300);
    client.move(2, -40);
    pc.start_motion(plan);
    pc.watch_read_times();
    poll_until([&] { return client.made(0) == 300 && client.made(2) == -40; });
    client.move(0, -100);  // a reversal while nothing is owed
    poll_until([&] { return client.made(0) == 200; });
    const std::int64_t end[3] = {200, 0, -40};
    EXPECT_EQ(pc.line_changes(), 440u);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(pc.position(a), end[a]) << a;
        if (channel[a].errors == 0) {
            EXPECT_EQ(encoder[a].count, static_cast<real80>(end[a])) << a << ": a loss unmarked";
        }
        if (pc.lost_nothing(a)) {
            EXPECT_EQ(encoder[a].count, static_cast<real80>(end[a])) << a;
            EXPECT_EQ(channel[a].errors, 0) << a << ": a mark with nothing lost";
        } else {
            std::printf("axis %d: the host held the reader off for two steps' time (reads up to %lld us apart)\n", a,
                        static_cast<long long>(pc.widest_read_span_ns() / 1000));
        }
    }
}

// A glitch flips both phases and back: two invalid transitions, the count unchanged.
TEST_F(sim_motion, glitches_come_at_their_rate_and_from_the_jog_key) {
    ASSERT_TRUE(host.open(nullptr, link));
    sim::jog_client client;
    ASSERT_EQ(client.open(link), sim::jog_client::status::ok);
    sim::motion_plan plan = sim::still_motion();
    plan.paced = true;  // every flip is seen
    plan.jog = &host;
    client.glitch(2);
    pc.start_motion(plan);
    poll_until([&] { return channel_Z.errors == 2; });
    EXPECT_EQ(pc.line_changes(), 2u);
    pc.stop_motion();

    plan.jog = nullptr;
    plan.glitches_per_second = 500;
    pc.start_motion(plan);
    poll_until([&] { return channel_X.errors >= 6 && channel_Y.errors >= 6; });
    pc.stop_motion();
    poll_encoders(10);
    // Each glitch is two changes, each an invalid transition; the last may be half done.
    const std::uint64_t changes = pc.line_changes() - 2;
    const std::uint64_t errors = static_cast<std::uint64_t>(channel_X.errors + channel_Y.errors + channel_Z.errors - 2);
    EXPECT_GE(errors + 1, changes);
    EXPECT_LE(errors, changes);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(encoder[a].count, 0) << a;
}

// The demo is held until the readout first opens: the seconds on the main menu, where
// polling counts nothing, leave no errors for the first readout. Jogs move meanwhile.
TEST_F(sim_motion, the_demo_waits_for_the_readout_and_jogs_do_not) {
    ASSERT_TRUE(host.open(nullptr, link));
    sim::jog_client client;
    ASSERT_EQ(client.open(link), sim::jog_client::status::ok);
    sim::motion_plan plan = sim::demo_motion();
    ASSERT_TRUE(plan.held);
    plan.jog = &host;
    client.set_rate(50000);
    client.move(1, 7);
    pc.start_motion(plan);
    ASSERT_TRUE(wait_for([&] { return client.made(1) == 7; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // 600 steps of the demo's X
    EXPECT_EQ(pc.position(0), 0);
    EXPECT_EQ(pc.position(1), 7);
    EXPECT_EQ(pc.position(2), 0);
    EXPECT_EQ(pc.line_changes(), 7u);

    keys({console::key_esc});
    read_encoders();  // opens and, with the key waiting, leaves at once
    ASSERT_TRUE(wait_for([&] { return pc.position(0) > 0; })) << "the demo did not begin";
    // Released once: leaving the readout does not hold it again.
    const std::int64_t x = pc.position(0);
    EXPECT_TRUE(wait_for([&] { return pc.position(0) > x + 10; }));
}

}  // namespace

namespace {

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the plan tells the readers: between any two reads 0.9 ms apart an axis at 1,000 steps
// a second changed at most once (nothing lost there); 2.1 ms apart it changed twice, and a
// standing axis never changed.
TEST(sim_plan, tells_one_change_between_two_reads_from_two) {
    sim::pc machine;
    const double rate[3] = {1000, 0, 0};
    machine.start_motion(sim::steady_rates(rate));
    int one = 0, two = 0, standing = 0;
    for (int i = 0; i < 300; ++i) {
        const std::int64_t t = steady_now_ns() + (i * 7919) % 1'000'000;
        one += machine.nothing_hidden(0, t, t + 900'000);
        two += machine.nothing_hidden(0, t, t + 2'100'000);
        standing += machine.nothing_hidden(1, t, t + 50'000'000);
    }
    machine.stop_motion();
    EXPECT_EQ(one, 300);
    EXPECT_EQ(two, 0);
    EXPECT_EQ(standing, 300);
}

}  // namespace
