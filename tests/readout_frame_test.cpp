/*
 * Checks what draw_readout_frame paints and what it changes in the program state. The tests put
 * settings into the global axis records or display_mode, draw the frame, then read single cells
 * back as text and colours. No display pass runs here, so the value fields stay blank and the
 * drawing flags stay set. Besides painting, the call forces some settings of an axis whose rotary
 * switch is 1, which the marker table checks together with the cells.
 */
#include <string>

#include "support/reset.h"
#include "setup/frame.h"
#include "support/harness.h"

namespace {

using harness::dro_test;

class readout_frame : public dro_test {};

TEST_F(readout_frame, draws_the_40_column_screen_with_title_letters_legend_and_value_fields) {
    // Starts from 80 columns and another background, so that the 40 columns and the black cells
    // below can only come from the call.
    console::set_text_mode(80);
    console::set_bk_color(9);
    console::clear_screen(0);
    draw_readout_frame();
    EXPECT_EQ(console::columns(), 40);
    EXPECT_EQ(text(2, 14, 11), "Master Mode");
    EXPECT_TRUE(colors(2, 14, 11, 14, 0));
    for (int a = 0; a < axis_count; ++a) {
        const int row = axis_row[a];
        EXPECT_EQ(text(row, 10, 1), std::string(1, static_cast<char>('X' + a)));
        EXPECT_TRUE(colors(row, 10, 1, 14, 0));
        EXPECT_EQ(text(row, 16, 12), std::string(12, ' '));
        EXPECT_TRUE(colors(row, 16, 12, 15, 0));
        EXPECT_EQ(text(row, 35, 2), "E0");
        EXPECT_TRUE(colors(row, 35, 2, 7, 0));
    }
    EXPECT_EQ(text(25, 1, 40), " X  Y  Z      Mode      Rotary      Esc ");
    // The key letters of the legend stand in colour 4: X, Y and Z at 2, 5 and 8, M at 15, R at 25
    // and the whole of Esc at 37 to 39.
    for (int col : {2, 5, 8, 15, 25, 37, 38, 39}) EXPECT_TRUE(colors(25, col, 1, 4, 0)) << col;
    EXPECT_TRUE(colors(25, 16, 3, 7, 0));  // "ode"
    EXPECT_TRUE(colors(25, 26, 5, 7, 0));  // "otary"
    EXPECT_TRUE(colors(24, 1, 40, 7, 0));  // the rest cleared grey on black
}

TEST_F(readout_frame, title_follows_the_display_mode) {
    // Modes run from 0 to 4; 5 and -1 lie just outside and must blank all 11 title cells.
    const struct {
        int16 mode;
        const char* title;
    } cases[] = {{0, "Master Mode"}, {1, "  Mode A   "}, {2, "  Mode B   "}, {3, "  Mode C   "},
                 {4, "  Mode D   "}, {5, "           "}, {-1, "           "}};
    for (const auto& c : cases) {
        display_mode = c.mode;
        draw_readout_frame();
        EXPECT_EQ(text(2, 14, 11), c.title) << c.mode;
    }
}

// One row of settings given to a single axis, with the cells expected in that axis's row.
struct marker_case {
    const char* name;
    int16 rotary_on, show_errors, conversion, backlash_on;
    int32 errors;
    const char* c_cell;   // column 31
    const char* rb_cell;  // column 33
    const char* e_cells;  // from column 35
    bool forced;          // the rotary settings were forced
};

TEST_F(readout_frame, status_markers_of_every_axis) {
    const marker_case cases[] = {
        {"defaults", 0, 1, 0, 0, 0, " ", " ", "E0   ", false},
        {"conversion, backlash, errors", 0, 1, 1, 1, 12, "C", "B", "E12  ", false},
        {"mm to inch", 0, 1, 2, 0, 3, "C", " ", "E3   ", false},
        {"errors not displayed", 0, 0, 0, 0, 12, " ", " ", "     ", false},
        {"show_errors 2 shows none", 0, 2, 0, 0, 12, " ", " ", "     ", false},
        {"backlash 2 is not on", 0, 1, 0, 2, 0, " ", " ", "E0   ", false},
        {"rotary 1 loses conversion, backlash, hidden errors", 1, 0, 2, 1, 7, " ", "R", "E7   ", true},
        {"rotary 2 keeps its settings", 2, 0, 1, 0, 7, "C", "R", "     ", false},
        {"rotary 2 with backlash shows B", 2, 1, 0, 1, 7, " ", "B", "E7   ", false},
        {"negative error count", 0, 1, 0, 0, -4, " ", " ", "E-4  ", false},
    };
    for (const auto& c : cases) {
        for (int a = 0; a < axis_count; ++a) {
            SCOPED_TRACE(std::string(c.name) + " on axis " + static_cast<char>('X' + a));
            // A forced case rewrites unit, conversion and backlash, so each turn starts from the
            // defaults again.
            reset_program_state();
            // Hides the E0 of the other axes, whose rows must then be blank from column 28 to the
            // edge.
            for (int b = 0; b < axis_count; ++b) channel[b].show_errors = 0;
            rotary[a].on = c.rotary_on;
            channel[a].show_errors = c.show_errors;
            channel[a].conversion = c.conversion;
            channel[a].errors = c.errors;
            backlash[a].on = c.backlash_on;
            draw_readout_frame();
            for (int b = 0; b < axis_count; ++b) {
                const int row = axis_row[b];
                if (b != a) {
                    EXPECT_EQ(text(row, 28, 13), std::string(13, ' ')) << "axis " << b;
                    continue;
                }
                EXPECT_EQ(text(row, 31, 1), c.c_cell);
                EXPECT_EQ(text(row, 33, 1), c.rb_cell);
                EXPECT_EQ(text(row, 35, 5), c.e_cells);
                EXPECT_TRUE(colors(row, 28, 13, 7, 0));
            }
            if (c.forced) {
                // The forcing explains the cells: show_errors goes from 0 to 1, hence E7, and
                // backlash goes off, hence R where B would stand.
                EXPECT_EQ(unit[a], 1.0L);
                EXPECT_EQ(channel[a].show_errors, 1);
                EXPECT_EQ(channel[a].conversion, 0);
                EXPECT_EQ(backlash[a].on, 0);
            } else {
                EXPECT_EQ(unit[a], 0.001L);
                EXPECT_EQ(channel[a].show_errors, c.show_errors);
                EXPECT_EQ(channel[a].conversion, c.conversion);
                EXPECT_EQ(backlash[a].on, c.backlash_on);
            }
        }
    }
}

TEST_F(readout_frame, every_call_flags_all_three_axes_for_drawing) {
    for (int a = 0; a < axis_count; ++a) channel[a].changed = 0;
    channel_Y.changed = 1;
    draw_readout_frame();
    EXPECT_EQ(channel_X.changed, 1);
    EXPECT_EQ(channel_Y.changed, 1);
    EXPECT_EQ(channel_Z.changed, 1);
}

}  // namespace
