/*
 * Checks the translation of code page 437 bytes into what a terminal can draw, first one character
 * per byte, then the two-column cells of the forty-column mode. The glyph set decides the form of
 * a wide cell: fullwidth characters, letter-spaced narrow ones, or plain ASCII. The last test
 * covers how that set is chosen from the locale and the terminal type.
 */
#include <gtest/gtest.h>

#include "terminal/glyphs.h"

using terminal::cp437_to_unicode;
using terminal::double_width;
using terminal::glyph_set;

TEST(terminal_glyphs, code_page_437_characters_the_screens_draw) {
    const struct {
        int byte;
        char32_t u;
    } table[] = {
        {186, U'║'}, {188, U'╝'}, {200, U'╚'}, {205, U'═'}, {0xF8, U'°'}, {0xB3, U'│'}, {0xC4, U'─'},
        {0xDA, U'┌'}, {0xDB, U'█'}, {'A', U'A'},  {'.', U'.'},  {0, U' '},   {0x80, U'Ç'},  {0xFF, U'\u00A0'},
        // the first of each row of the upper half, so a shifted table shows
        {0xB0, U'░'}, {0xC0, U'└'}, {0xD0, U'╨'}, {0xE0, U'α'}, {0xF0, U'≡'}, {0x10, U'►'}, {0x7F, U'⌂'},
    };
    for (const auto& t : table) EXPECT_EQ(cp437_to_unicode(std::uint8_t(t.byte)), t.u) << "byte " << t.byte;
}

// Going to Unicode and back must return the same byte, which fails if two bytes share a character.
// The loop starts at 32 because byte 0 also shows as a space and could not come back as 0.
TEST(terminal_glyphs, every_printable_byte_has_its_own_character) {
    for (int b = 32; b < 256; ++b)
        EXPECT_EQ(terminal::unicode_to_cp437(cp437_to_unicode(std::uint8_t(b))), b) << "byte " << b;
    // A character outside the code page gives -1, which no byte value can be mistaken for.
    EXPECT_EQ(terminal::unicode_to_cp437(U'€'), -1);
}

TEST(terminal_glyphs, forty_columns_use_two_terminal_columns_per_cell) {
    // A fullwidth character fills both columns by itself, hence the 0 in second. The space is
    // written as two ordinary spaces instead. For lines the right arm decides: 200 (╚) is followed
    // by ═, while 188 (╝), which has none, is followed by a blank.
    const struct {
        int byte;
        char32_t first, second;  // second 0: one wide character
    } table[] = {
        {'0', U'０', 0},        {'A', U'Ａ', 0},        {'z', U'ｚ', 0},        {'-', U'－', 0},
        {'.', U'．', 0},        {'~', U'～', 0},        {' ', U' ', U' '},      {0, U' ', U' '},
        // a line that goes on to the right stays joined, others get a blank
        {205, U'═', U'═'},      {200, U'╚', U'═'},      {201, U'╔', U'═'},      {0xC4, U'─', U'─'},
        {0xDA, U'┌', U'─'},     {0xD2, U'╥', U'─'},     {0xD1, U'╤', U'═'},     {186, U'║', U' '},
        {188, U'╝', U' '},      {0xBF, U'┐', U' '},     {0xD9, U'┘', U' '},     {0xDB, U'█', U'█'},
        {0xF8, U'°', U' '},
    };
    for (const auto& t : table) {
        const terminal::wide_cell w = double_width(std::uint8_t(t.byte), glyph_set::fullwidth);
        EXPECT_EQ(w.first, t.first) << "byte " << t.byte;
        EXPECT_EQ(w.second, t.second) << "byte " << t.byte;
    }
}

TEST(terminal_glyphs, without_utf8_only_ascii_is_drawn) {
    // The joining rule is the same as in the fullwidth set: 200 becomes "+=" and 188 becomes "+ ".
    const struct {
        int byte;
        char first, second;
    } table[] = {
        {'A', 'A', ' '}, {205, '=', '='}, {200, '+', '='}, {186, '|', ' '},
        {0xC4, '-', '-'}, {188, '+', ' '}, {0xF8, 'o', ' '}, {0xDB, '#', '#'},
    };
    for (const auto& t : table) {
        const terminal::wide_cell w = double_width(std::uint8_t(t.byte), glyph_set::ascii);
        EXPECT_EQ(w.first, char32_t(t.first)) << "byte " << t.byte;
        EXPECT_EQ(w.second, char32_t(t.second)) << "byte " << t.byte;
    }
    // Covers the bytes below 32 and 127 too: passed through as they are, they would reach the
    // terminal as control codes.
    for (int b = 0; b < 256; ++b) {
        const char a = terminal::cp437_to_ascii(std::uint8_t(b));
        EXPECT_TRUE(a >= 32 && a < 127) << "byte " << b;
    }
}

// The Linux text console: a PC font with the box lines, but no fullwidth forms.
TEST(terminal_glyphs, forty_columns_on_a_console_font_are_letter_spaced_with_real_lines) {
    // 0xDD is the left half block. Half of a two-column cell is exactly one column, so it becomes
    // a full block followed by a blank.
    const struct {
        int byte;
        char32_t first, second;
    } table[] = {
        {'A', U'A', U' '},   {'7', U'7', U' '},   {'.', U'.', U' '},   {' ', U' ', U' '},
        {205, U'═', U'═'},   {200, U'╚', U'═'},   {186, U'║', U' '},   {188, U'╝', U' '},
        {0xDB, U'█', U'█'},  {0xF8, U'°', U' '},  {0xDD, U'█', U' '},
    };
    for (const auto& t : table) {
        const terminal::wide_cell w = double_width(std::uint8_t(t.byte), glyph_set::narrow);
        EXPECT_EQ(w.first, t.first) << "byte " << t.byte;
        EXPECT_EQ(w.second, t.second) << "byte " << t.byte;
    }
    // Nothing of the fullwidth block, whatever the byte.
    for (int b = 0; b < 256; ++b) {
        const terminal::wide_cell w = double_width(std::uint8_t(b), glyph_set::narrow);
        // The fullwidth forms start at 0xFF00. A second of 0 would claim that one character covers
        // both columns, which no narrow glyph does.
        EXPECT_TRUE(w.first < 0xFF00 && w.second != 0 && w.second < 0xFF00) << "byte " << b;
    }
}

TEST(terminal_glyphs, the_glyph_set_follows_the_locale_and_the_terminal) {
    // The locale is decided first: without UTF-8 even "linux" gets ASCII. The type must be "linux"
    // itself or go on with a dash, so "linuxish" is not taken for the console, and a null type
    // counts as an ordinary terminal.
    const struct {
        bool utf8;
        const char* term;
        glyph_set expected;
    } table[] = {
        {true, "xterm-256color", glyph_set::fullwidth}, {true, "linux", glyph_set::narrow},
        {true, "linux-16color", glyph_set::narrow},     {true, "linuxish", glyph_set::fullwidth},
        {false, "linux", glyph_set::ascii},             {false, "xterm", glyph_set::ascii},
        {true, nullptr, glyph_set::fullwidth},
    };
    for (const auto& t : table)
        EXPECT_EQ(terminal::glyphs_for(t.utf8, t.term), t.expected) << (t.term ? t.term : "(none)") << " " << t.utf8;
}
