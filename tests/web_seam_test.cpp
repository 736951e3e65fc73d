// The seam between the readout and the web server: the view the display pass publishes is
// the screen's text, and the remote keys reach the readout loop only while it is open.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "setup/frame.h"
#include "shell/display.h"
#include "shell/shell.h"
#include "sim/machine_model.h"
#include "state/snapshot.h"
#include "support/harness.h"
#include "support/scripted_events.h"
#include "support/sim_lockstep.h"

namespace {

using harness::dro_test;

class web_seam : public dro_test {
protected:
    void SetUp() override {
        dro_test::SetUp();
        snapshot::set_enabled(true);
    }
    static std::string screen_value(int a) {
        const std::string t = text(axis_row[a], readout::value_col, readout::value_width);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
};

TEST_F(web_seam, the_view_is_what_the_readout_shows_with_its_marks) {
    channel_X.conversion = 1;  // inch to mm: "C", in mm
    channel_Y.conversion = 2;
    rotary_Z.on = 1;  // rotary: "R", degrees, E count always shown
    rotary_Z.counts_per_rev = 720;
    backlash_Y.on = 1;  // "B"
    channel_X.show_errors = 0;
    {
        platform::interrupts_off guard;
        encoder_X.count = 1.0L;
        encoder_Z.count = 180.0L;
        channel_Z.errors = 12;
        channel_Z.error_flag = 1;
    }
    draw_readout_frame();
    display_pass();
    const snapshot::view v = snapshot::current();
    EXPECT_EQ(v.mode, "Master Mode");
    EXPECT_EQ(v.axis[0].value, "25.4000");
    EXPECT_EQ(v.axis[0].unit, "mm");
    EXPECT_EQ(v.axis[0].marks, "C");
    EXPECT_EQ(v.axis[0].errors, "");
    EXPECT_EQ(v.axis[1].unit, "in");
    EXPECT_EQ(v.axis[1].marks, "CB");
    EXPECT_EQ(v.axis[1].errors, "E0");
    EXPECT_EQ(v.axis[2].value, "90.0000");
    EXPECT_EQ(v.axis[2].unit, "deg");
    EXPECT_EQ(v.axis[2].marks, "R");
    EXPECT_EQ(v.axis[2].errors, "E12");
    for (int a = 0; a < axis_count; ++a) EXPECT_EQ(v.axis[a].value, screen_value(a)) << a;
    EXPECT_EQ(v.link_mark, "");

    // The same screen published again is no change; a new count is.
    const std::uint64_t seen = v.sequence;
    display_pass();
    EXPECT_EQ(snapshot::current().sequence, seen);
    {
        platform::interrupts_off guard;
        encoder_X.count = -2.0L;
        channel_X.changed = 1;
    }
    display_pass();
    EXPECT_GT(snapshot::current().sequence, seen);
    EXPECT_EQ(snapshot::current().axis[0].value, "-50.8000");
}

TEST_F(web_seam, degrees_minutes_seconds_reach_the_page_with_their_degree_sign) {
    rotary_X.on = 1;
    rotary_X.dms = 1;
    rotary_X.counts_per_rev = 720;
    {
        platform::interrupts_off guard;
        encoder_X.count = 181.0L;  // 90.5 degrees
    }
    draw_readout_frame();
    display_pass();
    EXPECT_EQ(snapshot::current().axis[0].value.substr(0, 4), "90\xc2\xb0");
}

TEST_F(web_seam, nothing_is_published_while_no_server_reads) {
    snapshot::set_enabled(false);
    draw_readout_frame();
    display_pass();
    EXPECT_EQ(snapshot::current().sequence, 0u);
    EXPECT_EQ(snapshot::current().axis[0].value, "");
}

TEST_F(web_seam, remote_keys_are_bounded_and_taken_only_while_the_readout_is_open) {
    EXPECT_EQ(snapshot::push_remote_key(59), snapshot::push_result::readout_not_open);
    snapshot::readout_opened();
    draw_readout_frame();
    display_pass();  // the first view after the opening is the live one
    ASSERT_TRUE(snapshot::current().readout_open);
    EXPECT_EQ(snapshot::push_remote_key('x'), snapshot::push_result::not_a_remote_key);
    EXPECT_EQ(snapshot::push_remote_key(console::key_esc), snapshot::push_result::not_a_remote_key);
    for (int i = 0; i < snapshot::remote_queue_size; ++i)
        EXPECT_EQ(snapshot::push_remote_key(i % 2 ? 'm' : 62), snapshot::push_result::taken);
    EXPECT_EQ(snapshot::push_remote_key('n'), snapshot::push_result::full);
    EXPECT_EQ(snapshot::take_remote_key(), 62);
    EXPECT_EQ(snapshot::take_remote_key(), 'm');
    // Leaving the readout drops what was queued: nothing presses a key later elsewhere.
    snapshot::readout_closed();
    EXPECT_FALSE(snapshot::current().readout_open);
    EXPECT_EQ(snapshot::take_remote_key(), -1);
    snapshot::readout_opened();
    EXPECT_EQ(snapshot::take_remote_key(), -1);
}

// The readout loop on the simulated PC, with the page's keys pushed between its turns.
class web_readout_loop : public web_seam {
protected:
    void SetUp() override {
        web_seam::SetUp();
        harness::scripted_events::start();
        harness::settle_at_machine(pc);
    }
    void TearDown() override {
        harness::scripted_events::stop();
        web_seam::TearDown();
    }
    void then(std::function<void()> e) { harness::scripted_events::then(std::move(e)); }
    void move_x(int steps) {
        then([this, steps] {
            std::vector<std::uint8_t> bytes;
            std::int64_t p[3] = {pc.position(0), pc.position(1), pc.position(2)};
            for (int i = 0; i < steps; ++i) {
                ++p[0];
                bytes.push_back(sim::lines_for(p));
            }
            pc.set_position(0, p[0]);
            pc.script_bytes(bytes);
        });
    }
};

TEST_F(web_readout_loop, a_page_key_zeroes_and_steps_the_mode_as_the_keyboard_does) {
    move_x(1500);
    then([] {});  // one turn: the display pass shows the move
    std::vector<std::string> seen;
    then([&] {
        seen.push_back(snapshot::current().axis[0].value);
        seen.push_back(screen_value(0));
        EXPECT_TRUE(snapshot::current().readout_open);
        EXPECT_EQ(snapshot::push_remote_key(59), snapshot::push_result::taken);  // zero X
    });
    then([&] {
        seen.push_back(snapshot::current().axis[0].value);
        seen.push_back(screen_value(0));
        EXPECT_EQ(snapshot::push_remote_key('m'), snapshot::push_result::taken);
    });
    then([&] { seen.push_back(snapshot::current().mode); });
    EXPECT_THROW(read_encoders(), harness::script_ended);
    EXPECT_EQ(seen, (std::vector<std::string>{"1.5000", "1.5000", "0.0000", "0.0000", "Mode A"}));
    EXPECT_EQ(display_mode, 1);
}

TEST_F(web_readout_loop, the_view_stops_being_live_when_the_readout_leaves_and_keys_wait_for_none) {
    then([] {
        EXPECT_TRUE(snapshot::current().readout_open);
        console::push_key(console::key_esc);
    });
    read_encoders();
    EXPECT_FALSE(snapshot::current().readout_open);
    EXPECT_EQ(snapshot::push_remote_key(59), snapshot::push_result::readout_not_open);
}

}  // namespace
