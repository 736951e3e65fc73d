// The sixteen text-mode colours on terminals with 16, 8 or no colours.
#pragma once

namespace terminal {

enum class color_depth { sixteen, eight, none };

// What a cell's colours become on the terminal: a colour pair (made of curses colour
// numbers) and the attributes that stand in for what the terminal lacks.
struct look {
    short pair;
    short fg;  // curses colour numbers of the pair
    short bg;
    bool bold;
    bool reverse;
};

// The curses colour number of a palette index (curses orders red and blue the other way).
short curses_color(int dos_color);
// Pairs the terminal must have for a depth (all foreground and background combinations).
int pairs_needed(color_depth depth);
color_depth depth_for(bool has_colors, int colors, int pairs);
look color_look(int dos_fg, int dos_bg, color_depth depth);

}  // namespace terminal
