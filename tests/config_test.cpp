#include <filesystem>
#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/reset.h"
#include "shell/config.h"
#include "shell/shell.h"
#include "support/harness.h"

namespace {

using harness::read_file;
using harness::write_file;
// Has 45 lines and no line end after the last, which is why the loops below that rebuild a file
// add "\n" only while i < 45.
const char* const default_file = harness::default_config_text;

using harness::dro_test;

using harness::with_line;

class config : public dro_test {};

TEST_F(config, missing_file_says_so_waits_for_a_key_and_keeps_defaults) {
    // Queued before the load, because the load itself stops for a key after its message.
    keys({'k'});
    load_configuration();
    EXPECT_EQ(plain.output,
              "\nENCODE.CFG file does not exist in current directory.  Loading default settings.\n"
              "Press any key to continue...");
    EXPECT_EQ(plain.key_waits, 1);
    EXPECT_EQ(configuration_text(), default_file);
}

TEST_F(config, a_folder_in_place_of_the_file_is_said_to_be_one_and_kept) {
    ASSERT_EQ(::mkdir("encode.cfg", 0755), 0);
    keys({'k', 'n'});
    load_configuration();
    EXPECT_EQ(plain.output.find("ENCODE.CFG file does not exist"), std::string::npos);
    EXPECT_NE(plain.output.find("encode.cfg: it is a folder, not a file"), std::string::npos) << plain.output;
    EXPECT_EQ(configuration_text(), default_file);
    EXPECT_FALSE(save_configuration());
    EXPECT_TRUE(std::filesystem::is_directory("encode.cfg"));
}

TEST_F(config, defaults_are_written_as_45_lines_and_read_back_unchanged) {
    save_configuration();
    EXPECT_EQ(read_file("encode.cfg"), default_file);
    EXPECT_TRUE(plain.output.empty());
    // Moves one setting away from its default, so the comparison below fails if the load does
    // nothing.
    unit_Y = 0.5L;
    load_configuration();
    EXPECT_EQ(configuration_text(), default_file);
    EXPECT_TRUE(plain.output.empty());
}

TEST_F(config, every_field_takes_its_own_line) {
    // Distinct values everywhere show that no two fields are swapped.
    std::string text;
    // Line i holds the number i, so each expected value below is simply the line its field is read
    // from.
    for (int i = 1; i <= 45; ++i) text += std::to_string(i) + (i < 45 ? "\n" : "");
    write_file("encode.cfg", text);
    load_configuration();
    EXPECT_EQ(lpt_data_port, 27);  // the later of lines 1 and 27
    EXPECT_EQ(time_display, 45);   // the later of lines 2 and 45
    EXPECT_EQ(unit_Z, 5.0L);
    EXPECT_EQ(backlash_Y.distance, 7.0L);
    EXPECT_EQ(backlash_Z.on, 11);
    EXPECT_EQ(backlash_X.tension, 12);
    EXPECT_EQ(channel_Y.show_errors, 16);
    EXPECT_EQ(channel_Z.places, 20);
    EXPECT_EQ(channel_X.count_dir, 21);
    EXPECT_EQ(channel_Z.conversion, 26);
    EXPECT_EQ(lpt_status_port, 28);
    EXPECT_EQ(lpt_control_port, 29);
    EXPECT_EQ(irq_vector, 30);
    EXPECT_EQ(irq_mask_bit, 31);
    EXPECT_EQ(rotary_X.on, 32);
    EXPECT_EQ(rotary_Z.dms, 37);
    EXPECT_EQ(rotary_X.counts_per_rev, 38);
    EXPECT_EQ(rotary_Y.show_revolutions, 42);
    EXPECT_EQ(irq_on, 44);
}

TEST_F(config, later_port_line_wins_and_is_written_to_both) {
    write_file("encode.cfg", with_line(1, "632"));
    load_configuration();
    EXPECT_EQ(lpt_data_port, 888);
    save_configuration();
    EXPECT_EQ(read_file("encode.cfg"), default_file);
}

TEST_F(config, a_short_file_keeps_defaults_after_its_end) {
    std::stringstream again(with_line(2, "25"));
    std::string text, line;
    for (int i = 1; i <= 20 && std::getline(again, line); ++i) text += (i == 1 ? std::string("632") : line) + "\n";
    write_file("encode.cfg", text);
    channel_X.count_dir = 1;  // must come back to its default: it is on line 21
    set_defaults();
    load_configuration();
    EXPECT_EQ(lpt_data_port, 632);
    EXPECT_EQ(time_display, 25);
    EXPECT_EQ(channel_Z.places, 4);
    EXPECT_EQ(channel_X.count_dir, 0);
    EXPECT_EQ(channel_X.conversion, 0);
    EXPECT_EQ(irq_vector, 15);
    EXPECT_EQ(irq_mask_bit, 0x80);
    EXPECT_EQ(rotary_X.on, 0);
    EXPECT_EQ(rotary_Z.counts_per_rev, 720);
    EXPECT_EQ(irq_on, 0);
}

// The first n lines of `text`, each with its line end.
std::string first_lines(const std::string& text, int n) {
    std::stringstream in(text);
    std::string out, line;
    // Since getline drops the line end and this puts one back, the last line gets one even where
    // the text had none. A text with fewer than n lines is returned whole.
    for (int i = 1; i <= n && std::getline(in, line); ++i) out += line + "\n";
    return out;
}

TEST_F(config, the_end_of_the_file_ends_the_reading_and_the_fields_from_there_keep_their_values) {
    // Every field from line 15 on differs from its default here, so a field the end of the
    // file set to 0 shows: show_errors (line 15) defaults to 1, the time display (line 45)
    // keeps what line 2 gave it.
    std::stringstream in(default_file);
    std::string full, line;
    for (int i = 1; std::getline(in, line); ++i) full += (i == 1 ? "632" : i == 2 ? "25" : line) + (i < 45 ? "\n" : "");
    const std::string bom = "\xEF\xBB\xBF";
    struct {
        const char* name;
        std::string text;
        int16 data_port, show_errors_x, time;
    } const cases[] = {
        {"empty", "", 888, 1, 10},
        {"only line ends and blanks", "\n\n  \t\r\n", 888, 1, 10},
        {"only a byte-order mark", bom, 888, 1, 10},
        {"two lines", "632\n25", 632, 1, 25},
        {"14 lines", first_lines(full, 14), 632, 1, 25},
        {"14 lines and blank lines", first_lines(full, 14) + "\n\n\n", 632, 1, 25},
        // Line 27 is the data port's later place.
        {"44 lines", first_lines(full, 44), 888, 1, 25},
        {"44 lines, the last without its line end", first_lines(full, 44).substr(0, first_lines(full, 44).size() - 1), 888, 1, 25},
    };
    for (const auto& c : cases) {
        set_defaults();
        write_file("encode.cfg", c.text);
        load_configuration();
        // A file that is there but holds no number is not a missing one: no message is shown.
        EXPECT_EQ(plain.output, "") << c.name;
        EXPECT_EQ(lpt_data_port, c.data_port) << c.name;
        EXPECT_EQ(channel_X.show_errors, c.show_errors_x) << c.name;
        EXPECT_EQ(time_display, c.time) << c.name;
        EXPECT_EQ(irq_on, 0) << c.name;
        EXPECT_EQ(rotary_Z.counts_per_rev, 720) << c.name;
        // Saved, it is the whole file again with those values.
        save_configuration();
        std::stringstream defaults(default_file);
        std::string expected;
        for (int i = 1; std::getline(defaults, line); ++i) {
            if (i == 1 || i == 27) line = std::to_string(c.data_port);
            if (i == 2 || i == 45) line = std::to_string(c.time);
            expected += line + (i < 45 ? "\n" : "");
        }
        EXPECT_EQ(read_file("encode.cfg"), expected) << c.name;
    }
    // Cut inside a number: what is there is still read.
    set_defaults();
    write_file("encode.cfg", "63");
    load_configuration();
    EXPECT_EQ(lpt_data_port, 63);
    EXPECT_EQ(time_display, 10);
}

// One damaged file: text replaces the line with this number, counted from 1, and why is printed if
// the check fails.
struct bad_line {
    int line;
    const char* text;
    const char* why;
};

class config_bad_values : public dro_test, public ::testing::WithParamInterface<bad_line> {};

TEST_P(config_bad_values, reading_ends_there_and_later_fields_keep_defaults) {
    const bad_line& c = GetParam();
    // Line 44 is irq_on: a later field that must keep its default in every case.
    std::string text = with_line(44, "1");
    std::stringstream in(text);
    std::string out, line;
    for (int i = 1; std::getline(in, line); ++i) out += (i == c.line ? std::string(c.text) : line) + (i < 45 ? "\n" : "");
    write_file("encode.cfg", out);
    load_configuration();
    EXPECT_EQ(irq_on, 0) << c.why;
}

// The test names are made from the line number alone, and GoogleTest refuses duplicate names, so a
// second case for the same line needs another naming scheme.
INSTANTIATE_TEST_SUITE_P(cases, config_bad_values,
                         ::testing::Values(bad_line{9, "on", "a word for a whole number"},
                                           bad_line{3, "abc", "a word for a real"},
                                           bad_line{10, "40000", "int16 above range"},
                                           bad_line{38, "99999999999", "int32 above range"},
                                           bad_line{44, "-", "a lone sign"}),
                         [](const ::testing::TestParamInfo<bad_line>& i) { return "line" + std::to_string(i.param.line); });

// The field where the reading stops is treated by type. A word in place of a real leaves the
// default, while a whole number out of range is clamped and stored: 40000 becomes 32767 and -40000
// becomes -32768. The field after it keeps its default in both directions.
TEST_F(config, values_at_the_point_where_reading_ends) {
    write_file("encode.cfg", with_line(9, "on"));
    load_configuration();
    EXPECT_EQ(backlash_X.on, 0);
    EXPECT_EQ(backlash_Y.tension, 0);

    set_defaults();
    write_file("encode.cfg", with_line(3, "x"));
    load_configuration();
    EXPECT_EQ(unit_X, 0.001L);

    set_defaults();
    write_file("encode.cfg", with_line(15, "40000"));
    load_configuration();
    EXPECT_EQ(channel_X.show_errors, 32767);
    EXPECT_EQ(channel_Y.show_errors, 1);

    set_defaults();
    write_file("encode.cfg", with_line(18, "-40000"));
    load_configuration();
    EXPECT_EQ(channel_X.places, -32768);
    EXPECT_EQ(channel_Y.places, 4);
}

TEST_F(config, whole_numbers_take_base_prefixes_and_any_whitespace) {
    std::string text = with_line(1, "0x278");
    text = with_line(2, "010");
    std::stringstream in(text);
    std::string out, line;
    for (int i = 1; std::getline(in, line); ++i) {
        if (i == 1) line = "0x278";
        if (i == 27) line = "0x3BC";
        if (i == 45) line = "  010";
        out += line + (i < 45 ? "\t \r\n" : "");
    }
    write_file("encode.cfg", out);
    load_configuration();
    EXPECT_EQ(lpt_data_port, 956);
    EXPECT_EQ(time_display, 8);
    EXPECT_EQ(irq_on, 0);
    EXPECT_EQ(rotary_X.counts_per_rev, 720);
}

TEST_F(config, reals_are_written_in_general_form_with_14_digits) {
    unit_X = 0.000254L;
    unit_Y = 0.00001L;
    unit_Z = 1.0L;
    backlash_X.distance = 1.0L / 3.0L;
    backlash_Y.distance = 123456789012345.0L;
    const std::string text = configuration_text();
    EXPECT_NE(text.find("\n0.000254\n1e-05\n1\n0.33333333333333\n1.2345678901234e+14\n"), std::string::npos) << text;
}

TEST_F(config, positions_are_not_kept) {
    encoder_X.count = 12.5L;
    mode_zero[2][1] = 3.0L;
    save_configuration();
    // Clears the memory between save and load, so a position could only come back through the
    // file.
    reset_program_state();
    load_configuration();
    EXPECT_EQ(encoder_X.count, 0.0L);
    EXPECT_EQ(mode_zero[2][1], 0.0L);
}

class failing_fs final : public config_file_system {
public:
    save_result save(const std::string&, const std::string&, const save_care&) override { return {"the disk is full", "", ""}; }
};

TEST_F(config, a_write_that_fails_says_so_and_why_and_leaves_the_old_file) {
    write_file("encode.cfg", with_line(2, "77"));
    failing_fs fs;
    set_config_file_system(&fs);
    // Answers the wait that follows the failure message.
    keys({'k'});
    save_configuration();
    EXPECT_EQ(plain.output, "\nCannot write ENCODE.CFG\nencode.cfg: the disk is full\n");
    EXPECT_EQ(plain.key_waits, 1);
    EXPECT_EQ(read_file("encode.cfg"), with_line(2, "77"));
}

TEST_F(config, a_run_whose_save_failed_ends_with_status_1) {
    write_file("encode.cfg", with_line(2, "77"));
    failing_fs fs;
    set_config_file_system(&fs);
    // The first two keys quit and confirm; the third answers the wait after the failed save, which
    // a run with a good save does not have.
    keys({'q', 'y', 'k'});
    EXPECT_EQ(program_main(), 1);
    EXPECT_EQ(plain.output, "\nCannot write ENCODE.CFG\nencode.cfg: the disk is full\n");
    // fs is a local variable, so the program must stop pointing at it before the test returns.
    set_config_file_system(nullptr);
}

TEST_F(config, a_long_line_and_binary_bytes_do_not_break_the_reader) {
    write_file("encode.cfg", std::string("888\n") + std::string(1000000, '7') + "\n\x01\xff\x00garbage");
    load_configuration();
    EXPECT_EQ(lpt_data_port, 888);
    EXPECT_EQ(time_display, 32767);  // clamped, reading ends
    EXPECT_EQ(unit_X, 0.001L);
}

// Every saved field to one value of its type.
void set_every_field(int16 w, int32 l, real80 r) {
    lpt_data_port = lpt_status_port = lpt_control_port = w;
    irq_vector = irq_mask_bit = irq_on = time_display = w;
    for (int a = 0; a < axis_count; ++a) {
        unit[a] = r;
        backlash[a].distance = r;
        backlash[a].on = backlash[a].tension = w;
        channel[a].show_errors = channel[a].places = channel[a].count_dir = channel[a].conversion = w;
        rotary[a].on = rotary[a].dms = rotary[a].show_revolutions = w;
        // The one 32-bit whole number per axis, hence its own parameter; the other whole numbers
        // are int16.
        rotary[a].counts_per_rev = l;
    }
}

// Reads the file that the current settings make, after every field was set otherwise.
std::string written_then_read_back() {
    save_configuration();
    const std::string text = read_file("encode.cfg");
    // Sets every field to 1, a value that none of the callers' cases use, so a field that the load
    // skips shows up as a difference from the returned text.
    set_every_field(1, 1, 1.0L);
    load_configuration();
    return text;
}

// The reals have at most 14 significant digits, the number the file keeps, so they must come back
// exactly equal and not just close.
TEST_F(config, every_field_reads_back_at_the_ends_of_its_range) {
    struct {
        const char* name;
        int16 w;
        int32 l;
        real80 r;
    } const cases[] = {
        {"lowest", INT16_MIN, INT32_MIN, -9.9999999999999e4931L},
        {"highest", INT16_MAX, INT32_MAX, 9.9999999999999e4931L},
        {"near zero", -1, -1, 1.0000000000001e-4931L},
        {"tiny", 0, 0, -3.6451995318825e-4951L},  // the smallest that is not zero
    };
    for (const auto& c : cases) {
        set_every_field(c.w, c.l, c.r);
        const std::string text = written_then_read_back();
        EXPECT_EQ(configuration_text(), text) << c.name;
        EXPECT_TRUE(plain.output.empty()) << c.name;
        // The file's first and last fields, and the last of each type.
        EXPECT_EQ(lpt_data_port, c.w) << c.name;
        EXPECT_EQ(time_display, c.w) << c.name;
        EXPECT_EQ(irq_on, c.w) << c.name;
        EXPECT_EQ(rotary_Z.counts_per_rev, c.l) << c.name;
        EXPECT_EQ(backlash_Z.distance, c.r) << c.name;
    }
}

// These reals may change when cut to 14 digits, so the texts are compared and not the values.
// LDBL_MAX is the tight case: it is written as 1.1897314953572e+4932, rounded down, and so still
// fits when read. Rounded up, it would be out of range and end the reading.
TEST_F(config, a_real_with_more_digits_than_the_file_keeps_is_written_the_same_again) {
    const real80 cases[] = {LDBL_MAX, -LDBL_MAX, LDBL_MIN, LDBL_TRUE_MIN, -0.0L, 1.0L / 3.0L, 123456789012345.0L};
    for (const real80 r : cases) {
        set_every_field(0, 0, r);
        const std::string text = written_then_read_back();
        EXPECT_EQ(configuration_text(), text) << text;
        EXPECT_EQ(time_display, 0) << text;  // the reading went on to the end
        // -0.0 compares equal to 0.0, so only the sign bit shows whether the minus survived.
        EXPECT_EQ(std::signbit(unit_Z), std::signbit(r)) << text;
    }
}

// The dialogs keep the low 16 bits of an entry: 32768 becomes -32768.
struct entry_case {
    const char* name;
    std::vector<int> keys;
    int16 (*value)();
};

class config_entry_round_trip : public config, public ::testing::WithParamInterface<entry_case> {};

// Runs the whole program on a file with some settings changed, types the entry, quits, and loads
// the saved file into cleared memory. The setting must be saved as -32768, which fits an int16. A
// saved 32768 would be clamped to 32767 and end the reading near the top of the file, losing the
// settings after it.
TEST_P(config_entry_round_trip, an_entry_of_32768_keeps_every_other_setting) {
    // X unit 0.0005, X backlash on, Z rotary with 1440 counts per turn.
    std::stringstream in(harness::default_config_text);
    std::string out, line;
    for (int i = 1; std::getline(in, line); ++i) {
        if (i == 3) line = "0.0005";
        if (i == 9 || i == 34) line = "1";
        if (i == 40) line = "1440";
        out += line + (i < 45 ? "\n" : "");
    }
    write_file("encode.cfg", out);
    for (int k : GetParam().keys) keys({k});
    keys({'q', 'y'});
    EXPECT_EQ(program_main(), 0);
    // Stops the test here if the entry did not take effect, since the reload would then prove
    // nothing about it.
    ASSERT_EQ(GetParam().value(), -32768);
    const std::string saved = read_file("encode.cfg");

    reset_program_state();
    load_configuration();
    EXPECT_EQ(GetParam().value(), -32768);
    EXPECT_EQ(unit_X, 0.0005L);
    EXPECT_EQ(backlash_X.on, 1);
    EXPECT_EQ(rotary_Z.on, 1);
    EXPECT_EQ(rotary_Z.counts_per_rev, 1440);
    EXPECT_EQ(configuration_text(), saved);
}

// 13 is the Enter key. In the second case the 4 after 'l' is a choice and not part of the number:
// the low 16 bits of 432768 would give -25984, not the expected -32768.
INSTANTIATE_TEST_SUITE_P(
    dialogs, config_entry_round_trip,
    ::testing::Values(entry_case{"time_display", {'t', '3', '2', '7', '6', '8', 13}, [] { return time_display; }},
                      entry_case{"lpt_address", {'l', '4', '3', '2', '7', '6', '8', 13}, [] { return lpt_data_port; }}),
    [](const ::testing::TestParamInfo<entry_case>& i) { return std::string(i.param.name); });

// Only one complete mark at the very start is skipped. A partial or second mark is read as a
// malformed first number, which stores 0 in the port and ends the reading, so unit_X stays at
// 0.001. A mark after 632 lets the port be read and stops at the next field.
TEST_F(config, a_byte_order_mark_before_the_first_number_is_skipped) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string file = with_line(3, "0.0005");
    struct {
        const char* name;
        std::string text;
        int16 data_port;  // 0 when the first number could not be read
        real80 unit_x;
    } const cases[] = {
        {"mark", bom + file, 888, 0.0005L},
        {"mark then blanks", bom + " \r\n" + file, 888, 0.0005L},
        {"mark cut short", "\xEF\xBB" + file, 0, 0.001L},
        {"mark cut shorter", "\xEF" + file, 0, 0.001L},
        {"two marks", bom + bom + file, 0, 0.001L},
        {"mark after the first number", "632 " + bom + file, 632, 0.001L},
    };
    for (const auto& c : cases) {
        set_defaults();
        write_file("encode.cfg", c.text);
        load_configuration();
        EXPECT_EQ(lpt_data_port, c.data_port) << c.name;
        EXPECT_EQ(unit_X, c.unit_x) << c.name;
    }
    // The file is written back without one.
    write_file("encode.cfg", bom + file);
    load_configuration();
    EXPECT_EQ(configuration_text(), file);
}

}  // namespace
