/*
 * Checks the conversions between an angle in degrees and its degrees, minutes and seconds, in both
 * directions. Formatting is compared with exact strings, including angles a hair below a whole
 * second. Parsing is tested directly on comma-separated text, then through the keyboard entry,
 * where queued keys must yield both the right value and the right echo on screen. A cancelled
 * entry and text with too many commas both come back as entry_esc, so callers have one value to
 * test for.
 */
#include <cmath>
#include <string>
#include <vector>

#include "rotary/dms.h"
#include "setup/entry.h"
#include "support/harness.h"

namespace {

using harness::dro_test;

const std::string deg(1, static_cast<char>(degree_sign));

// Builds the expected layout, including the blank after the seconds mark: 12, 30 and 0 become 12,
// the degree character, a blank, 30' and 0" with a blank after each.
std::string dms(const char* d, const char* m, const char* s) {
    return std::string(d) + deg + " " + m + "' " + s + "\" ";
}

struct format_case {
    long double angle;
    std::string text;
};

// GoogleTest calls this to describe a failing case. At the stream's default six digits, an angle
// one bit short of 2 prints as 2.
void PrintTo(const format_case& c, std::ostream* os) { *os << static_cast<double>(c.angle); }

class format_dms_cases : public ::testing::TestWithParam<format_case> {};

// Truncation works from the largest part down: 0.125 degrees is 7.5 minutes, shown as 7' 30", and
// 0.015625 degrees is 56.25 seconds, shown as 56.
TEST_P(format_dms_cases, truncates_each_part_and_drops_the_sign) {
    EXPECT_EQ(format_dms(GetParam().angle), GetParam().text);
}

// The near-whole cases bound any rounding from both sides. A shortfall in the last bit of a long
// double must be lifted to the full second, while one of about 4.7e-10 second must still truncate,
// so a wider tolerance would fail here.
INSTANTIATE_TEST_SUITE_P(
    table, format_dms_cases,
    ::testing::Values(format_case{12.5L, dms("12", "30", "0")}, format_case{0.125L, dms("0", "7", "30")},
                      format_case{0.015625L, dms("0", "0", "56")},
                      format_case{0.0009765625L, dms("0", "0", "3")},  // 3.52 seconds
                      format_case{90.75L, dms("90", "45", "0")}, format_case{0.0L, dms("0", "0", "0")},
                      format_case{-12.5L, dms("12", "30", "0")}, format_case{-0.125L, dms("0", "7", "30")},
                      format_case{359.99999L, dms("359", "59", "59")},
                      // Beyond 16-bit degrees the whole degrees are shown, not wrapped.
                      format_case{40000.5L, dms("40000", "30", "0")},
                      format_case{NAN, dms("0", "0", "0")},
                      // A hair short of a whole second is that second: what a typed whole angle
                      // comes back as from its count.
                      format_case{std::nextafter(2.0L, 0.0L), dms("2", "0", "0")},
                      format_case{std::nextafter(-2.0L, 0.0L), dms("2", "0", "0")},
                      format_case{std::nextafter(10.5L, 0.0L), dms("10", "30", "0")},
                      // True angles just short of a second keep their truncation: one count
                      // short of a second at the most counts per turn, and a nanosecond short.
                      format_case{(1.0L - 1.0L / 2147483647) / 3600, dms("0", "0", "0")},
                      format_case{(60.0L - 1e-9L) / 3600, dms("0", "0", "59")}));

// Three degree digits, two digits each for minutes and seconds, three marks and three blanks make
// 13, the trailing blank included.
TEST(format_dms, a_turn_less_a_second_fits_thirteen_characters) {
    const std::string text = format_dms(359.99999L);
    EXPECT_EQ(text.size(), 13u);
    EXPECT_EQ(text.back(), ' ');
    // Plain char may be signed, in which case 0xF8 would compare as -8 without the cast.
    EXPECT_EQ(static_cast<unsigned char>(text[3]), 0xF8);
}

// Degrees per second, rounded to 13 decimals. Expected values must use it rather than 1/3600: 30
// minutes is 1800 * k = 0.50000000004.
constexpr long double k = 0.0002777777778L;

struct parse_case {
    const char* text;
    long double value;
};

void PrintTo(const parse_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class parse_dms_cases : public dro_test, public ::testing::WithParamInterface<parse_case> {};

// The comparison is made in double, where neighbours near 10 lie about 1.8e-15 apart, so at that
// size the two values must round to the same double.
TEST_P(parse_dms_cases, converts_without_a_message) {
    console::set_text_mode(40);
    const auto before = console::row_text(1);
    const long double v = parse_dms(GetParam().text);
    EXPECT_NEAR(v, GetParam().value, 1e-15L) << "text \"" << GetParam().text << "\"";
    EXPECT_EQ(console::row_text(1), before);
}

// Up to two commas are accepted even with empty fields, which count as 0; a third cancels. For the
// 16-bit fields, 65546 - 65536 leaves 10 and 40000 - 65536 leaves -25536, while 70000 as the last
// field stays whole.
INSTANTIATE_TEST_SUITE_P(
    table, parse_dms_cases,
    ::testing::Values(parse_case{"10", 10.0L},
                      // The 13-digit constant shows: not 10.5.
                      parse_case{"10,30", 10.50000000004L}, parse_case{"0,30,15", 0.504166666707L},
                      parse_case{"10,0,5", 10.001388888889L}, parse_case{",30", 0.50000000004L},
                      parse_case{"10,", 10.0L}, parse_case{"", 0.0L}, parse_case{",,", 0.0L},
                      parse_case{"1,2,3,4", entry_esc}, parse_case{",,,", entry_esc},
                      // Minutes are not range-checked.
                      parse_case{"0,75", 75 * 60 * k},
                      // Fields before a comma keep their low 16 bits; the last one is a real.
                      parse_case{"65546,0", 10.0L}, parse_case{"40000,0", -25536.0L},
                      parse_case{"0,65537,0", 60 * k}, parse_case{"70000", 70000.0L},
                      parse_case{"0,0,100000", 100000 * k}));

class parse_dms_screen : public dro_test {};

// A field is converted as a unit, so in "10,3x" the 10 before the comma survives and the 3 is lost
// with its stray. The point is a stray too, which is why "12.5" gives 0.
TEST_F(parse_dms_screen, a_stray_character_is_reported_and_what_was_converted_kept) {
    console::set_text_mode(40);
    console::set_text_position(5, 3);
    EXPECT_EQ(parse_dms("10,3x"), 10.0L);
    EXPECT_EQ(text(5, 3, 25), "Bad input.  Shame on you!");
    EXPECT_EQ(console::text_position().row, 5);  // no line break
    // The message is 25 characters long, so from column 3 the cursor ends at 28.
    EXPECT_EQ(console::text_position().col, 28);

    console::set_text_position(8, 1);
    EXPECT_EQ(parse_dms("12.5"), 0.0L);  // the field with the stray was not converted
    EXPECT_EQ(text(8, 1, 25), "Bad input.  Shame on you!");
}

struct read_case {
    const char* name;
    std::vector<int> keys;
    long double value;
    const char* echo;  // the entry field afterwards, from column 15
};

class read_dms_cases : public dro_test, public ::testing::WithParamInterface<read_case> {};

// Each case must use up its keys, so a case without Enter proves that the entry ended by itself.
TEST_P(read_dms_cases, keys) {
    console::set_text_mode(40);
    console::set_text_position(22, 14);
    console::out_text("#");  // the entry must never reach left of its column
    for (int key : GetParam().keys) console::push_key(key);
    const long double v = read_dms("   Enter degrees, minutes, seconds\n   Seperate by comas and no spaces\n", 19, 1,
                                   22, 15);
    EXPECT_NEAR(v, GetParam().value, 1e-12L);
    EXPECT_FALSE(console::key_ready()) << "keys left over";
    const std::string echo = GetParam().echo;
    // One column more than the echo is read, so a character that Backspace failed to erase would
    // be caught.
    EXPECT_EQ(text(22, 15, int(echo.size()) + 1), echo + " ");
    EXPECT_EQ(text(22, 14, 1), "#");
    EXPECT_EQ(text(19, 1, 34), "   Enter degrees, minutes, seconds");
    EXPECT_EQ(text(20, 1, 34), "   Seperate by comas and no spaces");
}

constexpr int bs = console::key_backspace;
constexpr int cr = console::key_enter;
constexpr int esc = console::key_esc;

// The eleventh character is echoed but not converted, hence eleven digits on screen and a
// ten-digit value. Minus and point are ignored here, so angles typed this way are unsigned and
// fractions go in as minutes and seconds.
INSTANTIATE_TEST_SUITE_P(
    table, read_dms_cases,
    ::testing::Values(
        read_case{"degrees_and_minutes", {'1', '0', ',', '3', '0', cr}, 10.50000000004L, "10,30"},
        read_case{"backspace_erases_the_last", {'1', '2', bs, '5', cr}, 15.0L, "15"},
        read_case{"backspace_to_empty_then_more", {'1', '2', bs, bs, bs, bs, '7', cr}, 7.0L, "7"},
        read_case{"backspace_with_nothing_typed", {bs, cr}, 0.0L, ""},
        read_case{"eleventh_ends_and_is_dropped", {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1'},
                  1234567890.0L, "12345678901"},
        read_case{"other_keys_ignored", {'1', 'a', '-', '.', ' ', 'X', 0, 59, '2', cr}, 12.0L, "12"},
        read_case{"esc_after_typing", {'4', '5', esc}, entry_esc, "45"},
        read_case{"enter_on_empty", {cr}, 0.0L, ""},
        read_case{"three_commas_cancel", {'1', ',', '2', ',', '3', ',', '4', cr}, entry_esc, "1,2,3,4"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
