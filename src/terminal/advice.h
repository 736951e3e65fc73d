// What the operator is told about a terminal the program cannot use as it is: the cause,
// and the fix for the kind of terminal it runs in where that can be told.
#pragma once
#include <string>

namespace terminal {

// The surroundings the advice depends on (null: not set).
struct surroundings {
    const char* tmux = nullptr;           // TMUX: inside tmux
    const char* screen = nullptr;         // STY: inside GNU screen
    const char* xterm_version = nullptr;  // XTERM_VERSION: an xterm window
};
surroundings current_surroundings();

// The screen could not start: no terminfo entry for the terminal type (or none given).
std::string unknown_terminal_text(const char* program, const char* term);
// The terminal is known but cannot place the cursor (TERM=dumb, a printing terminal).
std::string unaddressable_terminal_text(const char* program, const char* term);

// The lines shown in a terminal of width x height, smaller than the screen's
// need_width x need_height, lines separated by '\n'.
std::string too_small_text(const surroundings& s, int need_width, int need_height, int width, int height);

}  // namespace terminal
