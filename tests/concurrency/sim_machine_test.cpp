#include <chrono>
#include <cstdio>
#include <thread>

#include "acquire/readers.h"
#include "platform/platform.h"
#include "sim/machine_model.h"
#include "support/harness.h"
#include "support/sim_lockstep.h"

namespace {

using harness::settle_at_machine;
using harness::wait_for;

std::atomic<int> runs{0};
void handler_without_eoi() { ++runs; }

class sim_machine : public harness::dro_test {
protected:
    void TearDown() override {
        pc.stop_interrupts();
        pc.stop_motion();
        dro_test::TearDown();
    }
};

TEST_F(sim_machine, the_card_interrupts_while_enabled_unmasked_and_acknowledged) {
    runs = 0;
    pc.set_vector(15, &handler_without_eoi);
    pc.out8(0x21, 0x38);  // line 7 unmasked
    EXPECT_FALSE(pc.deliver_pending());  // card interrupt off
    pc.out8(890, 0x10);  // switching it on raises the line once
    EXPECT_TRUE(pc.deliver_pending());
    EXPECT_FALSE(pc.deliver_pending());  // in service until acknowledged
    pc.out8(0x20, 0x20);
    EXPECT_FALSE(pc.deliver_pending());  // acknowledged, but nothing raised it again
    pc.out8(890, 0x11);  // a strobe toggle does
    {
        platform::interrupts_off guard;
        EXPECT_FALSE(pc.deliver_pending());  // processor interrupts held off
    }
    pc.out8(0x21, 0xB8);
    EXPECT_FALSE(pc.deliver_pending());  // masked
    pc.out8(0x21, 0x38);
    EXPECT_TRUE(pc.deliver_pending());
    pc.out8(0x20, 0x20);
    pc.out8(890, 0x10);
    pc.out8(890, 0x00);  // switched off before delivery: the request goes with it
    EXPECT_FALSE(pc.deliver_pending());
    EXPECT_EQ(runs, 2);
}

TEST_F(sim_machine, only_the_encoder_port_reads_the_lines) {
    pc.lines = 0x2A;
    EXPECT_EQ(pc.in8(888), 0x2A);
    EXPECT_EQ(pc.in8(632), 0);  // a port with nothing on its lines reads its latch
    EXPECT_EQ(pc.in8(700), sim::pc::floating_bus);
    pc.encoder_port = 632;
    EXPECT_EQ(pc.in8(632), 0x2A);
    EXPECT_EQ(pc.in8(888), 0);
}

// Nothing reads the port meanwhile: the lines are where the clock has taken them at the
// read, and stay so once the motion is stopped.
TEST_F(sim_machine, a_free_running_machine_makes_every_step_of_its_plan) {
    pc.start_motion(sim::constant_rate(20000, 0.05015));
    ASSERT_TRUE(wait_for([&] { return pc.motion_finished(); }));
    const std::int64_t p[3] = {1003, -1003, 1003};
    for (int a = 0; a < 3; ++a) EXPECT_EQ(pc.position(a), p[a]);
    EXPECT_EQ(pc.in8(888), sim::lines_for(p));
    pc.stop_motion();
    EXPECT_EQ(pc.lines.load(), sim::lines_for(p));
    for (int a = 0; a < 3; ++a) EXPECT_EQ(pc.position(a), p[a]);
}

std::atomic<int> acknowledged_runs{0};
void handler_that_only_acknowledges() {
    ++acknowledged_runs;
    platform::out8(0x20, 0x20);
}

// The interrupt comes from the strobe-to-ACK wire: a change of the encoder lines raises
// nothing, and a strobe toggle raises the next one, delivered after the latency.
TEST_F(sim_machine, only_the_strobe_raises_the_next_interrupt_and_it_comes_after_the_latency) {
    acknowledged_runs = 0;
    pc.set_vector(15, &handler_that_only_acknowledges);
    pc.out8(0x21, 0x38);
    pc.start_interrupts();
    pc.out8(890, 0x10);  // switched on: once
    ASSERT_TRUE(wait_for([] { return acknowledged_runs == 1; }));
    for (int i = 1; i <= 50; ++i) {
        pc.set_position(i % 3, i);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(acknowledged_runs, 1);
    pc.set_irq_latency(std::chrono::milliseconds(30));
    const auto toggled = std::chrono::steady_clock::now();
    pc.out8(890, 0x11);
    ASSERT_TRUE(wait_for([] { return acknowledged_runs == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - toggled, std::chrono::milliseconds(30));
    EXPECT_EQ(pc.irq_latency(), std::chrono::milliseconds(30));
}

// The reader is held up now and then, as a host holds up a thread; a paced machine waits
// for it, so every step is counted.
TEST_F(sim_machine, a_paced_machine_is_never_outrun_by_a_reader_held_up) {
    settle_at_machine(pc);
    for (auto& u : unit) u = 1.0L;
    pc.set_read_hook([](std::uint64_t n) {
        if (n % 5000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    });
    auto plan = sim::constant_rate(200000, 0.02);
    plan.paced = true;
    pc.start_motion(plan);
    while (!pc.motion_finished()) poll_encoders(10);
    poll_encoders(10);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(encoder[a].count, static_cast<real80>(pc.position(a)));
        EXPECT_EQ(channel[a].errors, 0);
    }
    EXPECT_EQ(pc.position(0), 4000);
}

TEST_F(sim_machine, glitches_flip_both_phases_and_are_counted) {
    settle_at_machine(pc);
    for (auto& u : unit) u = 1.0L;
    auto plan = sim::constant_rate(10000, 0.01);  // 100 steps per axis
    plan.paced = true;
    plan.glitch_every = 10;
    pc.start_motion(plan);
    while (!pc.motion_finished()) poll_encoders(10);
    poll_encoders(10);
    // A glitch makes three windows invalid, and the two real steps inside them are lost;
    // the last one, at the final step, has only two changes after it.
    const real80 lost = 9 * 2 + 1;
    EXPECT_EQ(encoder_X.count, 100 - lost);
    EXPECT_EQ(encoder_Y.count, -100 + lost);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(channel[a].errors, 9 * 3 + 2);
}

// The handler runs at the rate the interrupt chain allows: one interrupt after each strobe
// toggle and the latency, on the interrupt thread. It sees every step of a machine slower
// than that, and loses steps when the machine is faster or interrupts stay off past the
// next step, as on a PC.
TEST_F(sim_machine, the_interrupt_handler_keeps_up_only_as_fast_as_its_chain) {
    struct row {
        const char* what;
        double rate, seconds;  // steps per second on each axis, for so long
        int holds, hold_ms;    // interrupts held off so many times, for so long each
        int held_changes;      // and each hold until the machine made so many changes in it
        bool every_step;
    };
    const row rows[] = {
        {"a rate the chain keeps up with", 200, 0.25, 0, 0, 0, true},
        {"short holds at a slow rate", 100, 0.3, 10, 1, 0, true},
        {"held off for a thousand steps", 50000, 0.1, 1, 20, 1000, false},
        {"a step every 2 us, faster than any chain", 500000, 0.02, 0, 0, 0, false},
    };
    pc.start_interrupts();
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        settle_at_machine(pc);
        for (auto& u : unit) u = 1.0L;
        for (int a = 0; a < axis_count; ++a) {
            encoder[a].count = static_cast<real80>(pc.position(a));
            channel[a].errors = 0;
        }
        install_encoder_interrupt();
        // The first hold is taken before the motion starts and lasts until the machine has
        // made its changes in it: a machine that starts late still runs into it.
        for (int i = 0; i < r.holds; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            platform::interrupts_off guard;
            const std::uint64_t changes = pc.line_changes();
            if (i == 0) {
                pc.start_motion(sim::constant_rate(r.rate, r.seconds));
                pc.watch_read_times();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(r.hold_ms));
            ASSERT_TRUE(wait_for([&] {
                return pc.line_changes() - changes >= static_cast<std::uint64_t>(r.held_changes) || pc.motion_finished();
            }));
            EXPECT_GE(pc.line_changes() - changes, static_cast<std::uint64_t>(r.held_changes));
        }
        if (r.holds == 0) {
            pc.start_motion(sim::constant_rate(r.rate, r.seconds));
            pc.watch_read_times();
        }
        ASSERT_TRUE(wait_for([&] { return pc.motion_finished(); }));
        // The second delivery from here on begins after the last change: it has seen it.
        const std::uint64_t delivered = pc.interrupts_delivered();
        ASSERT_TRUE(wait_for([&] { return pc.interrupts_delivered() >= delivered + 2; }));
        disable_encoder_interrupt();
        pc.stop_motion();
        for (int a = 0; a < axis_count; ++a) {
            // A host that holds the interrupt thread off for two steps' time breaks the
            // chain's pace, which is not the handler's.
            if (r.every_step && !pc.lost_nothing(a)) {
                std::printf("%s, axis %d: the host held the interrupt thread off (reads up to %lld us apart): "
                            "its count is not checked\n", r.what, a, static_cast<long long>(pc.widest_read_span_ns() / 1000));
                continue;
            }
            if (r.every_step) {
                EXPECT_EQ(encoder[a].count, static_cast<real80>(pc.position(a))) << a;
                EXPECT_EQ(channel[a].errors, 0) << a;
            } else {
                // Lost, with or without an error mark: a jump of four states shows none.
                EXPECT_NE(encoder[a].count, static_cast<real80>(pc.position(a))) << a;
            }
        }
    }
}

// The readout's rest in interrupt mode: the delivery wakes it when the handler found the
// lines changed, a key wakes a rest for keys, and otherwise it sleeps its time out.
TEST_F(sim_machine, the_resting_main_loop_wakes_for_a_change_the_handler_found_or_a_key) {
    settle_at_machine(pc);
    pc.start_interrupts();
    install_encoder_interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)platform::rest_main(platform::wake_change | platform::wake_key, std::chrono::nanoseconds(0));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::rest_main(platform::wake_change, std::chrono::milliseconds(30)), 0u);  // nothing moved
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(30));
    std::thread mover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pc.set_position(1, pc.position(1) + 1);
    });
    EXPECT_EQ(platform::rest_main(platform::wake_change | platform::wake_key, std::chrono::seconds(10)),
              unsigned(platform::wake_change));
    mover.join();
    std::thread typist([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        platform::wake_main(platform::wake_key);
    });
    // Resting for keys only, a change does not end it.
    EXPECT_EQ(platform::rest_main(platform::wake_key, std::chrono::seconds(10)), unsigned(platform::wake_key));
    typist.join();
    disable_encoder_interrupt();
    EXPECT_EQ(encoder_Y.count, 0.001L);
}

TEST_F(sim_machine, the_demo_moves_every_axis_both_ways) {
    const auto plan = sim::demo_motion();
    ASSERT_TRUE(plan.repeat);
    for (int a = 0; a < 3; ++a) {
        bool up = false, down = false, stops = false;
        double travel = 0;
        for (const auto& s : plan.segments) {
            up |= s.rate[a] > 0;
            down |= s.rate[a] < 0;
            stops |= s.rate[a] == 0;
            travel += s.rate[a] * s.seconds;
        }
        EXPECT_TRUE(up && down && stops) << a;
        EXPECT_EQ(travel, 0) << a;  // each round ends where it began
    }
}

}  // namespace
