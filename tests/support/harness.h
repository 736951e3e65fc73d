// Runs a screen or the whole program on the screen model with a scripted keyboard and the
// simulated PC. Every test starts from a fresh program state.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "sim/sim_pc.h"
#include "support/test_pc.h"
#include "state/state.h"

namespace harness {

// Thrown by get_key when the script has no key left (the test then fails instead of hanging).
struct script_ended : std::runtime_error {
    script_ended() : std::runtime_error("the key script ran out: the screen asked for more keys") {}
};

// Keys: plain characters, or an extended key as 0 and its code.
inline constexpr int F1[] = {0, console::key_f1};

class plain_capture final : public console::plain_console {
public:
    void write(std::string_view text) override { output += text; }
    void wait_key() override { (void)read_key(); }
    int read_key() override {
        ++key_waits;
        return console::get_key();
    }
    std::string output;
    int key_waits = 0;
};

class dro_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Queue keys for the program.
    void keys(std::initializer_list<int> codes);
    void type(std::string_view text);
    void extended(int code);  // a function or cursor key: 0, then its code

    // Screen text from a 1-based position.
    static std::string text(int row, int col, int len) { return console::text_at(row, col, len); }
    static console::cell cell(int row, int col) { return console::cell_at(row, col); }
    // The colours of `len` cells from a position are all fg on bg.
    static ::testing::AssertionResult colors(int row, int col, int len, int fg, int bg);

    // A fresh working folder for files (encode.cfg, quad.hlp); the test runs inside it.
    std::string dir;
    test_pc pc;
    plain_capture plain;

private:
    std::string old_cwd_;
};

// A whole file's bytes ("" when it cannot be read), and a file written whole.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// encode.cfg as a run with the default settings writes it.
extern const char* const default_config_text;
// That text with line n (1-based) replaced by `value`.
std::string with_line(int n, const std::string& value);

// Every cell of the screen, characters and colours, to compare whole screens.
using screen_image = std::vector<console::cell>;
screen_image snapshot();
::testing::AssertionResult same_screen(const screen_image& a, const screen_image& b);

// Number of idle turns with no key left before a looping screen is taken as stuck.
constexpr int idle_limit = 200000;

}  // namespace harness
