#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "shell/help.h"
#include "shell/shell.h"
#include "support/harness.h"

namespace {

using harness::dro_test;
using harness::script_ended;

constexpr int window_rows = 23;
constexpr int window_width = 61;

std::string numbered(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class help : public dro_test {
protected:
    static void write_help(const std::string& text) { std::ofstream("quad.hlp", std::ios::binary) << text; }

    // Runs the viewer on the keys and stops it where it waits for the next one.
    static void view(std::initializer_list<int> codes) {
        for (int c : codes) console::push_key(c);
        EXPECT_THROW(help_viewer(), script_ended);
    }
    // Window rows 1 to 23 (screen rows 2 to 24, columns 10 to 70), trailing blanks dropped.
    static std::vector<std::string> page() {
        std::vector<std::string> rows;
        for (int r = 1; r <= window_rows; ++r) rows.push_back(rtrim(text(r + 1, 10, window_width)));
        return rows;
    }
    // The rows expected when lines first..last of a numbered file fill the page from row 1.
    static std::vector<std::string> lines_shown(int first, int last) {
        std::vector<std::string> rows;
        for (int i = first; i <= last; ++i) rows.push_back("line " + std::to_string(i));
        rows.resize(window_rows);
        return rows;
    }
};

TEST_F(help, frame_legend_and_colours) {
    write_help(numbered(0, 30));
    view({});
    EXPECT_EQ(text(1, 38, 4), "HELP");
    for (int col : {1, 37, 42, 80}) EXPECT_EQ(cell(1, col).bg, 15) << col;
    EXPECT_TRUE(colors(1, 38, 4, 0, 15));
    EXPECT_EQ(text(25, 1, 76), "      Up & Down arrow keys        PgUp        PgDn        Esc to return...  ");
    EXPECT_TRUE(colors(25, 1, 76, 0, 15));
    EXPECT_EQ(cell(25, 80).bg, 15);
    EXPECT_EQ(cell(24, 1).bg, 9);
    EXPECT_EQ(cell(24, 80).bg, 9);
    EXPECT_TRUE(colors(2, 10, 6, 14, 9));  // the first shown line
    EXPECT_EQ(cell(2, 9).bg, 9);
    EXPECT_EQ(console::cursor_shape(), console::cursor_hidden);
    EXPECT_EQ(console::columns(), 80);
}

TEST_F(help, thirty_lines_page_down_one_and_a_page) {
    write_help(numbered(0, 30));
    view({});
    EXPECT_EQ(page(), lines_shown(2, 23));  // row 23 stays empty
    view({0, console::key_down});
    EXPECT_EQ(page(), lines_shown(3, 24));
    view({0, console::key_pgdn});
    EXPECT_EQ(page(), lines_shown(23, 29));
    // Far past the end: an empty window; paging back still works.
    view({0, console::key_pgdn, 0, console::key_pgdn, 0, console::key_pgdn});
    EXPECT_EQ(page(), std::vector<std::string>(window_rows));
    view({0, console::key_pgdn, 0, console::key_pgdn, 0, console::key_pgup, 0, console::key_pgup});
    EXPECT_EQ(page(), lines_shown(2, 23));
}

TEST_F(help, short_file_never_shows_its_first_two_lines) {
    write_help(numbered(0, 5));
    view({});
    EXPECT_EQ(page(), lines_shown(2, 4));
    view({0, console::key_up, 0, console::key_pgup});  // the top stays the top
    EXPECT_EQ(page(), lines_shown(2, 4));
}

TEST_F(help, up_on_the_first_page_redraws_the_same_page) {
    write_help(numbered(0, 30));
    view({0, console::key_up, 0, console::key_up, 0, console::key_down});
    EXPECT_EQ(page(), lines_shown(3, 24));  // the lower bound held the page at the top
}

struct char_case {
    const char* name;
    const char* typed;
    int first_shown;
};

class help_chars : public help, public ::testing::WithParamInterface<char_case> {};

// The second read of a cursor key is its scan code, so the same letters typed alone page too.
TEST_P(help_chars, letters_with_the_scan_codes_page) {
    write_help(numbered(0, 80));
    for (const char* p = GetParam().typed; *p; ++p) console::push_key(*p);
    EXPECT_THROW(help_viewer(), script_ended);
    EXPECT_EQ(page()[0], "line " + std::to_string(GetParam().first_shown));
}

INSTANTIATE_TEST_SUITE_P(cases, help_chars,
                         ::testing::Values(char_case{"P_down", "P", 3}, char_case{"PH_down_up", "PH", 2},
                                           char_case{"QQ_two_pages", "QQ", 44}, char_case{"QQI_back", "QQI", 23},
                                           char_case{"lower_case_ignored", "pqhi", 2}),
                         [](const ::testing::TestParamInfo<char_case>& i) { return std::string(i.param.name); });

TEST_F(help, other_keys_beep_without_redrawing_and_esc_returns) {
    write_help(numbered(0, 30));
    (void)console::take_bells();
    for (int k : {int('x'), 13, 0, console::key_f1, 27}) console::push_key(k);
    help_viewer();  // returns on Esc
    EXPECT_EQ(console::take_bells(), 3);
    EXPECT_FALSE(console::key_ready());
    EXPECT_EQ(page(), lines_shown(2, 23));
}

TEST_F(help, a_read_takes_at_most_74_characters) {
    const std::string a74(74, 'a');
    write_help("0\n1\n" + a74 + "bbbbbbbbbb\n" + "next\n" + a74 + "\n" + "after\n");
    view({});
    const auto rows = page();
    EXPECT_EQ(rows[0], std::string(61, 'a'));
    // The rest of the read ran onto row 2; the next read (the line's tail) overwrote its start.
    EXPECT_EQ(rows[1], "bbbbbbbbbb" "aaa");
    EXPECT_EQ(rows[2], "next");
    EXPECT_EQ(rows[3], std::string(61, 'a'));  // exactly 74 characters: one line
    EXPECT_EQ(rows[4], "after" + std::string(8, 'a'));  // row 4's overflow, partly overwritten
    EXPECT_EQ(rows[5], "");
}

TEST_F(help, missing_file_folder_or_pipe_says_so_and_returns_after_a_key) {
    // kind 0: missing, 1: a folder, 2: a pipe with no writer (which must not hang the viewer)
    for (int folder : {0, 1, 2}) {
        std::filesystem::remove_all("quad.hlp");
        if (folder == 1) std::filesystem::create_directory("quad.hlp");
        if (folder == 2) {
            ASSERT_EQ(::mkfifo("quad.hlp", 0600), 0);
        }
        console::push_key('k');
        help_viewer();
        EXPECT_FALSE(console::key_ready());
        EXPECT_EQ(text(12, 10, 36), "                 File does not exist") << folder;
        EXPECT_EQ(text(13, 10, 48), "                    Press any key to continue...") << folder;
        EXPECT_EQ(page()[0], "");
    }
}

TEST_F(help, installed_copy_is_read_only_when_the_folder_has_nothing_of_that_name) {
    std::filesystem::create_directories("share");
    std::ofstream("share/quad.hlp", std::ios::binary) << "t\n\ninstalled\n";
    const std::string installed = dir + "/share/quad.hlp";
    installed_help_file = installed.c_str();
    view({});
    EXPECT_EQ(page()[0], "installed");

    write_help("t\n\nlocal\n");  // the folder's own file wins
    view({});
    EXPECT_EQ(page()[0], "local");

    // A folder named quad.hlp is no help file, and does not hand over to the installed copy.
    std::filesystem::remove("quad.hlp");
    std::filesystem::create_directory("quad.hlp");
    console::push_key('k');
    help_viewer();
    EXPECT_EQ(text(12, 10, 36), "                 File does not exist");

    // A missing installed copy says the same as a missing file.
    std::filesystem::remove_all("quad.hlp");
    installed_help_file = "/nonexistent/dro/quad.hlp";
    console::push_key('k');
    help_viewer();
    EXPECT_EQ(text(12, 10, 36), "                 File does not exist");
}

TEST_F(help, last_line_without_a_line_end_is_shown) {
    write_help("title\n\nfirst\nlast");
    view({});
    EXPECT_EQ(page()[0], "first");
    EXPECT_EQ(page()[1], "last");
    EXPECT_EQ(page()[2], "");
}

TEST_F(help, binary_file_pages_without_harm) {
    std::string junk;
    for (int i = 0; i < 4000; ++i) junk.push_back(static_cast<char>((i * 37) & 0xFF));
    write_help(junk);
    for (int k : {0, console::key_pgdn, 0, console::key_down, 0, console::key_pgup, 27}) console::push_key(k);
    help_viewer();
    EXPECT_FALSE(console::key_ready());
    // Every write stayed inside the window: the frame rows are intact.
    EXPECT_EQ(text(1, 38, 4), "HELP");
    EXPECT_EQ(text(25, 7, 18), "Up & Down arrow ke");
}

TEST_F(help, crlf_line_ends_count_as_line_ends) {
    write_help("t\r\n\r\n" + std::string(74, 'c') + "\r\nnext\r\n");
    view({});
    EXPECT_EQ(page()[0], std::string(61, 'c'));
    EXPECT_EQ(page()[1], "next" + std::string(9, 'c'));  // not on row 3 behind an empty line
}

TEST_F(help, opened_from_the_readout_it_returns_to_the_redrawn_frame) {
    write_help(numbered(0, 30));
    keys({'h', 0, console::key_down, 27});
    EXPECT_THROW(read_encoders(), script_ended);  // the readout idles on with no key left
    EXPECT_EQ(console::columns(), 40);
    EXPECT_EQ(text(2, 14, 11), "Master Mode");
    EXPECT_EQ(text(10, 16, 6), "0.0000");
}

// The shipped help text fits the window.
TEST(shipped_help, lines_fit_61_columns_in_plain_ascii) {
    const auto path = std::filesystem::path(DRO_SOURCE_DIR) / "quad.hlp";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        EXPECT_LE(line.size(), 61u) << "line " << n;
        for (char c : line) EXPECT_TRUE(c >= 32 && c < 127) << "line " << n << " has byte " << int(c);
    }
    EXPECT_GT(n, 100);
}

// --- About ---

TEST_F(help, about_box_texts_and_any_key_returns) {
    console::set_text_mode(80);
    for (int key : {27, int('q')}) {
        console::push_key(key);
        about_screen();
        EXPECT_FALSE(console::key_ready());
    }
    EXPECT_EQ(cell(3, 10).bg, 15);
    EXPECT_EQ(cell(22, 69).bg, 15);
    for (int col = 10; col <= 70; ++col) EXPECT_EQ(cell(23, col).bg, 0) << col;
    for (int row = 3; row <= 23; ++row) EXPECT_EQ(cell(row, 70).bg, 0) << row;
    EXPECT_EQ(text(3, 12, 51), "DRO - digital readout for three quadrature encoders");
    const std::string version = "Version " DRO_VERSION;
    EXPECT_EQ(text(4, 12, int(version.size())), version);
    EXPECT_TRUE(colors(3, 12, 51, 15, 15));
    // Both ways of counting are named, for a PC without a parallel port.
    EXPECT_EQ(text(6, 12, 54), "interrupt) or from the USB counter adapter (--counter)");
    EXPECT_EQ(text(9, 12, 47), "This program will make your computer into a DRO");
    EXPECT_EQ(text(10, 12, 51), "indexing reader for three 5V encoders.  See dro.txt");
    EXPECT_EQ(text(11, 12, 55), "and no_irq.gif for attaching encoders to your LPT port.");
    EXPECT_TRUE(colors(11, 12, 55, 4, 15));
    EXPECT_EQ(text(19, 30, 28), "Press any key to continue...");
    EXPECT_TRUE(colors(19, 30, 28, 4, 15));
    EXPECT_EQ(console::cursor_shape(), console::cursor_hidden);
    const auto w = console::text_window();
    EXPECT_EQ(w.top, 3);
    EXPECT_EQ(w.right, 69);
}

}  // namespace
