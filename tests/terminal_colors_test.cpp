/*
 * Checks how a pair of palette indices, text and background, becomes what curses needs: two colour
 * numbers, a pair number and the bold and reverse flags. The depth decides how much of the
 * sixteen-colour palette survives, and depth_for picks it from the colours and pairs on offer.
 * Curses is never started here; its header only supplies the colour constants.
 */
#include <gtest/gtest.h>

#include <set>

// Must stand before the include, because curses.h looks at it to decide whether to declare the
// wide-character interface.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "terminal/colors.h"

using terminal::color_depth;
using terminal::color_look;

TEST(terminal_colors, palette_indices_become_curses_colours) {
    // The two numberings swap red and blue: palette 1 is blue, which curses numbers 4, and palette
    // 4 is red, which curses numbers 1. The bright half keeps the same order, 8 higher.
    const short expected[16] = {COLOR_BLACK,     COLOR_BLUE,        COLOR_GREEN,      COLOR_CYAN,
                                COLOR_RED,       COLOR_MAGENTA,     COLOR_YELLOW,     COLOR_WHITE,
                                COLOR_BLACK + 8, COLOR_BLUE + 8,    COLOR_GREEN + 8,  COLOR_CYAN + 8,
                                COLOR_RED + 8,   COLOR_MAGENTA + 8, COLOR_YELLOW + 8, COLOR_WHITE + 8};
    for (int c = 0; c < 16; ++c) EXPECT_EQ(terminal::curses_color(c), expected[c]) << "colour " << c;
}

TEST(terminal_colors, sixteen_colours_give_each_combination_its_own_pair) {
    std::set<short> pairs;
    for (int fg = 0; fg < 16; ++fg)
        for (int bg = 0; bg < 16; ++bg) {
            const auto l = color_look(fg, bg, color_depth::sixteen);
            EXPECT_EQ(l.fg, terminal::curses_color(fg));
            EXPECT_EQ(l.bg, terminal::curses_color(bg));
            EXPECT_FALSE(l.bold || l.reverse);
            EXPECT_GE(l.pair, 0);
            EXPECT_LT(l.pair, terminal::pairs_needed(color_depth::sixteen));
            pairs.insert(l.pair);
        }
    EXPECT_EQ(pairs.size(), 256u);
    // Pair 0 cannot be defined: it must be the default grey on black.
    EXPECT_EQ(color_look(7, 0, color_depth::sixteen).pair, 0);
}

TEST(terminal_colors, eight_colours_show_bright_text_in_bold_and_dim_bright_backgrounds) {
    // 14 is 8 + 6: the 6 gives yellow, and the 8 that makes it bright turns into bold.
    const auto yellow_on_red = color_look(14, 4, color_depth::eight);
    EXPECT_EQ(yellow_on_red.fg, COLOR_YELLOW);
    EXPECT_EQ(yellow_on_red.bg, COLOR_RED);
    EXPECT_TRUE(yellow_on_red.bold);
    // 9 is 8 + 1: the background loses its 8 and shows as plain blue, since bold affects the text
    // only.
    const auto red_on_light_blue = color_look(4, 9, color_depth::eight);
    EXPECT_EQ(red_on_light_blue.fg, COLOR_RED);
    EXPECT_EQ(red_on_light_blue.bg, COLOR_BLUE);
    EXPECT_FALSE(red_on_light_blue.bold);
    EXPECT_EQ(color_look(7, 0, color_depth::eight).pair, 0);
    for (int fg = 0; fg < 16; ++fg)
        for (int bg = 0; bg < 16; ++bg) {
            const auto l = color_look(fg, bg, color_depth::eight);
            EXPECT_LT(l.pair, terminal::pairs_needed(color_depth::eight));
            // Only the low three bits of each index choose the pair, so 14 on 4 shares one with 6
            // on 4, and 8 x 8 = 64 pairs are enough.
            EXPECT_EQ(l.pair, color_look(fg & 7, bg & 7, color_depth::eight).pair);
        }
}

TEST(terminal_colors, depth_follows_what_the_terminal_offers) {
    // Both figures must suffice: sixteen colours need 16 x 16 = 256 pairs and eight need 64. So 16
    // colours with 64 pairs drop to eight, and 8 colours with 32 pairs to none.
    EXPECT_EQ(terminal::depth_for(true, 256, 65536), color_depth::sixteen);
    EXPECT_EQ(terminal::depth_for(true, 16, 256), color_depth::sixteen);
    EXPECT_EQ(terminal::depth_for(true, 8, 64), color_depth::eight);
    EXPECT_EQ(terminal::depth_for(true, 16, 64), color_depth::eight);
    EXPECT_EQ(terminal::depth_for(true, 8, 32), color_depth::none);
    EXPECT_EQ(terminal::depth_for(false, 256, 65536), color_depth::none);
    // Without colours dark text on a light box is shown in reverse video.
    EXPECT_TRUE(color_look(0, 7, color_depth::none).reverse);
    EXPECT_FALSE(color_look(7, 0, color_depth::none).reverse);
    EXPECT_TRUE(color_look(15, 1, color_depth::none).bold);
}
