#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

#include "acquire/readers.h"
#include "platform/platform.h"
#include "sim/machine_model.h"
#include "shell/shell.h"
#include "support/harness.h"
#include "support/sim_lockstep.h"

namespace {

using harness::settle_at_machine;
using harness::wait_for;

std::uint8_t at(std::int64_t x, std::int64_t y = 0, std::int64_t z = 0) {
    const std::int64_t p[3] = {x, y, z};
    return sim::lines_for(p);
}

void earlier_handler() {}

class interrupt_reader : public harness::dro_test {
protected:
    void TearDown() override {
        pc.stop_interrupts();
        pc.stop_motion();
        dro_test::TearDown();
    }
    // One interrupt on this thread with the lines at `byte`.
    void interrupt_with(std::uint8_t byte) {
        pc.lines = byte;
        ASSERT_TRUE(pc.deliver_pending());
    }
};

TEST_F(interrupt_reader, an_unchanged_byte_still_toggles_the_strobe_and_acknowledges) {
    install_encoder_interrupt();
    EXPECT_EQ(pc.control_register(888), 0x10);
    pc.clear_writes();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pc.deliver_pending());
    const std::vector<std::pair<int, int>> expected = {{890, 0x11}, {0x20, 0x20}, {890, 0x10},
                                                       {0x20, 0x20}, {890, 0x11}, {0x20, 0x20}};
    std::vector<std::pair<int, int>> got;
    for (const auto& w : pc.writes()) got.emplace_back(w.port, w.value);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(pc.end_of_interrupts(), 3);
    for (int a = 0; a < axis_count; ++a) {
        EXPECT_EQ(channel[a].changed, 0);
        EXPECT_EQ(channel[a].errors, 0);
    }
}

TEST_F(interrupt_reader, counts_changed_axes_only) {
    settle_at_machine(pc);
    install_encoder_interrupt();
    unit_Y = 0.25L;
    interrupt_with(at(0, 1));
    interrupt_with(at(0, 2));
    interrupt_with(at(0, 1));
    EXPECT_EQ(encoder_Y.count, 0.25L);
    EXPECT_EQ(channel_Y.changed, 1);
    EXPECT_EQ(channel_X.changed, 0);
    EXPECT_EQ(reader::irq_reader.last_byte, at(0, 1));
}

TEST_F(interrupt_reader, installing_twice_keeps_the_earlier_handler_saved) {
    pc.set_vector(15, &earlier_handler);
    install_encoder_interrupt();
    install_encoder_interrupt();
    EXPECT_EQ(pc.get_vector(15), &encoder_interrupt);
    EXPECT_EQ(saved_irq_handler_15.handler, &earlier_handler);
    EXPECT_EQ(pc.pic_mask(), 0x38);  // only line 7 unmasked
    restore_interrupt_vectors();
    EXPECT_EQ(pc.get_vector(15), &earlier_handler);
}

TEST_F(interrupt_reader, disabling_masks_the_line_and_keeps_the_handler) {
    settle_at_machine(pc);
    install_encoder_interrupt();
    interrupt_with(at(1));
    disable_encoder_interrupt();
    EXPECT_EQ(pc.control_register(888), 0);
    EXPECT_EQ(pc.pic_mask() & 0x80, 0x80);
    EXPECT_EQ(pc.get_vector(15), &encoder_interrupt);
    pc.lines = at(2);
    EXPECT_FALSE(pc.deliver_pending());
    EXPECT_EQ(encoder_X.count, 0.001L);
    // Polling takes over from the shared decoder history.
    unit_X = 1.0L;
    encoder_X.count = 1.0L;
    poll_encoders(10);
    EXPECT_EQ(encoder_X.count, 2.0L);
}

TEST_F(interrupt_reader, a_line_change_leaves_the_old_vector_masked_and_exit_restores_both) {
    install_encoder_interrupt();
    disable_encoder_interrupt();  // as the IRQ dialog does before changing the line
    irq_vector = 13;
    irq_mask_bit = 0x20;
    install_encoder_interrupt();
    EXPECT_EQ(pc.get_vector(13), &encoder_interrupt);
    EXPECT_EQ(pc.get_vector(15), &encoder_interrupt);
    EXPECT_EQ(pc.pic_mask() & 0xA0, 0x80);
    EXPECT_FALSE(pc.deliver_pending());  // the card still on line 7: masked
    pc.set_irq_line(5);
    pc.lines = at(1);
    EXPECT_TRUE(pc.deliver_pending());
    EXPECT_EQ(reader::irq_reader.last_byte, at(1));
    disable_encoder_interrupt();
    restore_interrupt_vectors();
    EXPECT_EQ(pc.get_vector(13), &sim::bios_handler);
    EXPECT_EQ(pc.get_vector(15), &sim::bios_handler);
}

TEST_F(interrupt_reader, restoring_without_an_install_changes_nothing_and_odd_vectors_are_left_alone) {
    pc.set_vector(15, &earlier_handler);
    restore_interrupt_vectors();
    EXPECT_EQ(pc.get_vector(15), &earlier_handler);
    irq_vector = 8;  // from an edited encode.cfg
    install_encoder_interrupt();
    restore_interrupt_vectors();
    EXPECT_EQ(pc.get_vector(8), &sim::bios_handler);
}

// Interrupts on their own thread; the machine moves one step per interrupt's data read.
// The main loop meanwhile reads the counts and rewrites the decoder history (with the
// values it has) under the guard, as the display and the settings screens do.
TEST_F(interrupt_reader, a_long_jog_on_the_interrupt_thread_ends_on_the_machine_position) {
    const auto steps = harness::jog_steps(100000, 3);
    settle_at_machine(pc);
    unit_X = 1.0L;
    unit_Y = 0.5L;
    channel_Z.count_dir = 1;
    unit_Z = -1.0L;
    pc.run_in_lockstep(steps, 1);
    pc.start_interrupts();
    install_encoder_interrupt();
    long bad_reads = 0;
    const bool finished = wait_for([&] {
        platform::interrupts_off guard;
        for (int a = 0; a < axis_count; ++a) {
            const real80 c = encoder[a].count / unit[a];
            if (c != std::trunc(c) || std::fabs(c) > 100000) ++bad_reads;
            const channel_record h = channel[a];
            channel[a].laststate = h.laststate;
            channel[a].laststate2 = h.laststate2;
            channel[a].laststate3 = h.laststate3;
        }
        return pc.lockstep_finished();
    });
    disable_encoder_interrupt();  // returns once a running handler is done
    ASSERT_TRUE(finished);
    EXPECT_EQ(bad_reads, 0);
    EXPECT_EQ(encoder_X.count, static_cast<real80>(pc.position(0)));
    EXPECT_EQ(encoder_Y.count, 0.5L * pc.position(1));
    EXPECT_EQ(encoder_Z.count, static_cast<real80>(pc.position(2)));
    for (int a = 0; a < axis_count; ++a) {
        EXPECT_EQ(pc.position(a), harness::travel(steps, a));
        EXPECT_EQ(channel[a].errors, 0);
    }
}

TEST_F(interrupt_reader, masking_stops_the_handler_while_the_machine_moves_on) {
    pc.start_interrupts();
    auto plan = sim::constant_rate(20000, 60);
    pc.start_motion(plan);
    install_encoder_interrupt();
    ASSERT_TRUE(wait_for([&] { return pc.interrupts_delivered() > 1000; }));
    disable_encoder_interrupt();
    const std::uint64_t delivered = pc.interrupts_delivered();
    real80 count;
    {
        platform::interrupts_off guard;
        count = encoder_X.count;
    }
    const std::uint64_t moved = pc.line_changes();
    ASSERT_TRUE(wait_for([&] { return pc.line_changes() > moved + 200; }));
    EXPECT_EQ(pc.interrupts_delivered(), delivered);
    EXPECT_EQ(encoder_X.count, count);
}

// --- the whole program in interrupt mode ---

void write_config_with_irq_on() {
    std::ofstream f("encode.cfg", std::ios::binary);
    f << "888\n10\n0.001\n0.001\n0.001\n0.01\n0.01\n0.01\n0\n0\n0\n0\n0\n0\n1\n1\n1\n4\n4\n4\n0\n0\n0\n0\n0\n0\n"
         "888\n889\n890\n15\n128\n0\n0\n0\n0\n0\n0\n720\n720\n720\n0\n0\n0\n1\n10";  // irq_on 1
}

// The main loop and the menu wait for keys that the machine's thread will give.
harness::test_pc* machine;
std::size_t menu_entered_at_step = 0;
void wait_for_a_key() {
    if (menu_entered_at_step == 0) {
        // First wait: the main menu, after Esc left the readout. The machine may go on.
        menu_entered_at_step = machine->lockstep_steps_done();
        machine->hold_lockstep(false);
    }
    if (!wait_for([] { return console::key_ready(); })) throw harness::script_ended();
}
void rest(bool) { std::this_thread::sleep_for(std::chrono::microseconds(100)); }

TEST_F(interrupt_reader, counting_goes_on_in_the_main_menu_and_exit_puts_everything_back) {
    write_config_with_irq_on();
    pc.set_vector(15, &earlier_handler);
    const auto steps = harness::jog_steps(60000, 5);
    const std::size_t esc_at = steps.size() / 3;
    machine = &pc;
    menu_entered_at_step = 0;
    pc.run_in_lockstep(steps, 1, [&](std::size_t n) {
        if (n == esc_at) {
            // The machine waits until the menu is up, so the rest is counted there.
            pc.hold_lockstep(true);
            console::push_key(console::key_esc);
        }
        if (n == steps.size()) {
            console::push_key('q');
            console::push_key('y');
        }
    });
    console::set_key_waiter(wait_for_a_key);
    console::set_idle_hook(rest);
    pc.start_interrupts();
    keys({'r'});
    EXPECT_EQ(program_main(), 0);
    pc.stop_interrupts();
    ASSERT_TRUE(pc.lockstep_finished());
    EXPECT_EQ(menu_entered_at_step, esc_at);
    for (int a = 0; a < axis_count; ++a) {
        SCOPED_TRACE(a);
        // The history starts from the port's first reading, which the machine's first step
        // came with (one step per read): every later step counts, and no error.
        EXPECT_EQ(std::llround(encoder[a].count / unit[a]), harness::travel(steps, a) - steps[0].delta[a]);
        EXPECT_EQ(channel[a].errors, 0);
    }
    EXPECT_EQ(pc.get_vector(15), &earlier_handler);
    EXPECT_EQ(pc.control_register(888), 0);
    EXPECT_EQ(pc.pic_mask() & 0x80, 0x80);
}

TEST_F(interrupt_reader, entering_the_readout_twice_keeps_the_earlier_handler_saved) {
    write_config_with_irq_on();
    pc.set_vector(15, &earlier_handler);
    keys({'r', console::key_esc, 'r', console::key_esc, 'q', 'y'});
    EXPECT_EQ(program_main(), 0);
    EXPECT_EQ(saved_irq_handler_15.handler, &earlier_handler);
    EXPECT_EQ(pc.get_vector(15), &earlier_handler);
}

}  // namespace
