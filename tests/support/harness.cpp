/*
 * Gives each test a fresh program state, a console driven by queued keys and a temporary working
 * directory of its own. A test queues its keys, runs program code, and then looks at the screen or
 * at files. When the keys run out, the backend's callbacks throw script_ended, which unwinds the
 * program code instead of leaving it waiting. The free functions below read and write files, build
 * configuration texts and compare screens.
 */
#include "support/reset.h"
#include "support/harness.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "shell/config.h"
#include "shell/help.h"

namespace harness {
namespace {

void script_waiter() { throw script_ended(); }

// Counts idle calls in a row with no key ready. It outlives a single test, so SetUp clears it.
int idle_turns = 0;
void counting_idle(bool) {
    if (console::key_ready()) {
        idle_turns = 0;
        return;
    }
    // Exactly idle_limit calls without a key pass and the next one throws; with a limit of 3 that
    // is the fourth. The count is cleared first, so a later run starts from zero.
    if (++idle_turns > idle_limit) {
        idle_turns = 0;
        throw script_ended();
    }
}

}  // namespace

void dro_test::SetUp() {
    reset_program_state();
    console::reset();
    console::set_backend(console::backend{nullptr, script_waiter, counting_idle, &plain});
    set_config_file_system(nullptr);
    installed_help_file = nullptr;
    idle_turns = 0;
    platform::attach(&pc);
    char cwd[PATH_MAX];
    // Remembered before the chdir below. If getcwd fails it stays empty, and TearDown then does
    // not change back.
    if (::getcwd(cwd, sizeof cwd)) old_cwd_ = cwd;
    char tmpl[] = "/tmp/dro-test-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    ASSERT_NE(d, nullptr);
    dir = d;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
}

void dro_test::TearDown() {
    platform::attach(nullptr);
    console::reset();
    set_config_file_system(nullptr);
    // Leaves the temporary directory before it is deleted.
    if (!old_cwd_.empty()) (void)::chdir(old_cwd_.c_str());
    std::error_code ec;
    // A test may have taken rights away from its directory; the owner's are added back so that its
    // contents can be removed. Errors go into ec, so a failed cleanup does not throw.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
}

// A file that cannot be opened reads as empty text, the same as an empty one.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// 45 values, one a line, with no newline after the last.
const char* const default_config_text =
    "888\n10\n0.001\n0.001\n0.001\n0.01\n0.01\n0.01\n0\n0\n0\n0\n0\n0\n1\n1\n1\n4\n4\n4\n0\n0\n0\n0\n0\n0\n"
    "888\n889\n890\n15\n128\n0\n0\n0\n0\n0\n0\n720\n720\n720\n0\n0\n0\n0\n10";

// Lines count from 1: with_line(2, "20") replaces the 10. A number outside 1 to 45 returns the
// default text unchanged.
std::string with_line(int n, const std::string& value) {
    std::stringstream in(default_config_text);
    std::string line, out;
    for (int i = 1; std::getline(in, line); ++i) {
        if (!out.empty()) out += '\n';
        out += i == n ? value : line;
    }
    return out;
}

// Takes the full max_columns in every row, even on a narrower screen, because same_screen works
// out row and column from that fixed width.
screen_image snapshot() {
    screen_image s;
    for (int row = 1; row <= console::rows; ++row)
        for (int col = 1; col <= console::max_columns; ++col) s.push_back(console::cell_at(row, col));
    return s;
}

::testing::AssertionResult same_screen(const screen_image& a, const screen_image& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i].ch != b[i].ch || a[i].fg != b[i].fg || a[i].bg != b[i].bg)
            return ::testing::AssertionFailure() << "cell (" << i / console::max_columns + 1 << ", "
                                                 << i % console::max_columns + 1 << ") differs";
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "screens of different sizes";
    return ::testing::AssertionSuccess();
}

void dro_test::keys(std::initializer_list<int> codes) {
    for (int c : codes) console::push_key(c);
}

void dro_test::type(std::string_view t) {
    // Through unsigned char, so a byte such as 0x82 is queued as 130 and not as a negative number
    // where char is signed.
    for (char c : t) console::push_key(static_cast<unsigned char>(c));
}

void dro_test::extended(int code) {
    // An extended key is two entries in the queue, the zero first.
    console::push_key(0);
    console::push_key(code);
}

::testing::AssertionResult dro_test::colors(int row, int col, int len, int fg, int bg) {
    // Stops at the first cell that differs; a length of 0 checks nothing and succeeds.
    for (int i = 0; i < len; ++i) {
        const auto c = console::cell_at(row, col + i);
        if (c.fg != fg || c.bg != bg)
            return ::testing::AssertionFailure() << "cell (" << row << ", " << col + i << ") is " << int(c.fg)
                                                 << " on " << int(c.bg) << ", expected " << fg << " on " << bg;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace harness
