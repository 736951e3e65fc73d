// Reversing an axis's count direction on a setup screen must not cost a count: the next
// moves count the other way from where the axis stood, whatever phase it stood at.
#include <vector>

#include "support/reset.h"
#include "acquire/readers.h"
#include "sim/machine_model.h"
#include "rotary/modes.h"
#include "rotary/rotary_settings.h"
#include "setup/master.h"
#include "support/harness.h"
#include "support/sim_lockstep.h"

namespace {

using harness::dro_test;

// Counts are reached here by decoding port bytes rather than by setting a count, so a reversal
// that upset the reader's remembered phase would show up in the next move.
class direction_toggle : public dro_test {
protected:
    // Moves X by `steps` (+ or -) through the polling reader, one port byte per step.
    void move_x(int steps) {
        std::vector<std::uint8_t> bytes;
        // One port byte is built from all three positions, so Y and Z stay at the machine's
        // present values while X alone steps.
        std::int64_t p[3] = {pc.position(0), pc.position(1), pc.position(2)};
        for (int i = 0; i < (steps < 0 ? -steps : steps); ++i) {
            p[0] += steps < 0 ? -1 : 1;
            bytes.push_back(sim::lines_for(p));
        }
        // Leaves the machine at the end of the move, because the next call reads its starting
        // position from here and must continue from the same phase.
        pc.set_position(0, p[0]);
        pc.script_bytes(bytes);
        poll_encoders(time_display);
    }
};

struct screen_case {
    const char* name;
    void (*open)();  // the screen with the key that reverses X, then Esc
    // True where reversing also flips the sign of the standing count, so 7 becomes -7; false where
    // the 7 stays and only later moves change sign.
    bool negates_count;
};

class direction_toggle_screens : public direction_toggle, public ::testing::WithParamInterface<screen_case> {};

// Quadrature repeats every four steps, so starts 0 to 3 followed by 7 steps put the reversal at
// phases 3, 0, 1 and 2. Each screen is thus tried at all four.
TEST_P(direction_toggle_screens, loses_no_count_at_any_phase) {
    const screen_case& c = GetParam();
    for (int start = 0; start < 4; ++start) {
        // The pass before left X reversed, so the program state is reset before the next start
        // phase is set up.
        reset_program_state();
        unit_X = 1;
        pc.set_position(0, start);
        // Settling after the position is set keeps the start phase out of the count: from start 3,
        // seven steps must still read 7, not 10.
        harness::settle_at_machine(pc);
        move_x(7);
        ASSERT_EQ(encoder_X.count, 7) << "start phase " << start;
        ASSERT_EQ(channel_X.errors, 0);
        c.open();
        // Later expectations build on this value. A negating screen gives -7, then -17 after ten
        // steps up and -13 after four back; the other gives 7, -3 and 1.
        const real80 after_toggle = c.negates_count ? -7 : 7;
        EXPECT_EQ(encoder_X.count, after_toggle);
        move_x(10);
        EXPECT_EQ(encoder_X.count, after_toggle - 10) << c.name << ", start phase " << start;
        move_x(-4);
        EXPECT_EQ(encoder_X.count, after_toggle - 6) << c.name << ", start phase " << start;
        EXPECT_EQ(channel_X.errors, 0) << c.name << ", start phase " << start;
    }
}

INSTANTIATE_TEST_SUITE_P(screens, direction_toggle_screens,
                         ::testing::Values(
                             screen_case{"master settings",
                                         [] {
                                             console::set_text_mode(40);
                                             // Keys are queued before the screen is called, since
                                             // it takes them from the queue and returns on the
                                             // Esc.
                                             console::push_key('c');
                                             console::push_key(27);
                                             master_settings('x');
                                         },
                                         true},
                             screen_case{"mode settings",
                                         [] {
                                             console::set_text_mode(40);
                                             // Mode 2 is held just while the screen is open; 0 is
                                             // put back before the test moves the axis again.
                                             display_mode = 2;
                                             console::push_key('c');
                                             console::push_key(27);
                                             mode_settings('x');
                                             display_mode = 0;
                                         },
                                         true},
                             screen_case{"rotary settings",
                                         [] {
                                             console::set_text_mode(40);
                                             rotary_X.on = 0;  // a linear count keeps the check simple
                                             console::push_key('d');
                                             console::push_key(27);
                                             rotary_settings('x');
                                         },
                                         false}),
                         [](const ::testing::TestParamInfo<screen_case>& i) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "master settings" becomes "master_settings".
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

}  // namespace
