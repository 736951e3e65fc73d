/*
 * Maps code page 437 bytes to what a terminal can draw, and typed characters back to bytes. Two
 * string tables indexed by byte value hold the Unicode side, with static_asserts pinning their
 * lengths so that no entry can shift unnoticed. The double-width path builds on the single-width
 * lookups and fills the second column from a table of right-hand line arms.
 */
#include "terminal/glyphs.h"

#include <string_view>

namespace terminal {
namespace {

constexpr std::u32string_view low_glyphs =
    U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
constexpr std::u32string_view high_glyphs =
    U"ÇüéâäàåçêëèïîìÄÅ"
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩"
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(low_glyphs.size() == 32);
static_assert(high_glyphs.size() == 128);

// Box characters 0xB3..0xDA that have a line to the right: 1 single, 2 double.
constexpr std::string_view right_arm =
    "0000000000000"    // B3..BF
    "1111112122222222"  // C0..CF
    "1211221120"        // D0..D9
    "1";                // DA
static_assert(right_arm.size() == 0xDA - 0xB3 + 1);

int arm(std::uint8_t ch) { return ch >= 0xB3 && ch <= 0xDA ? right_arm[ch - 0xB3] - '0' : 0; }
bool solid(std::uint8_t ch) { return (ch >= 0xB0 && ch <= 0xB2) || ch == 0xDB || ch == 0xDC || ch == 0xDF; }

}  // namespace

char32_t cp437_to_unicode(std::uint8_t ch) {
    if (ch < 32) return low_glyphs[ch];
    if (ch < 127) return ch;
    if (ch == 127) return U'⌂';
    return high_glyphs[ch - 128];
}

int unicode_to_cp437(char32_t u) {
    if (u >= 32 && u < 127) return int(u);
    if (u == U'⌂') return 127;
    // Only the upper half is searched, so é gives 130 while a low glyph such as ♥ gives -1 and
    // cannot be mistaken for a control code.
    for (int i = 0; i < 128; ++i)
        if (high_glyphs[std::size_t(i)] == u) return 128 + i;
    return -1;
}

char cp437_to_ascii(std::uint8_t ch) {
    if (ch >= 32 && ch < 127) return char(ch);
    if (ch == 0 || ch == 0xFF) return ' ';
    if (ch == 0xB3 || ch == 0xBA) return '|';
    if (ch == 0xC4) return '-';
    if (ch == 0xCD) return '=';
    if (ch >= 0xB4 && ch <= 0xDA) return '+';
    if (solid(ch) || ch == 0xDD || ch == 0xDE) return '#';
    if (ch == 0xF8) return 'o';
    return '?';
}

glyph_set glyphs_for(bool utf8, const char* term) {
    if (!utf8) return glyph_set::ascii;
    const std::string_view t = term ? term : "";
    return t == "linux" || t.substr(0, 6) == "linux-" ? glyph_set::narrow : glyph_set::fullwidth;
}

wide_cell double_width(std::uint8_t ch, glyph_set glyphs) {
    if (glyphs == glyph_set::ascii) {
        const char a = cp437_to_ascii(ch);
        const int r = arm(ch);
        const char pad = r == 1 ? '-' : r == 2 ? '=' : solid(ch) ? a : ' ';
        return wide_cell{char32_t(a), char32_t(pad)};
    }
    // 'A' (0x41) becomes 0xFF21; the zero second half says that one character already fills both
    // columns.
    if (ch > 32 && ch < 127)
        return glyphs == glyph_set::fullwidth ? wide_cell{char32_t(0xFF01 + (ch - 0x21)), 0} : wide_cell{ch, U' '};
    if (ch == ' ' || ch == 0 || ch == 0xFF) return wide_cell{U' ', U' '};
    if (ch == 0xDD) return wide_cell{U'█', U' '};  // left half of the double cell
    if (ch == 0xDE) return wide_cell{U' ', U'█'};
    const char32_t u = cp437_to_unicode(ch);
    const int r = arm(ch);
    // 0xC9 gives ╔═ and 0xDB gives ██, so frames and bars stay unbroken, while 0xB3 has no right
    // arm and gets a blank.
    const char32_t pad = r == 1 ? U'─' : r == 2 ? U'═' : solid(ch) ? u : U' ';
    return wide_cell{u, pad};
}

}  // namespace terminal
