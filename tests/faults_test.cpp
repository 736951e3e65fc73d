// Faults the program meets in its files: a help text of a million lines.
#include <fstream>
#include <string>

#include "shell/help.h"
#include "support/harness.h"

namespace {

using harness::dro_test;
using harness::script_ended;

class faults : public dro_test {};

// Each page reads the file only down to its bottom line, so paging stays quick and right
// deep into a huge file, and back.
TEST_F(faults, a_million_line_help_text_pages_down_and_up) {
    {
        std::ofstream f("quad.hlp", std::ios::binary);
        for (int i = 0; i < 1000000; ++i) f << "line " << i << '\n';
    }
    const auto first_row = [] {
        std::string s = text(2, 10, 20);
        return s.substr(0, s.find(' ', 5));
    };
    for (int i = 0; i < 300; ++i) extended(console::key_pgdn);
    EXPECT_THROW(help_viewer(), script_ended);
    EXPECT_EQ(first_row(), "line 6302");  // 2 + 300 pages of 21 lines
    EXPECT_EQ(text(23, 10, 9), "line 6323");
    // A fresh viewer starts at the top: down 300 pages, up 150 and one line down.
    for (int i = 0; i < 300; ++i) extended(console::key_pgdn);
    for (int i = 0; i < 150; ++i) extended(console::key_pgup);
    extended(console::key_down);
    EXPECT_THROW(help_viewer(), script_ended);
    EXPECT_EQ(first_row(), "line 3153");
    EXPECT_EQ(text(1, 38, 4), "HELP");
}

}  // namespace
