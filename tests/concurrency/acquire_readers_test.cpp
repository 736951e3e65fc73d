// Both readers against the simulated machine, driven one read at a time on the test thread:
// rotary turns as a function of the position, the hand-over between polling and interrupt
// reading, and the decoder history started from the port.
#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "support/reset.h"
#include "acquire/port.h"
#include "acquire/readers.h"
#include "sim/machine_model.h"
#include "setup/frame.h"
#include "shell/dialogs.h"
#include "shell/display.h"
#include "shell/shell.h"
#include "support/harness.h"
#include "support/sim_lockstep.h"

namespace {

using harness::settle_at_machine;

enum class mode { polling, interrupts };
const char* name_of(mode m) { return m == mode::polling ? "polling" : "interrupts"; }

class readers : public harness::dro_test {
protected:
    void TearDown() override {
        pc.stop_interrupts();
        dro_test::TearDown();
    }
    // One reading: a call of the polling reader, or one interrupt.
    void read_once(mode m) {
        if (m == mode::polling) poll_encoders(10);
        else ASSERT_TRUE(pc.deliver_pending());
    }
    // Reads with `m` until the machine has made every step (one step per read); with
    // `still_first` the first reading finds the machine where it stands.
    void follow(mode m, std::vector<sim::step> steps, bool still_first = false) {
        pc.run_in_lockstep(std::move(steps), 1);
        if (still_first) {
            pc.hold_lockstep(true);
            read_once(m);
            pc.hold_lockstep(false);
        }
        while (!pc.lockstep_finished()) read_once(m);
    }
    void start(mode m) {
        if (m == mode::interrupts) install_encoder_interrupt();
    }
};

// `count` steps of Z in direction `dir`, with X going back and forth beside it.
std::vector<sim::step> turn_z(std::int64_t count, int dir) {
    std::vector<sim::step> steps(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].delta[2] = static_cast<std::int8_t>(dir);
        steps[i].delta[0] = static_cast<std::int8_t>((i / 50) % 2 == 0 ? 1 : -1);
    }
    return steps;
}

std::int64_t floor_div(std::int64_t c, std::int64_t d) { return c / d - ((c % d != 0) && ((c < 0) != (d < 0))); }

struct turns_case {
    mode m;
    int32 cpr;
    std::vector<std::int64_t> moves;  // in steps
};

class rotary_turns : public readers, public ::testing::WithParamInterface<turns_case> {};

// Every stop shows the turns and angle of its position, whichever way it was reached.
TEST_P(rotary_turns, follow_the_position_alone) {
    const turns_case& c = GetParam();
    settle_at_machine(pc);
    rotary_Z.on = 1;
    rotary_Z.show_revolutions = 1;
    rotary_Z.counts_per_rev = c.cpr;
    draw_readout_frame();  // rotary: unit 1
    unit_X = 1.0L;
    start(c.m);
    for (std::int64_t move : c.moves) {
        follow(c.m, turn_z(move > 0 ? move : -move, move > 0 ? 1 : -1));
        const std::int64_t p = pc.position(2);
        SCOPED_TRACE("Z at " + std::to_string(p));
        const std::int64_t whole = floor_div(p, c.cpr);
        const std::int64_t within = p - whole * c.cpr;
        EXPECT_EQ(rotary_Z.revolutions, whole);
        EXPECT_EQ(encoder_Z.count, static_cast<real80>(within));
        EXPECT_EQ(encoder_X.count, static_cast<real80>(pc.position(0)));
        display_pass();
        char angle[32];
        std::snprintf(angle, sizeof angle, "%.4f", 360.0 * static_cast<double>(within) / c.cpr);
        EXPECT_EQ(text(axis_row[2], 16, static_cast<int>(std::string(angle).size())), angle);
        EXPECT_EQ(text(axis_row[2], 30, 3), std::to_string(whole) + std::string(3 - std::to_string(whole).size(), ' '));
    }
    EXPECT_EQ(pc.position(2), 0);
    EXPECT_EQ(rotary_Z.revolutions, 0);
    EXPECT_EQ(encoder_Z.count, 0.0L);
    for (int a = 0; a < axis_count; ++a) EXPECT_EQ(channel[a].errors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    both_readers, rotary_turns,
    // +2.25, -4.5, +2.25 turns and others; the largest counts per turn a 32-bit field holds.
    ::testing::Values(turns_case{mode::polling, 720, {1620, -3240, 1620}},
                      turns_case{mode::interrupts, 720, {1620, -3240, 1620}},
                      turns_case{mode::polling, 720, {-900, 360, 540}},
                      turns_case{mode::interrupts, 360000, {450000, -900000, 450000}},
                      turns_case{mode::polling, 360000, {-450000, 900000, -450000}},
                      turns_case{mode::interrupts, 2147483647, {3000, -6000, 3000}}),
    [](const auto& info) {
        return std::string(name_of(info.param.m)) + "_" + std::to_string(info.param.cpr) + "_" +
               std::to_string(info.index);
    });

// --- the hand-over ---

enum class switch_by { install, disable, irq_dialog_esc };

struct handover_case {
    switch_by how;
    int phase;          // X's position within the four states when the reader changes
    int dir;            // the way X moves
    bool step_between;  // X makes one step while neither reader reads
};

class hand_over : public readers, public ::testing::WithParamInterface<handover_case> {};

TEST_P(hand_over, loses_no_step_and_counts_no_error) {
    const handover_case& c = GetParam();
    unit_X = 1.0L;
    pc.set_position(0, 40 + c.phase);
    pc.set_position(1, 7);
    settle_at_machine(pc);
    const mode before = c.how == switch_by::install ? mode::polling : mode::interrupts;
    start(before);
    std::vector<sim::step> walk(9);
    for (auto& s : walk) s.delta[0] = static_cast<std::int8_t>(c.dir), s.delta[1] = 1;
    follow(before, walk);
    switch (c.how) {
    case switch_by::install: install_encoder_interrupt(); break;
    case switch_by::disable: disable_encoder_interrupt(); break;
    case switch_by::irq_dialog_esc:
        keys({console::key_esc});
        irq_dialog();
        break;
    }
    if (c.step_between) pc.set_position(0, pc.position(0) + c.dir);
    const mode after = before == mode::polling ? mode::interrupts : mode::polling;
    follow(after, walk, c.step_between);
    EXPECT_EQ(encoder_X.count, static_cast<real80>(pc.position(0) - 40 - c.phase));
    EXPECT_EQ(encoder_Y.count, 0.001L * 18);
    EXPECT_EQ(channel_X.errors, 0);
    EXPECT_EQ(channel_Y.errors, 0);
}

std::vector<handover_case> handover_cases() {
    std::vector<handover_case> v;
    for (switch_by how : {switch_by::install, switch_by::disable, switch_by::irq_dialog_esc})
        for (int phase = 0; phase < 4; ++phase)
            for (int dir : {1, -1})
                for (bool between : {false, true}) v.push_back({how, phase, dir, between});
    return v;
}

INSTANTIATE_TEST_SUITE_P(every_phase, hand_over, ::testing::ValuesIn(handover_cases()), [](const auto& info) {
    const handover_case& c = info.param;
    const char* how = c.how == switch_by::install ? "to_interrupts" : c.how == switch_by::disable ? "to_polling"
                                                                                                   : "irq_dialog";
    return std::string(how) + "_phase" + std::to_string(c.phase) + (c.dir > 0 ? "_up" : "_down") +
           (c.step_between ? "_step_between" : "");
});

// Both ways through the main menu's toggle and the readout, the whole program counting, Z
// rotary with a short turn. At each switch the machine waits until the readout is up in
// the other mode.
harness::test_pc* the_machine;
std::atomic<int> wanted_irq_on{0};
void release_when_switched(bool may_sleep) {
    if (irq_on == wanted_irq_on.load()) the_machine->hold_lockstep(false);
    if (may_sleep) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

constexpr std::int64_t z_turn = 30;
void write_rotary_z_config(int irq) {
    std::ofstream f("encode.cfg", std::ios::binary);
    f << "888\n10\n1\n0.5\n1\n0.01\n0.01\n0.01\n0\n0\n0\n0\n0\n0\n1\n1\n1\n4\n4\n4\n0\n0\n0\n0\n0\n0\n"
         "888\n889\n890\n15\n128\n0\n0\n1\n0\n0\n0\n720\n720\n"
      << z_turn << "\n0\n0\n1\n" << irq << "\n10";
}

class switching : public readers, public ::testing::WithParamInterface<int> {};

TEST_P(switching, the_reading_mode_back_and_forth_in_the_program_loses_nothing) {
    const int first_irq_on = GetParam();
    write_rotary_z_config(first_irq_on);
    const auto steps = harness::jog_steps(20000, 17 + first_irq_on);
    the_machine = &pc;
    wanted_irq_on.store(first_irq_on);
    int switches = 0;
    pc.run_in_lockstep(steps, 2, [&](std::size_t n) {
        if (n % 1500 == 0) {
            pc.hold_lockstep(true);
            wanted_irq_on.store(1 - wanted_irq_on.load());
            type("\x1bor");  // leave the readout, switch the reading mode, read again
            ++switches;
        }
        if (n == steps.size()) type("\x1bqy");
    });
    console::set_idle_hook(release_when_switched);
    pc.start_interrupts();
    keys({'r'});
    EXPECT_EQ(program_main(), 0);
    pc.stop_interrupts();
    ASSERT_TRUE(pc.lockstep_finished());
    EXPECT_EQ(switches, 13);
    for (int a = 0; a < 2; ++a) {
        SCOPED_TRACE(a);
        EXPECT_EQ(std::llround(encoder[a].count / unit[a]), harness::travel(steps, a));
        EXPECT_EQ(channel[a].errors, 0);
    }
    // Z went round both ways; its turns and place in the turn make its position.
    std::int64_t z = 0, low = 0, high = 0;
    for (const auto& st : steps) {
        z += st.delta[2];
        low = std::min(low, z);
        high = std::max(high, z);
    }
    ASSERT_LT(low, -z_turn);
    ASSERT_GT(high, z_turn);
    EXPECT_EQ(rotary_Z.revolutions, floor_div(z, z_turn));
    EXPECT_EQ(encoder_Z.count, static_cast<real80>(z - floor_div(z, z_turn) * z_turn));
    EXPECT_EQ(channel_Z.errors, 0);
}

INSTANTIATE_TEST_SUITE_P(from_either_mode, switching, ::testing::Values(0, 1));

// --- the decoder history from the port ---

// Whatever the lines show when counting starts, the first move counts in full.
TEST_F(readers, the_first_move_after_start_up_counts_in_full_from_any_phase) {
    for (mode m : {mode::polling, mode::interrupts}) {
        for (int phase = 0; phase < 4; ++phase) {
            SCOPED_TRACE(std::string(name_of(m)) + " phase " + std::to_string(phase));
            reset_program_state();
            for (int a = 0; a < axis_count; ++a) pc.set_position(a, phase + 4 * a);
            prepare_port();
            unit_X = unit_Y = unit_Z = 1.0L;
            start(m);
            std::vector<sim::step> walk(3);
            for (auto& s : walk) s.delta[0] = 1, s.delta[1] = -1, s.delta[2] = 0;
            walk[2].delta[2] = -1;
            follow(m, walk);
            EXPECT_EQ(encoder_X.count, 3.0L);
            EXPECT_EQ(encoder_Y.count, -3.0L);
            EXPECT_EQ(encoder_Z.count, -1.0L);
            for (int a = 0; a < axis_count; ++a) EXPECT_EQ(channel[a].errors, 0);
            disable_encoder_interrupt();
        }
    }
}

TEST_F(readers, a_new_port_restarts_the_history_from_its_own_lines) {
    unit_X = 1.0L;
    prepare_port();
    pc.encoder_port.store(632);  // the encoders are on LPT2
    pc.set_position(0, 3);       // a state LPT1's 0 lines are no neighbour of
    keys({'2'});
    lpt_port_dialog();
    std::vector<sim::step> walk(2);
    for (auto& s : walk) s.delta[0] = 1;
    follow(mode::polling, walk);
    EXPECT_EQ(encoder_X.count, 2.0L);
    EXPECT_EQ(channel_X.errors, 0);
}

// The machine moves while the dialog waits for its key, then the key comes.
harness::test_pc* dialog_machine;
int dialog_key, dialog_steps;
void move_then_answer() {
    dialog_machine->set_position(0, dialog_machine->position(0) + dialog_steps);
    console::push_key(dialog_key);
}

// The other interrupt line starts the history afresh: steps made while the dialog held the
// interrupt off are passed over, with no error. The same line again keeps the hand-over.
TEST_F(readers, the_irq_dialog_restarts_the_history_only_for_another_line) {
    struct {
        int key;
        int between;  // X's steps while the dialog is open
        real80 count;
    } const cases[] = {{'5', 2, 4.0L}, {'5', 1, 4.0L}, {'7', 1, 5.0L}, {console::key_esc, 1, 5.0L}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.key)) + " after " + std::to_string(c.between));
        reset_program_state();
        unit_X = 1.0L;
        prepare_port();
        std::vector<sim::step> walk(2);
        for (auto& s : walk) s.delta[0] = 1;
        follow(mode::polling, walk);
        dialog_machine = &pc;
        dialog_key = c.key;
        dialog_steps = c.between;
        console::set_key_waiter(move_then_answer);
        irq_dialog();
        follow(mode::polling, walk, true);
        EXPECT_EQ(encoder_X.count, c.count);
        EXPECT_EQ(channel_X.errors, 0);
    }
}

// An absent port reads 0xFF: no change ever, no error counted.
TEST_F(readers, an_absent_port_shows_no_error) {
    lpt_data_port = 0x300;
    lpt_status_port = 0x301;
    lpt_control_port = 0x302;
    prepare_port();
    draw_readout_frame();
    for (int i = 0; i < 3; ++i) poll_encoders(10);
    display_pass();
    for (int a = 0; a < axis_count; ++a) {
        SCOPED_TRACE(a);
        EXPECT_EQ(channel[a].errors, 0);
        EXPECT_EQ(text(axis_row[a], 16, 8), "0.0000  ");
        EXPECT_EQ(text(axis_row[a], 35, 3), "E0 ");
    }
}

}  // namespace
