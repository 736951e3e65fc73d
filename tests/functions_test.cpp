// Half, diameter, tools and hole patterns against worked examples, through the readout.
#include <cmath>
#include <string>

#include "functions/companion.h"
#include "functions/functions.h"
#include "functions/half.h"
#include "functions/pattern.h"
#include "functions/readout_keys.h"
#include "functions/tool_table.h"
#include "rotary/modes.h"
#include "setup/frame.h"
#include "setup/master.h"
#include "shell/display.h"
#include "shell/shell.h"
#include "support/harness.h"
#include "support/reset.h"

namespace {

using harness::dro_test;

class functions : public dro_test {
protected:
    // The text the readout shows for axis a now.
    static std::string shown(int a) {
        draw_readout_frame();
        fn::draw_function_marks();
        display_pass();
        std::string t = text(axis_row[a], 16, 12);
        return t.substr(0, t.find(' '));
    }
    // The axis driven a unit a pass, as a machine moves it, to `to`.
    static void drive(int a, real80 to) {
        const real80 u = unit[a];
        while (std::fabs(encoder[a].count - to) > u / 2) {
            encoder[a].count = encoder[a].count < to ? encoder[a].count + u : encoder[a].count - u;
            channel[a].changed = 1;
            display_pass();
        }
    }
    static void at_count(int a, real80 count) {
        encoder[a].count = count;
        backlash[a].position = count;
    }
};

struct half_case {
    const char* name;
    int16 mode;
    real80 zero;   // of that mode
    real80 count;  // the position shown before (backlash off)
    int16 conversion;
    const char* before;
    const char* after;
    real80 count_after, zero_after;
};

TEST_F(functions, half_takes_the_reading_to_half_by_what_the_zero_moves) {
    const half_case cases[] = {
        {"Mode B with a zero of 2", 2, 2, 12, 0, "10.0000", "5.0000", 12, 7},
        {"Master Mode halves the count", 0, 0, 10, 0, "10.0000", "5.0000", 5, 0},
        {"negative reading in Mode A", 1, 3, -5, 0, "-8.0000", "-4.0000", -5, -1},
        {"inch shown as mm", 0, 0, 1, 1, "25.4000", "12.7000", 0.5L, 0},
        {"Mode D, reading already 0", 4, 6, 6, 0, "0.0000", "0.0000", 6, 6},
    };
    for (const half_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int a = 0; a < axis_count; ++a) {
            reset_program_state();
            display_mode = c.mode;
            if (c.mode > 0) mode_zero[c.mode][a] = c.zero;
            channel[a].conversion = c.conversion;
            at_count(a, c.count);
            channel[a].errors = 4;
            EXPECT_EQ(shown(a), c.before);
            fn::half_axis(a);
            EXPECT_EQ(encoder[a].count, c.count_after);
            if (c.mode > 0) {
                EXPECT_EQ(mode_zero[c.mode][a], c.zero_after);
            }
            EXPECT_EQ(channel[a].errors, 0) << "cleared as the zero clears it";
            EXPECT_EQ(shown(a), c.after);
        }
    }
}

// With backlash on the reading is the compensated position and the lash rule of zeroing
// applies: a count more than a quarter lash from what was shown turns the tension. The undo
// gives back what a zero's undo gives back in a mode (the error count stays cleared).
TEST_F(functions, half_with_backlash_follows_the_zeroing_rule_and_its_undo_as_the_zeros) {
    backlash_X.on = 1;
    backlash_X.distance = 0.01L;
    display_mode = 3;
    mode_zero[3][0] = 1;
    encoder_X.count = 9.004L;
    backlash_X.position = 9;  // held 0.004 behind: more than 0.0025
    channel_X.errors = 3;
    fn::half_axis(0);
    EXPECT_EQ(backlash_X.tension, 1);
    EXPECT_EQ(mode_zero[3][0], 9.004L - 4) << "Mode C read 8: it reads 4 at the count";
    EXPECT_EQ(restart_at_count_X, 1);
    fn::undo_half();
    EXPECT_EQ(mode_zero[3][0], 1);
    EXPECT_EQ(backlash_X.tension, 0);
    EXPECT_EQ(channel_X.errors, 0);
    EXPECT_EQ(restart_at_count_X, 0);

    // In the Master Mode the count, the position and the errors come back.
    display_mode = 0;
    channel_X.errors = 3;
    backlash_X.position = 9;  // a mode's undo leaves the position at the count
    fn::half_axis(0);
    EXPECT_EQ(encoder_X.count, 4.5L) << "half the compensated position";
    fn::undo_half();
    EXPECT_EQ(encoder_X.count, 9.004L);
    EXPECT_EQ(backlash_X.position, 9);
    EXPECT_EQ(channel_X.errors, 3);
    EXPECT_EQ(backlash_X.tension, 0);
}

// On the readout: F4 halves X, F4 again undoes, a third halves again; another key between
// makes the next F4 a new half; a reversed count direction is only another reading.
TEST_F(functions, half_keys_on_the_readout_and_the_one_step_undo) {
    display_mode = 2;
    mode_zero[2][1] = 2;
    at_count(1, 12);
    channel_Y.count_dir = 0;
    extended(console::key_f4 + 1);  // F5: Y
    keys({27});
    read_encoders();
    EXPECT_EQ(mode_zero[2][1], 7);
    EXPECT_NE(text(22, 1, 40).find("Y HALVED: THE SAME KEY UNDOES"), std::string::npos);

    extended(console::key_f4 + 1);
    keys({27});
    read_encoders();
    EXPECT_EQ(mode_zero[2][1], 2) << "the same key again undoes";
    EXPECT_NE(text(22, 1, 40).find("Y HALF UNDONE"), std::string::npos);

    type("?");  // the same code as F5's second read
    type("?");
    type("?");
    keys({27});
    read_encoders();
    EXPECT_EQ(mode_zero[2][1], 7) << "half, undo, half";

    type("r");  // the rotary prompt between, left with Esc: the next F5 halves again
    keys({27});
    type("?");
    keys({27});
    read_encoders();
    EXPECT_EQ(mode_zero[2][1], 12 - 2.5L);
}

TEST_F(functions, a_rotary_axis_takes_no_half_diameter_or_tool) {
    rotary_Z.on = 1;
    rotary_Z.counts_per_rev = 720;
    at_count(2, 180);
    lathe_diameter[2] = 1;
    fn::tools[1].offset[2] = 10;
    fn::active_tool = 1;
    EXPECT_EQ(shown(2), "90.0000");
    fn::half_key(2);
    EXPECT_EQ(encoder_Z.count, 180);
    EXPECT_EQ(fn::readout_note, "Z IS ROTARY: NO HALF");
    EXPECT_EQ(text(14, 30, 1), " ") << "no D marker";
}

// F9 asks for the axis as the rotary prompt does; a rotary axis refuses, any other key at
// the prompt does nothing.
TEST_F(functions, the_diameter_key_switches_an_axis_and_marks_it) {
    rotary_Z.on = 1;
    const int f9[] = {0, console::key_f9};
    for (int k : f9) keys({k});
    type("y");
    for (int k : f9) keys({k});
    type("z");
    for (int k : f9) keys({k});
    type("q");
    keys({27});
    read_encoders();
    EXPECT_EQ(lathe_diameter[1], 1);
    EXPECT_EQ(lathe_diameter[2], 0);
    EXPECT_EQ(lathe_diameter[0], 0);
    EXPECT_EQ(text(12, 30, 1), "D");
    EXPECT_EQ(text(22, 1, 40), std::string(40, ' ')) << "the refusal's note went with the next key";
    type("C");  // F9's second code: the same key
    type("y");
    keys({27});
    read_encoders();
    EXPECT_EQ(lathe_diameter[1], 0);
    EXPECT_NE(text(22, 1, 40).find("Y SHOWS RADIUS"), std::string::npos);
    EXPECT_EQ(text(12, 30, 1), " ");
}

struct diameter_case {
    const char* name;
    real80 count;
    int16 conversion, places;
    const char* shown;
};

TEST_F(functions, a_diameter_axis_shows_twice_the_radius_after_conversion_before_rounding) {
    const diameter_case cases[] = {
        {"radius 12.5", 12.5L, 0, 4, "25.0000"},
        {"inch radius 1 in mm", 1, 1, 4, "50.8000"},
        {"mm radius 12.7 in inch", 12.7L, 2, 4, "1.0000"},  // 12.7 x 0.03937 x 2 = 0.999998
        {"rounded after doubling", 0.00025L, 0, 3, "0.001"},   // 0.0005 would round to 0.000 first
        {"negative", -3.2L, 0, 2, "-6.40"},
    };
    for (const diameter_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program_state();
        lathe_diameter[0] = 1;
        channel_X.conversion = c.conversion;
        channel_X.places = c.places;
        at_count(0, c.count);
        EXPECT_EQ(shown(0), c.shown);
        EXPECT_EQ(text(10, 30, 1), "D");
    }
}

// Touching off with the tool against a known face or diameter; the readout then shows that
// value there, and moves with the axis as before.
// The setup screens' Current Value shows and takes a diameter on a diameter axis; the count
// and the mode's zero stay radii.
TEST_F(functions, current_value_entries_are_diameters_on_a_diameter_axis) {
    lathe_diameter[0] = 1;
    at_count(0, 12.5L);
    type("v30\r\x1b");
    master_settings('x');
    EXPECT_EQ(encoder_X.count, 15);
    at_count(0, 12.5L);
    console::set_text_mode(40);
    type("\x1b");
    master_settings('x');
    EXPECT_EQ(text(8, 24, 9), "25.000000");

    display_mode = 1;
    mode_zero[1][0] = 2;
    type("\x1b");
    mode_settings('x');
    EXPECT_EQ(text(11, 23, 9), "21.000000") << "(12.5 - 2) x 2";
    type("v10\r\x1b");
    mode_settings('x');
    EXPECT_EQ(mode_zero[1][0], 7.5L) << "reads a diameter of 10 at a radius of 12.5";
}

struct touch_case {
    const char* name;
    int16 diameter, conversion;
    real80 count;    // where the tool touches
    real80 typed;    // the face's or diameter's value
    real80 offset;   // the tool's offset, in counting units as a radius
    real80 moved;    // the axis then moves by this many counting units
    const char* at_face;
    const char* after_move;
};

TEST_F(functions, touching_off_a_tool_and_its_offset_on_the_readout) {
    const touch_case cases[] = {
        {"tool 3 on a 25.000 diameter", 1, 0, 15, 25, 2.5L, -1, "25.0000", "23.0000"},
        {"a face at 0 with the tool 1.25 out", 0, 0, 1.25L, 0, 1.25L, 0.5L, "0.0000", "0.5000"},
        {"inch counts, mm shown, diameter", 1, 1, 1, 40, 1 - 20 / 25.4L, 0.1L, "40.0000", "45.0800"},
    };
    for (const touch_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program_state();
        lathe_diameter[0] = c.diameter;
        channel_X.conversion = c.conversion;
        at_count(0, c.count);
        fn::touch_off(3, 0, c.typed);
        EXPECT_NEAR(static_cast<double>(fn::tools[3].offset[0]), static_cast<double>(c.offset), 1e-15);
        fn::active_tool = 3;
        EXPECT_EQ(shown(0), c.at_face);
        at_count(0, c.count + c.moved);
        EXPECT_EQ(shown(0), c.after_move);
        EXPECT_EQ(text(4, 14, 6), "Tool 3") << "the active tool on the readout";
    }
}

// Inch counts shown in mm, a diameter axis, backlash on and a tool, together. With a lash of
// 0.01 inch and the tension Left, the compensated position runs 0.01 behind the count while
// the axis moves up and follows the count after turning back by the lash. The tool's offset
// comes after the compensated position.
TEST_F(functions, inch_mm_diameter_backlash_and_a_tool_together) {
    backlash_X.on = 1;
    backlash_X.distance = 0.01L;
    channel_X.conversion = 1;
    lathe_diameter[0] = 1;
    draw_readout_frame();
    drive(0, 1);  // the position is 0.99 inch: 25.146 mm as a radius
    fn::touch_off(3, 0, 40);
    fn::active_tool = 3;
    EXPECT_EQ(shown(0), "40.0000");
    drive(0, 1.1L);
    EXPECT_EQ(shown(0), "45.0800") << "0.1 inch further: 2.54 mm more on the radius";
    drive(0, 1.08L);
    EXPECT_EQ(shown(0), "44.5720") << "back to the count at 1.08 inch: 0.09 inch from the face";
}

TEST_F(functions, two_digits_on_the_readout_choose_the_tool) {
    fn::tools[12].description = "drill 6.8";
    type("12");
    keys({27});
    read_encoders();
    EXPECT_EQ(fn::active_tool, 12);
    EXPECT_EQ(text(4, 14, 18), "Tool 12  drill 6.8");
    type("00");
    keys({27});
    read_encoders();
    EXPECT_EQ(fn::active_tool, 0);
    EXPECT_EQ(text(4, 1, 40), std::string(40, ' '));
    type("2x");  // a digit, then another key: no tool chosen
    keys({27, 27});
    read_encoders();
    EXPECT_EQ(fn::active_tool, 0);
    type("29");
    keys({27});
    read_encoders();
    EXPECT_EQ(fn::active_tool, 0);
    EXPECT_NE(text(22, 1, 40).find("NO TOOL 29"), std::string::npos);
}

struct hole_case {
    const char* name;
    fn::pattern_kind kind;
    real80 x, y, size, start, arc_or_angle;
    int16 holes, hole;
    double hx, hy;
};

TEST_F(functions, hole_positions_of_circles_and_lines) {
    using fn::pattern_kind;
    const hole_case cases[] = {
        {"6 holes on 100, hole 2", pattern_kind::circle, 0, 0, 100, 0, 360, 6, 2, 25, 43.30127},
        {"6 holes on 100, hole 4", pattern_kind::circle, 0, 0, 100, 0, 360, 6, 4, -50, 0},
        {"centre moved, start 90", pattern_kind::circle, 10, -5, 20, 90, 360, 4, 2, 0, -5},
        {"a quarter arc of 3: both ends", pattern_kind::circle, 0, 0, 20, 0, 90, 3, 2, 7.07107, 7.07107},
        {"a quarter arc of 3, the end", pattern_kind::circle, 0, 0, 20, 0, 90, 3, 3, 0, 10},
        {"line along +Y", pattern_kind::line, 1, 2, 5, 0, 90, 4, 3, 1, 12},
        {"line at 30 degrees", pattern_kind::line, 0, 0, 10, 0, 30, 3, 2, 8.66025, 5},
        {"first hole of a line is its start", pattern_kind::line, 3, 4, 10, 0, 45, 3, 1, 3, 4},
    };
    for (const hole_case& c : cases) {
        SCOPED_TRACE(c.name);
        fn::pattern_record p{};
        p.kind = c.kind;
        p.centre[0] = c.x;
        p.centre[1] = c.y;
        p.holes = c.holes;
        if (c.kind == pattern_kind::circle) {
            p.diameter = c.size;
            p.start = c.start;
            p.arc = c.arc_or_angle;
        } else {
            p.spacing = c.size;
            p.angle = c.arc_or_angle;
        }
        real80 at[2];
        fn::hole_position(p, c.hole, at);
        EXPECT_NEAR(static_cast<double>(at[0]), c.hx, 5e-6);
        EXPECT_NEAR(static_cast<double>(at[1]), c.hy, 5e-6);
    }
}

// Over each hole of the pattern the readout reads 0 on X and Y; next and previous wrap;
// leaving the pattern gives the readout back.
TEST_F(functions, the_readout_shows_the_distance_to_go_to_the_chosen_hole) {
    fn::pattern.kind = fn::pattern_kind::circle;
    fn::pattern.diameter = 100;
    fn::pattern.holes = 6;
    fn::pattern_active = true;
    fn::chosen_hole = 2;
    fn::aim_at_chosen_hole();
    at_count(0, 25);
    at_count(1, 43.30127L);
    EXPECT_EQ(shown(0), "0.0000");
    EXPECT_EQ(shown(1), "0.0000");
    EXPECT_EQ(text(6, 14, 11), "Hole 2 of 6");
    EXPECT_EQ(text(23, 1, 40), " N Next hole   P Previous    F8 Pattern ");
    type("p");
    keys({27});
    read_encoders();
    EXPECT_EQ(fn::chosen_hole, 1);
    EXPECT_EQ(shown(0), "-25.0000");
    type("pn");
    keys({27});
    read_encoders();
    EXPECT_EQ(fn::chosen_hole, 1) << "6 and back to 1";
    fn::pattern_active = false;
    EXPECT_EQ(shown(0), "25.0000");
    EXPECT_EQ(text(6, 1, 40), std::string(40, ' '));
}

}  // namespace
