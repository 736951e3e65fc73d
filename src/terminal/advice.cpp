/*
 * Composes the messages for a terminal that is unknown, cannot place the cursor or is too small.
 * The functions only return text; printing it is left to the caller. current_surroundings collects
 * the environment variables that too_small_text uses to pick its advice.
 */
#include "terminal/advice.h"

#include <cstdlib>
#include <string>

namespace terminal {
namespace {

// A variable that is set but empty counts as not set.
bool set(const char* v) { return v && *v; }

}  // namespace

// The pointers lead into the process environment and are not copies, so they hold only until those
// variables are changed. Their order is that of the struct's fields.
surroundings current_surroundings() {
    return surroundings{std::getenv("TMUX"), std::getenv("STY"), std::getenv("XTERM_VERSION")};
}

std::string unknown_terminal_text(const char* program, const char* term) {
    const std::string p = program;
    if (!set(term))
        return p + ": cannot use the terminal: TERM is not set, so its type is unknown.\n" +
               "Give the terminal's type, for example: TERM=xterm-256color " + p + "\n";
    return p + ": cannot use the terminal (TERM=" + term + "): no terminfo entry.\n" +
           "Install the entry: most are in Debian's package ncurses-term\n"
           "(sudo apt-get install ncurses-term). Or give a type this system knows:\n"
           "TERM=xterm-256color " + p + "\n";
}

std::string unaddressable_terminal_text(const char* program, const char* term) {
    const std::string p = program;
    // A null term is shown as empty, since adding a null pointer to a string is undefined.
    return p + ": cannot use the terminal (TERM=" + (term ? term : "") + "): it cannot place the cursor.\n" +
           "Run it in a terminal window or on the text console; if this is one, give\n"
           "its type, for example: TERM=xterm-256color " + p + "\n";
}

std::string too_small_text(const surroundings& s, int need_width, int need_height, int width, int height) {
    // This form without spaces, such as 80x25, is what the -geometry options take; the sentence
    // for the reader has spaces.
    const std::string need = std::to_string(need_width) + "x" + std::to_string(need_height);
    std::string text = "Terminal too small: need " + std::to_string(need_width) + " x " + std::to_string(need_height) +
                       ", have " + std::to_string(width) + " x " + std::to_string(height) +
                       ". Please enlarge the window.\n";
    // Left without punctuation because each branch continues it in its own way.
    const std::string rows = "To get " + std::to_string(need_height) + " rows";
    // The innermost terminal first: tmux or screen decide the size the program sees.
    if (set(s.tmux)) {
        // The status line costs one row, so a screen of 25 rows needs a window of 26.
        text += rows + " inside tmux, whose status line takes one: turn it off (tmux set status off), or make "
                       "the terminal window " + std::to_string(need_height + 1) + " rows tall.";
    } else if (set(s.screen)) {
        text += rows + " inside GNU screen: make the terminal window taller, or, where a hardstatus or caption "
                       "line takes a row, turn it off (Ctrl+A : hardstatus ignore, Ctrl+A : caption splitonly); "
                       "a split window needs the whole terminal (Ctrl+A Q).";
    } else if (set(s.xterm_version)) {
        // Programs inside tmux or screen can inherit XTERM_VERSION from the xterm around them, so
        // it says something about the window only once those two are ruled out.
        text += rows + ": xterm grows on the program's request only when allowed: start it with "
                       "xterm -geometry " + need + ", or allow the request with xterm -xrm '*allowWindowOps: true' "
                       "(or the line XTerm*allowWindowOps: true in ~/.Xresources).";
    } else {
        // Nothing told the terminal's kind, so the advice is general and names the option of two
        // common ones.
        text += rows + ": drag the window's lower edge down, or open the terminal at " + need + " (xterm -geometry " +
                need + ", gnome-terminal --geometry=" + need + ").";
    }
    return text;
}

}  // namespace terminal
