// How code page 437 cells are drawn on a terminal, at single and at double width.
// The character set itself, its ASCII stand-ins, and the two terminal columns of a cell of
// the 40-column mode.
#pragma once
#include <cstdint>

namespace terminal {

// The Unicode character of a code page 437 byte (0 shows as a blank).
char32_t cp437_to_unicode(std::uint8_t ch);
// The code page 437 byte of a Unicode character typed on the keyboard, or -1.
int unicode_to_cp437(char32_t u);
// A plain ASCII stand-in, for terminals whose locale is not UTF-8.
char cp437_to_ascii(std::uint8_t ch);

// One cell of the 40-column mode, drawn over two terminal columns: either one wide
// character (second == 0) or two narrow ones.
struct wide_cell {
    char32_t first;
    char32_t second;
};
// What a terminal can show: only ASCII (a locale other than UTF-8); the code page's own
// characters but no fullwidth forms (the Linux text console, whose fonts are the PC's);
// or all of Unicode.
enum class glyph_set { ascii, narrow, fullwidth };
glyph_set glyphs_for(bool utf8, const char* term);
// Letters and digits: fullwidth forms, or letter-spaced ASCII without them. Box lines and
// blocks: continued into the second column where they have a line to the right.
wide_cell double_width(std::uint8_t ch, glyph_set glyphs);

}  // namespace terminal
