/*
 * Checks the advice given when a terminal cannot be used, by searching the strings that the text
 * builders return, so no real terminal is involved. The opening words are pinned exactly, while
 * the rest is probed for the commands that must appear and, in places, for words that must not.
 * The texts for an unusable terminal type also pass through a shared line-width check.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "terminal/advice.h"

using terminal::surroundings;

namespace {

// Every line of a message the operator reads on an 80-column terminal fits it.
void expect_lines_within(const std::string& text, std::size_t columns, const std::string& what) {
    // Splitting at the newlines means a final newline adds no empty line. The size is in bytes, so
    // a character of two bytes would count as two columns.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) EXPECT_LE(line.size(), columns) << what << ": " << line;
}

}  // namespace

TEST(terminal_advice, an_unknown_type_names_the_cause_and_the_fix) {
    const std::string t = terminal::unknown_terminal_text("dro-sim", "foo");
    // A search backwards from position 0 can match only at the very start, so this tests the
    // prefix, not mere presence.
    EXPECT_EQ(t.rfind("dro-sim: cannot use the terminal (TERM=foo): no terminfo entry.\n", 0), 0u) << t;
    EXPECT_NE(t.find("sudo apt-get install ncurses-term"), std::string::npos) << t;
    EXPECT_NE(t.find("TERM=xterm-256color dro-sim\n"), std::string::npos) << t;
    expect_lines_within(t, 80, "TERM=foo");
    expect_lines_within(terminal::unknown_terminal_text("dro", "vt220-unknown-kind"), 80, "a longer type");

    // An unset variable (null) and an empty one must read alike. The cast gives both list elements
    // one type, without which the list would not compile.
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        const std::string u = terminal::unknown_terminal_text("dro", none);
        EXPECT_NE(u.find("TERM is not set"), std::string::npos) << u;
        EXPECT_NE(u.find("TERM=xterm-256color dro\n"), std::string::npos) << u;
        expect_lines_within(u, 80, "no TERM");
    }
}

TEST(terminal_advice, a_terminal_without_cursor_addressing_is_told_so) {
    const std::string t = terminal::unaddressable_terminal_text("dro-sim", "dumb");
    EXPECT_EQ(t.rfind("dro-sim: cannot use the terminal (TERM=dumb): it cannot place the cursor.\n", 0), 0u) << t;
    EXPECT_EQ(t.find("terminfo"), std::string::npos) << "the entry is there: " << t;
    EXPECT_NE(t.find("TERM=xterm-256color dro-sim\n"), std::string::npos) << t;
    expect_lines_within(t, 80, "TERM=dumb");
}

// The fix given is the one for the terminal the program is in: the innermost of tmux and
// screen first (they decide the size the program sees), then xterm, else the general one.
TEST(terminal_advice, a_small_window_gets_the_fix_for_its_terminal) {
    // Several rows set more than one field to pin the precedence: with all three set, the tmux
    // advice is given and screen is not mentioned.
    const struct {
        surroundings s;
        const char* fix;
        const char* not_given;
    } table[] = {
        {{"/tmp/tmux-0/default,1,0", nullptr, nullptr}, "tmux set status off", "xterm -xrm"},
        {{"/tmp/tmux-0/default,1,0", "1.pts-0.host", "390"}, "tmux set status off", "screen"},
        {{nullptr, "1234.pts-1.host", nullptr}, "Ctrl+A : hardstatus ignore", "tmux"},
        {{nullptr, "1234.pts-1.host", "390"}, "inside GNU screen", "allowWindowOps"},
        {{nullptr, nullptr, "XTerm(379)"}, "xterm -xrm '*allowWindowOps: true'", "gnome-terminal"},
        {{nullptr, nullptr, "XTerm(379)"}, "xterm -geometry 80x25", "tmux"},
        {{nullptr, nullptr, nullptr}, "gnome-terminal --geometry=80x25", "allowWindowOps"},
        {{"", "", ""}, "drag the window's lower edge down", "tmux"},
    };
    for (const auto& t : table) {
        const std::string text = terminal::too_small_text(t.s, 80, 25, 80, 24);
        EXPECT_EQ(text.rfind("Terminal too small: need 80 x 25, have 80 x 24. Please enlarge the window.\nTo get 25 rows", 0), 0u)
            << text;
        EXPECT_NE(text.find(t.fix), std::string::npos) << text;
        EXPECT_EQ(text.find(t.not_given), std::string::npos) << text;
    }
    // At 23 rows, hiding the one-line tmux status bar would yield only 24, so the window must grow
    // to 26: 25 for the program and one for the bar.
    EXPECT_NE(terminal::too_small_text({"x", nullptr, nullptr}, 80, 25, 80, 23).find("26 rows tall"),
              std::string::npos);
}
