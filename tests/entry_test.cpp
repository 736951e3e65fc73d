/*
 * Drives the two numeric entry fields, one for reals and one for 16-bit whole numbers, with queued
 * keystrokes. Tables pair a key sequence with the value it must return, and also check that the
 * keys were used up and the cursor hidden again. The remaining tests look at the screen, both
 * halfway through an entry and after it ends. Cancelling is reported through a reserved number, so
 * typing that same number cannot be told apart from Esc.
 */
#include <string>
#include <vector>

#include "setup/entry.h"
#include "support/harness.h"

namespace {

using harness::dro_test;
using namespace console;

class entry : public dro_test {
protected:
    // Codes are queued unchanged, so a function key has to be given as two entries, 0 and then its
    // code.
    void push(const std::vector<int>& codes) {
        for (int c : codes) push_key(c);
    }
};

std::vector<int> typed(std::string_view text) {
    std::vector<int> v;
    // Going through unsigned char keeps characters above 127 from turning into negative key codes
    // where char is signed.
    for (char c : text) v.push_back(static_cast<unsigned char>(c));
    return v;
}

// Lets a case read as a key sequence, such as typed("12") + bksp + typed("3") + enter. The left
// side is taken by value, so the shared constants below are never altered.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<int> enter{key_enter};
const std::vector<int> esc{key_esc};
const std::vector<int> bksp{key_backspace};

struct number_case {
    const char* name;
    std::vector<int> keys;
    real80 value;
};

// Results are compared exactly, without a tolerance. A character that cannot continue the number
// ends the conversion but not the entry: "5-3" gives 5, and the keys up to Enter are still read.
TEST_F(entry, real_field_converts_the_typed_keys) {
    const number_case cases[] = {
        {"plain", typed("1.5") + enter, 1.5L},
        {"nothing typed is 0, not a cancel", enter, 0.0L},
        {"second point ends the number", typed("1.2.3") + enter, 1.2L},
        {"0.1.2", typed("0.1.2") + enter, 0.1L},
        {"lone minus", typed("-") + enter, 0.0L},
        {"minus in the middle", typed("5-3") + enter, 5.0L},
        {"leading point", typed(".5") + enter, 0.5L},
        {"negative", typed("-2.25") + enter, -2.25L},
        {"two minus signs first", typed("--3") + enter, 0.0L},
        {"two minus signs after", typed("3--") + enter, 3.0L},
        {"backspace erases", typed("12") + bksp + typed("3") + enter, 13.0L},
        {"backspace on nothing", bksp + bksp + typed("7") + enter, 7.0L},
        {"other keys ignored", typed("1a+ e2x,") + enter, 12.0L},
        {"function key's 0 ignored, its code 48 taken as 0", typed("1") + std::vector<int>{0, 48} + enter, 10.0L},
        {"F1 and F2 codes ignored", typed("4") + std::vector<int>{0, key_f1, 0, key_f2} + enter, 4.0L},
        {"15 characters then Enter", typed("123456789012345") + enter, 123456789012345.0L},
        {"the 16th character ends it, unused", typed("1234567890123456"), 123456789012345.0L},
        {"Esc cancels", typed("12") + esc, entry_esc},
        {"typed -99999 looks like a cancel", typed("-99999") + enter, entry_esc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keys left by a failed case would otherwise be read as the start of the next one.
        clear_keys();
        push(c.keys);
        EXPECT_EQ(enter_number(5, 30, "Value "), c.value);
        EXPECT_FALSE(key_ready()) << "the entry did not read all its keys";
        EXPECT_EQ(cursor_shape(), cursor_hidden);
    }
}

// The field holds 15 characters. The sixteenth closes it and is dropped, so a caller that reads on
// gets whatever was typed after it.
TEST_F(entry, sixteenth_character_ends_the_entry_without_enter) {
    push(typed("1234567890123456") + typed("9") + enter);
    EXPECT_EQ(enter_number(5, 30, ""), 123456789012345.0L);
    EXPECT_TRUE(key_ready());  // the 9 and Enter are left for the caller
}

struct whole_case {
    const char* name;
    std::vector<int> keys;
    int16 value;
};

// Values keep their low 16 bits as a signed number: 70000 - 65536 = 4464, and 65535 becomes -1.
// The 15 digits 123456789012345 end in hex DF79, which is 57209, or -8327 when signed.
TEST_F(entry, whole_field_converts_the_typed_keys) {
    const whole_case cases[] = {
        {"plain", typed("300") + enter, 300},
        {"nothing typed", enter, 0},
        {"point ends the number", typed("12.7") + enter, 12},
        {"negative", typed("-5") + enter, -5},
        {"low 16 bits of 70000", typed("70000") + enter, 4464},
        {"65535 is -1", typed("65535") + enter, -1},
        {"most negative", typed("-32768") + enter, -32768},
        {"lone minus", typed("-") + enter, 0},
        {"16 characters, 15 used, 32-bit wrap", typed("1234567890123456"), -8327},
        {"backspace", typed("129") + bksp + enter, 12},
        {"Esc cancels", typed("42") + esc, whole_entry_esc},
        {"typed 9999 looks like a cancel", typed("9999") + enter, whole_entry_esc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_keys();
        push(c.keys);
        EXPECT_EQ(enter_whole_number(15, 37, ""), c.value);
        EXPECT_FALSE(key_ready());
        EXPECT_EQ(cursor_shape(), cursor_hidden);
    }
}

TEST_F(entry, prompt_stands_left_of_the_input_and_echo_keeps_the_cells_colours) {
    set_text_color(14);
    set_bk_color(9);
    set_text_position(5, 1);
    out_text(std::string(80, '#'));
    push(typed("12.5") + bksp + typed("x"));  // stops waiting after these
    // Running out of keys throws out of the wait for the next one, which leaves the screen as it
    // stands in mid-entry.
    EXPECT_THROW(enter_number(5, 30, "Value "), harness::script_ended);
    // The input column is the one passed in, and the six-character prompt ends just before it, so
    // it starts at 30 - 6 = 24.
    EXPECT_EQ(text(5, 24, 6), "Value ");
    EXPECT_EQ(text(5, 30, 5), "12. #");  // the 5 erased by Backspace, the x not echoed
    EXPECT_TRUE(colors(5, 24, 10, 14, 9));
    EXPECT_EQ(cursor_shape(), cursor_underline);
    EXPECT_EQ(cursor_screen_position().row, 5);
    // Three characters remain after the Backspace, so the cursor waits at 30 + 3 = 33.
    EXPECT_EQ(cursor_screen_position().col, 33);
}

TEST_F(entry, both_endings_blank_43_columns_from_the_prompt_and_hide_the_cursor) {
    for (const auto& ending : {enter, esc}) {
        // The row is filled afresh for each ending, so blanks left by Enter cannot pass for those
        // of Esc.
        set_text_mode(80);
        set_text_position(5, 1);
        out_text(std::string(80, '#'));
        push(typed("1234") + ending);
        enter_number(5, 30, "Value ");
        EXPECT_EQ(text(5, 23, 1), "#");
        // The blanked stretch runs from 24 to 66, the prompt's six columns and 37 from the input
        // column on; the marks at 23 and 67 show that it goes no further.
        EXPECT_EQ(text(5, 24, 43), std::string(43, ' '));
        EXPECT_EQ(text(5, 67, 1), "#");
        EXPECT_EQ(cursor_shape(), cursor_hidden);
    }
}

}  // namespace
