#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/reset.h"
#include "sim/machine_model.h"
#include "rotary/dms.h"
#include "setup/frame.h"
#include "shell/config.h"
#include "shell/display.h"
#include "shell/shell.h"
#include "support/harness.h"
#include "support/scripted_events.h"
#include "support/sim_lockstep.h"

namespace {

using harness::dro_test;
using harness::same_screen;
using harness::snapshot;

class readout_display : public dro_test {
protected:
    void SetUp() override {
        dro_test::SetUp();
        draw_readout_frame();
        display_pass();  // every axis shows its first value
    }
    // Value field and its two trailing blanks.
    static std::string value(int a) { return text(axis_row[a], 16, 14); }
    static std::string padded(const std::string& s) { return s + std::string(14 - s.size(), ' '); }
    static void redraw(int a) { channel[a].changed = 1; }
};

TEST_F(readout_display, first_pass_shows_every_axis_in_bright_white) {
    for (int a = 0; a < axis_count; ++a) {
        EXPECT_EQ(value(a), padded("0.0000"));
        EXPECT_TRUE(colors(axis_row[a], 16, 12, 15, 0));
        EXPECT_EQ(channel[a].changed, 0);
    }
}

struct linear_case {
    const char* name;
    real80 count;
    int16 places, conversion, mode;
    real80 zero;  // of that mode
    const char* shown;
};

TEST_F(readout_display, linear_value_in_the_mode_converted_and_rounded) {
    const linear_case cases[] = {
        {"places 4", 1.5L, 4, 0, 0, 0, "1.5000"},
        {"cut to 12 characters", -12345678.1234L, 4, 0, 0, 0, "-12345678.12"},
        {"inch to mm", 1, 4, 1, 0, 0, "25.4000"},
        {"mm to inch is 0.03937, not 1/25.4", 25.4L, 4, 2, 0, 0, "1.0000"},
        {"other conversion values leave it", 2, 4, 3, 0, 0, "2.0000"},
        {"Mode B zero", 12, 4, 0, 2, 10, "2.0000"},
        {"Mode D zero then conversion", 11, 2, 1, 4, 10, "25.40"},
        {"places 0, no point", 1.6L, 0, 0, 0, 0, "2"},
        {"places 1", -0.25L, 1, 0, 0, 0, "-0.2"},
        {"places 6", 0.001L, 6, 0, 0, 0, "0.001000"},
        {"no thousands separator", 1234567, 2, 0, 0, 0, "1234567.00"},
        {"places 9 from the file shows 6", 0.1234567L, 9, 0, 0, 0, "0.123457"},
        {"places -2 from the file shows 0", 7.4L, -2, 0, 0, 0, "7"},
    };
    for (const auto& c : cases) {
        for (int a = 0; a < axis_count; ++a) {
            SCOPED_TRACE(std::string(c.name) + " on axis " + static_cast<char>('X' + a));
            encoder[a].count = c.count;
            channel[a].places = c.places;
            channel[a].conversion = c.conversion;
            display_mode = c.mode;
            if (c.mode > 0) mode_zero[c.mode][a] = c.zero;
            redraw(a);
            display_pass();
            EXPECT_EQ(value(a), padded(c.shown));
            EXPECT_EQ(backlash[a].position, c.count);  // the master value, before mode and conversion
            reset_program_state();
        }
    }
}

TEST_F(readout_display, only_flagged_axes_are_drawn_and_the_flag_is_cleared) {
    encoder_X.count = 1;
    encoder_Y.count = 2;
    encoder_Z.count = 3;
    redraw(1);
    display_pass();
    EXPECT_EQ(value(0), padded("0.0000"));
    EXPECT_EQ(value(1), padded("2.0000"));
    EXPECT_EQ(value(2), padded("0.0000"));
    EXPECT_EQ(channel_Y.changed, 0);
    EXPECT_EQ(backlash_X.position, 0);  // unchanged axes are not even computed
    channel_X.changed = 2;              // only 1 asks for drawing
    display_pass();
    EXPECT_EQ(value(0), padded("0.0000"));
    EXPECT_EQ(channel_X.changed, 2);
}

TEST_F(readout_display, a_shorter_value_leaves_no_digit_of_the_longer_one) {
    encoder_X.count = -100;
    redraw(0);
    display_pass();
    EXPECT_EQ(value(0), padded("-100.0000"));
    encoder_X.count = 5;
    redraw(0);
    display_pass();
    EXPECT_EQ(value(0), padded("5.0000"));
}

TEST_F(readout_display, rotary_angle_ignores_mode_and_conversion) {
    rotary_X.on = 1;
    draw_readout_frame();
    encoder_X.count = 180;
    rotary_X.counts_per_rev = 720;
    display_mode = 2;
    mode_zero[2][0] = 50;
    channel_X.conversion = 1;  // as an edited file could leave it
    channel_X.places = 1;
    display_pass();
    EXPECT_EQ(value(0), padded("90.0000"));
    EXPECT_EQ(text(10, 30, 3), "   ");  // no revolutions asked for

    rotary_X.counts_per_rev = 7;
    encoder_X.count = 1;
    redraw(0);
    display_pass();
    EXPECT_EQ(value(0), padded("51.4286"));  // 360 / 7 in extended precision
}

TEST_F(readout_display, revolutions_are_written_over_three_blanks) {
    rotary_Y.on = 1;
    rotary_Y.show_revolutions = 1;
    draw_readout_frame();
    rotary_Y.revolutions = 10;
    encoder_Y.count = 360;
    display_pass();
    EXPECT_EQ(text(12, 30, 3), "10 ");
    EXPECT_EQ(value(1), padded("180.0000"));
    rotary_Y.revolutions = 9;
    redraw(1);
    display_pass();
    EXPECT_EQ(text(12, 30, 3), "9  ");
    rotary_Y.revolutions = -3;
    redraw(1);
    display_pass();
    EXPECT_EQ(text(12, 30, 3), "-3 ");
    EXPECT_EQ(text(12, 33, 1), "R");
}

TEST_F(readout_display, degrees_minutes_seconds_come_from_format_dms) {
    rotary_Z.on = 1;
    rotary_Z.dms = 1;
    draw_readout_frame();
    encoder_Z.count = 181;  // 90.5 degrees
    display_pass();
    std::string dms = format_dms(90.5L).substr(0, 12);
    EXPECT_EQ(value(2), padded(dms));
}

TEST_F(readout_display, edited_file_values_do_not_break_the_pass) {
    rotary_X.on = 1;
    draw_readout_frame();
    rotary_X.counts_per_rev = 0;
    encoder_X.count = 5;
    rotary_Y.on = 2;  // not a rotary axis for counting: shown as a linear one
    encoder_Y.count = 2.5L;
    rotary_Z.on = 1;
    rotary_Z.dms = 3;  // any form other than 1 is decimal degrees
    encoder_Z.count = 360;
    display_pass();
    EXPECT_EQ(value(0), padded("Num. 360 = 0"));
    EXPECT_EQ(value(1), padded("2.5000"));
    EXPECT_EQ(value(2), padded("180.0000"));
}

TEST_F(readout_display, error_marker_shows_the_count_once_per_flag) {
    channel_X.errors = 12;
    channel_X.error_flag = 1;
    redraw(0);
    display_pass();
    EXPECT_EQ(text(10, 35, 3), "E12");
    EXPECT_EQ(channel_X.error_flag, 0);
    channel_X.errors = 13;
    redraw(0);
    display_pass();
    EXPECT_EQ(text(10, 35, 3), "E12");  // no new flag: not redrawn
    channel_X.error_flag = 1;
    redraw(0);
    display_pass();
    EXPECT_EQ(text(10, 35, 3), "E13");
    // A shorter count leaves no digit of the longer one behind.
    channel_X.errors = 2;
    channel_X.error_flag = 1;
    redraw(0);
    display_pass();
    EXPECT_EQ(text(10, 35, 6), "E2    ");

    channel_Y.show_errors = 0;
    channel_Y.errors = 4;
    channel_Y.error_flag = 1;
    redraw(1);
    display_pass();
    EXPECT_EQ(text(12, 35, 2), "E0");  // the frame's marker stays
    EXPECT_EQ(channel_Y.error_flag, 1);
}

TEST_F(readout_display, a_full_pass_clears_the_six_restart_requests) {
    for (int a = 0; a < axis_count; ++a) restart_at_zero[a] = restart_at_count[a] = 1;
    display_pass();  // nothing flagged: still a full pass
    for (int a = 0; a < axis_count; ++a) {
        EXPECT_EQ(restart_at_zero[a], 0);
        EXPECT_EQ(restart_at_count[a], 0);
    }
}

// Drives X with backlash on through a rise and a turn until apply_backlash holds; on the
// hold, X keeps its text and Y, Z and the restart requests wait for a later pass.
TEST_F(readout_display, hold_marker_ends_the_pass) {
    backlash_X.on = 1;
    backlash_X.distance = 0.5L;
    draw_readout_frame();
    display_pass();
    bool held = false;
    for (real80 count : {996.0L, 997.0L, 998.0L, 999.0L, 998.0L, 997.0L}) {
        const std::string x_before = value(0);
        const std::string y_before = value(1);
        encoder_X.count = count;
        encoder_Y.count = count + 0.5L;
        redraw(0);
        redraw(1);
        restart_at_zero_Z = 1;
        backlash_X.position = -777;
        display_pass();
        if (channel_Y.changed == 0) continue;  // Y was drawn: no hold in this pass
        held = true;
        EXPECT_EQ(backlash_X.position, -777);
        EXPECT_EQ(value(0), x_before);
        EXPECT_EQ(channel_X.changed, 0);
        EXPECT_EQ(value(1), y_before);
        EXPECT_EQ(channel_Y.changed, 1);
        EXPECT_EQ(restart_at_zero_Z, 1);
        break;
    }
    EXPECT_TRUE(held) << "apply_backlash never held on a rise and a turn";
    // The next pass without a hold draws Y.
    backlash_X.on = 0;
    display_pass();
    EXPECT_NE(value(1).substr(0, 3), "0.0");
    EXPECT_EQ(restart_at_zero_Z, 0);
}

// A value that shows as zero at its places has no minus sign, whatever residue or negated
// zero the count holds.
TEST_F(readout_display, a_value_shown_as_zero_has_no_minus_sign) {
    const linear_case cases[] = {
        {"residue of three steps up and down", -2.11758e-22L, 4, 0, 0, 0, "0.0000"},
        {"a negated zero", -0.0L, 4, 0, 0, 0, "0.0000"},
        {"rounds to zero at 4 places", -0.00004L, 4, 0, 0, 0, "0.0000"},
        {"rounds away from zero", -0.00006L, 4, 0, 0, 0, "-0.0001"},
        {"places 0", -0.4L, 0, 0, 0, 0, "0"},
        {"places 0, rounds to -1", -0.6L, 0, 0, 0, 0, "-1"},
        {"places 6", -4e-7L, 6, 0, 0, 0, "0.000000"},
        {"after mm to inch", -0.0001L, 4, 2, 0, 0, "0.0000"},
        {"at the zero of Mode C", 2.5L, 4, 0, 3, 2.5000000000000000004L, "0.0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program_state();
        encoder_X.count = c.count;
        channel_X.places = c.places;
        channel_X.conversion = c.conversion;
        display_mode = c.mode;
        if (c.mode > 0) mode_zero[c.mode][0] = c.zero;
        redraw(0);
        display_pass();
        EXPECT_EQ(value(0), padded(c.shown));
    }
    rotary_Y.on = 1;
    encoder_Y.count = -0.0L;
    redraw(1);
    display_pass();
    EXPECT_EQ(value(1), padded("0.0000"));
}

// An axis held by the backlash compensation right after the frame was drawn has no previous
// text: it shows the value the hold stands for.
TEST_F(readout_display, a_hold_after_a_fresh_frame_shows_the_held_value) {
    backlash_X.on = 1;
    backlash_X.tension = 1;
    draw_readout_frame();
    for (int step = 1; step <= 32; ++step) {
        encoder_X.count = step * 0.001L;
        redraw(0);
        display_pass();
    }
    ASSERT_EQ(value(0), padded("0.0320"));
    encoder_X.count = 0.027L;  // counted down while a screen covered the readout
    draw_readout_frame();
    restart_at_zero_Z = 1;
    display_pass();
    EXPECT_EQ(value(0), padded("0.0320"));
    EXPECT_EQ(backlash_X.position, 0.032L);
    // Still a hold: the axes after it and the requests wait for the next pass.
    EXPECT_EQ(channel_Y.changed, 1);
    EXPECT_EQ(restart_at_zero_Z, 1);
}

// A port that cannot be used: the simulated PC's registers behind a machine that says why
// it counts nothing.
class port_not_counting final : public platform::machine {
public:
    explicit port_not_counting(platform::machine& pc) : pc_(pc) {}
    std::uint8_t in8(std::uint16_t port) override { return pc_.in8(port); }
    void out8(std::uint16_t port, std::uint8_t value) override { pc_.out8(port, value); }
    interrupt_handler get_vector(int vector) override { return pc_.get_vector(vector); }
    void set_vector(int vector, interrupt_handler handler) override { pc_.set_vector(vector, handler); }
    const char* not_counting() override { return why; }
    const char* why = "NO PARALLEL PORT";

private:
    platform::machine& pc_;
};

TEST_F(readout_display, a_port_that_counts_nothing_is_marked_until_it_counts) {
    const harness::screen_image counting = snapshot();
    port_not_counting absent(pc);
    platform::attach(&absent);
    draw_readout_frame();
    display_pass();
    const std::string row = text(counter_mark_row[0], 1, 40);
    EXPECT_NE(row.find("NOT COUNTING: NO PARALLEL PORT"), std::string::npos) << row;
    EXPECT_TRUE(colors(counter_mark_row[0], static_cast<int>(row.find("NOT")) + 1, 30, 14, 4));
    EXPECT_EQ(text(counter_mark_row[1], 1, 40), std::string(40, ' '));
    // The port chosen again counts: the mark goes at the next pass, and a new frame is the
    // plain readout, cell for cell.
    absent.why = nullptr;
    display_pass();
    EXPECT_EQ(text(counter_mark_row[0], 1, 40), std::string(40, ' '));
    draw_readout_frame();
    display_pass();
    EXPECT_TRUE(same_screen(snapshot(), counting));
    platform::attach(&pc);
}

// The readout loop of the real program on the simulated PC: keys, and between them what the
// machine or the interrupt handler does while the loop idles.
class readout_loop : public dro_test {
protected:
    void SetUp() override {
        dro_test::SetUp();
        harness::scripted_events::start();
        harness::settle_at_machine(pc);
    }
    void TearDown() override {
        harness::scripted_events::stop();
        dro_test::TearDown();
    }
    void then(std::function<void()> e) { harness::scripted_events::then(std::move(e)); }
    // An axis moves by `steps` through the port, one byte per step, as the polling reader sees it.
    void move(int axis, int steps) {
        then([this, axis, steps] {
            std::vector<std::uint8_t> bytes;
            std::int64_t p[3] = {pc.position(0), pc.position(1), pc.position(2)};
            for (int i = 0; i < (steps < 0 ? -steps : steps); ++i) {
                p[axis] += steps < 0 ? -1 : 1;
                bytes.push_back(sim::lines_for(p));
            }
            pc.set_position(axis, p[axis]);
            pc.script_bytes(bytes);
        });
    }
    void move_x(int steps) { move(0, steps); }
    // One turn of the loop: the display pass shows what the last event moved.
    void shown() { then([] {}); }
    void run() { EXPECT_THROW(read_encoders(), harness::script_ended); }
    static std::string x_value() { return text(axis_row[0], 16, 14); }
};

TEST_F(readout_loop, an_axis_held_when_a_settings_screen_closes_is_not_blank) {
    backlash_X.on = 1;
    backlash_X.tension = 1;
    for (int i = 0; i < 32; ++i) move_x(1);
    shown();
    then([] {
        ASSERT_EQ(x_value(), "0.0320        ");
        // Esc comes after the settings screen has waited once, with X counted down by the
        // handler meanwhile.
        console::push_key('x');
        console::set_key_waiter([] {
            console::set_key_waiter([] { throw harness::script_ended(); });
            encoder_X.count -= 5 * unit_X;
            channel_X.changed = 1;
            console::push_key(console::key_esc);
        });
    });
    then([] {});
    run();
    EXPECT_EQ(x_value(), "0.0320        ");
    EXPECT_TRUE(colors(axis_row[0], 16, 12, 15, 0));
}

TEST_F(readout_loop, a_typed_999_with_backlash_on_is_shown) {
    backlash_X.on = 1;
    keys({'x', 'v'});
    type("999\r");
    keys({console::key_esc});
    run();
    EXPECT_EQ(x_value(), "999.0000      ");
    EXPECT_EQ(backlash_X.position, 999);
}

TEST_F(readout_loop, back_where_it_started_or_reversed_at_zero_shows_no_minus_sign) {
    move_x(3);
    move_x(-3);
    shown();
    then([] {
        EXPECT_NE(encoder_X.count, 0) << "no residue left: the case shows nothing";
        EXPECT_EQ(x_value(), "0.0000        ");
        encoder_X.count = 0;
        channel_X.changed = 1;
        // c on the settings screen negates the zero.
        console::push_key('x');
        console::push_key('c');
        console::push_key(console::key_esc);
    });
    then([] {
        EXPECT_TRUE(std::signbit(encoder_X.count));
        EXPECT_EQ(x_value(), "0.0000        ");
    });
    run();
}

// A rotary table of 360,000 counts per turn (a 90:1 worm, a 1,000-line encoder on the
// handwheel): typed in, shown, turned past its zero, saved and read back.
TEST_F(readout_loop, a_rotary_axis_of_360000_counts_per_turn) {
    rotary_Z.on = 1;
    rotary_Z.show_revolutions = 1;
    keys({'z', 'n'});
    type("360000\r");
    keys({'v'});
    type("90\r");
    keys({console::key_esc});
    shown();
    then([] {
        EXPECT_EQ(rotary_Z.counts_per_rev, 360000);
        EXPECT_EQ(encoder_Z.count, 90000);
        EXPECT_EQ(text(axis_row[2], 16, 14), "90.0000       ");
        encoder_Z.count = 359998;  // as the table stood two counts short of a turn
    });
    move(2, 4);
    shown();
    then([] {
        EXPECT_EQ(encoder_Z.count, 2);
        EXPECT_EQ(rotary_Z.revolutions, 1);
        EXPECT_EQ(text(axis_row[2], 30, 3), "1  ");
        EXPECT_EQ(text(axis_row[2], 16, 14), "0.0020        ");
    });
    move(2, -5);  // and back down through the zero
    shown();
    run();
    EXPECT_EQ(encoder_Z.count, 359997);
    EXPECT_EQ(rotary_Z.revolutions, 0);
    EXPECT_EQ(text(axis_row[2], 30, 3), "0  ");
    EXPECT_EQ(text(axis_row[2], 16, 14), "359.9970      ");

    save_configuration();
    EXPECT_NE(harness::read_file("encode.cfg").find("\n360000\n"), std::string::npos);
    reset_program_state();
    load_configuration();
    EXPECT_EQ(rotary_Z.counts_per_rev, 360000);
    EXPECT_EQ(rotary_X.counts_per_rev, 720);
}

}  // namespace
