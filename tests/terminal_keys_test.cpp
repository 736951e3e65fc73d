/*
 * Checks the translation of what curses reads from the keyboard into the program's own key codes,
 * which are none, one or two numbers for each key. Function and cursor keys give a 0 and then a
 * second code, while characters give their code page 437 byte.
 */
#include <gtest/gtest.h>

#include <vector>

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "terminal/keys.h"

namespace {

// Returns just the codes that translate_key reports as written, so a key without a code gives an
// empty list.
std::vector<int> codes(bool function_key, std::uint32_t code) {
    int out[2] = {-1, -1};
    const int n = terminal::translate_key(function_key, code, out);
    return std::vector<int>(out, out + n);
}

}  // namespace

TEST(terminal_keys, terminal_keys_become_the_programs_key_codes) {
    using v = std::vector<int>;
    // The leading 0 is what tells F1 {0, 59} from a typed ';' {59}. Return and line feed both give
    // 13, and 127 and 8 both give 8, since terminals differ in what these keys send.
    const struct {
        bool function_key;
        std::uint32_t code;
        v expected;
    } table[] = {
        {true, std::uint32_t(KEY_F(1)), v{0, 59}}, {true, std::uint32_t(KEY_F(2)), v{0, 60}},
        {true, std::uint32_t(KEY_F(3)), v{0, 61}}, {true, std::uint32_t(KEY_F(10)), v{0, 68}},
        {true, KEY_UP, v{0, 72}},                  {true, KEY_DOWN, v{0, 80}},
        {true, KEY_PPAGE, v{0, 73}},               {true, KEY_NPAGE, v{0, 81}},
        {true, KEY_LEFT, v{0, 75}},                {true, KEY_RIGHT, v{0, 77}},
        {true, KEY_HOME, v{0, 71}},                {true, KEY_END, v{0, 79}},
        {true, KEY_IC, v{0, 82}},                  {true, KEY_DC, v{0, 83}},
        {true, KEY_BACKSPACE, v{8}},               {true, KEY_ENTER, v{13}},
        {false, '\r', v{13}},                      {false, '\n', v{13}},
        {false, 127, v{8}},                        {false, 8, v{8}},
        {false, 27, v{27}},                        {false, 4, v{4}},
        {false, 'q', v{'q'}},                      {false, 'Y', v{'Y'}},
        {false, ' ', v{' '}},                      {false, ';', v{59}},
        {false, U'°', v{0xF8}},                    {false, U'ü', v{0x81}},
        // keys the program has no code for give nothing
        {false, U'€', v{}},                        {false, 0, v{}},
        {true, KEY_MOUSE, v{}},                    {true, KEY_RESIZE, v{}},
    };
    for (const auto& t : table)
        EXPECT_EQ(codes(t.function_key, t.code), t.expected) << (t.function_key ? "KEY_ " : "char ") << t.code;
}
