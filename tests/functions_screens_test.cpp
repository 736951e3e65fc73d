// The readout and the screens of the machinist's functions, cell for cell.
#include <string>

#include "functions/functions.h"
#include "functions/pattern.h"
#include "functions/readout_keys.h"
#include "functions/tool_table.h"
#include "setup/frame.h"
#include "shell/display.h"
#include "support/golden.h"
#include "support/harness.h"

namespace {

using harness::dro_test;

class function_screens : public dro_test {
protected:
    // The function screens open over the 40-column readout.
    void SetUp() override {
        dro_test::SetUp();
        console::set_text_mode(40);
    }
};

// The readout with every marker of the frame in use and no function: what it was before
// any function existed.
void mixed_readout() {
    display_mode = 2;
    mode_zero[2][0] = 1.25L;
    channel_X.conversion = 1;
    backlash_Y.on = 1;
    rotary_Z.on = 1;
    rotary_Z.counts_per_rev = 720;
    {
        platform::interrupts_off guard;
        encoder_X.count = 3.5L;
        encoder_Y.count = -2;
        encoder_Z.count = 180;
        channel_X.errors = 7;
    }
    backlash_Y.position = -2;
}

TEST_F(function_screens, the_readout_without_functions_is_unchanged) {
    mixed_readout();
    draw_readout_frame();
    display_pass();
    EXPECT_TRUE(harness::matches_golden("readout_plain"));
}

// The same readout with every function in use: the tool line, the hole line and its keys,
// the diameter marker and the note; the axes otherwise as before.
TEST_F(function_screens, the_readout_with_every_function_in_use) {
    mixed_readout();
    display_mode = 0;
    lathe_diameter[0] = 1;
    fn::tools[3].description = "boring bar";
    fn::tools[3].offset[0] = 0.25L;
    fn::active_tool = 3;
    fn::pattern_active = true;
    fn::chosen_hole = 2;
    fn::aim_at_chosen_hole();
    fn::readout_note = "X HALVED: THE SAME KEY UNDOES";
    draw_readout_frame();
    fn::draw_function_marks();
    display_pass();
    EXPECT_TRUE(harness::matches_golden("readout_functions"));
}

TEST_F(function_screens, the_tool_table) {
    lathe_diameter[0] = 1;
    channel_Y.conversion = 1;
    rotary_Z.on = 1;
    fn::tools[2] = fn::tool_record{{1.25L, 0.5L, 0}, "turning 55deg"};
    fn::active_tool = 2;
    type("\x1b");
    fn::tool_table_screen();
    // X doubled as a diameter, Y in mm, Z rotary: no offset.
    EXPECT_EQ(text(6, 24, 7), "2.50000");
    EXPECT_EQ(text(8, 24, 9), "12.700000");
    EXPECT_TRUE(harness::matches_golden("tool_table"));
}

// Keys on the tool table: the next tool, a typed offset, a description, touch-off, use.
TEST_F(function_screens, tool_table_keys) {
    {
        platform::interrupts_off guard;
        encoder_Z.count = 30;
    }
    backlash_Z.position = 30;
    extended(console::key_pgdn);  // tool 2
    type("x1.5\r");
    type("dcentre drill\r");
    type("tz");  // touch off Z
    type("10\r");
    type("u\x1b");
    fn::tool_table_screen();
    EXPECT_EQ(fn::tools[2].offset[0], 1.5L);
    EXPECT_EQ(fn::tools[2].description, "centre drill");
    EXPECT_EQ(fn::tools[2].offset[2], 20);
    EXPECT_EQ(fn::active_tool, 2);
    EXPECT_EQ(fn::tools[1].offset[0], 0) << "tool 1 untouched";
}

TEST_F(function_screens, the_bolt_hole_circle) {
    fn::pattern = fn::pattern_record{fn::pattern_kind::circle, {0, 0}, 100, 0, 360, 0, 10, 6};
    fn::chosen_hole = 2;
    type("\x1b");
    fn::pattern_screen();
    EXPECT_TRUE(harness::matches_golden("pattern_circle"));
}

TEST_F(function_screens, the_line_of_holes_made_on_the_screen) {
    type("k");         // a line
    type("x5\r");     // from X 5
    type("s12.5\r");  // 12.5 apart
    type("c4\r");     // 4 holes
    type("a30\r");    // at 30 degrees
    type("nn");        // hole 3
    type("g");
    fn::pattern_screen();
    EXPECT_EQ(fn::pattern.kind, fn::pattern_kind::line);
    EXPECT_EQ(fn::pattern.holes, 4);
    EXPECT_EQ(fn::chosen_hole, 3);
    EXPECT_TRUE(fn::pattern_active);
    EXPECT_NE(text(24, 1, 40).find("Hole 3 at X 26.6506 Y 12.5000"), std::string::npos) << text(24, 1, 40);
    EXPECT_TRUE(harness::matches_golden("pattern_line"));
}

}  // namespace
