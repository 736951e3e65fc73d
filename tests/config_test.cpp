#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include <csignal>
#include <fstream>
#include <sstream>

#include "shell/config.h"
#include "support/harness.h"

namespace {

using harness::read_file;
using harness::write_file;
const char* const default_file = harness::default_config_text;

using harness::dro_test;

using harness::with_line;

class config : public dro_test {};

TEST_F(config, missing_file_says_so_waits_for_a_key_and_keeps_defaults) {
    keys({'k'});
    load_configuration();
    EXPECT_EQ(plain.output,
              "\nENCODE.CFG file does not exist in current directory.  Loading default settings.\n"
              "Press any key to continue...");
    EXPECT_EQ(plain.key_waits, 1);
    EXPECT_EQ(configuration_text(), default_file);
}

TEST_F(config, a_folder_in_place_of_the_file_counts_as_missing) {
    ASSERT_EQ(::mkdir("encode.cfg", 0755), 0);
    keys({'k'});
    load_configuration();
    EXPECT_NE(plain.output.find("ENCODE.CFG file does not exist"), std::string::npos);
    EXPECT_EQ(configuration_text(), default_file);
}

TEST_F(config, defaults_are_written_as_45_lines_and_read_back_unchanged) {
    save_configuration();
    EXPECT_EQ(read_file("encode.cfg"), default_file);
    EXPECT_TRUE(plain.output.empty());
    unit_Y = 0.5L;
    load_configuration();
    EXPECT_EQ(configuration_text(), default_file);
    EXPECT_TRUE(plain.output.empty());
}

TEST_F(config, every_field_takes_its_own_line) {
    // Distinct values everywhere show that no two fields are swapped.
    std::string text;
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

INSTANTIATE_TEST_SUITE_P(cases, config_bad_values,
                         ::testing::Values(bad_line{9, "on", "a word for a whole number"},
                                           bad_line{3, "abc", "a word for a real"},
                                           bad_line{10, "40000", "int16 above range"},
                                           bad_line{38, "99999999999", "int32 above range"},
                                           bad_line{44, "-", "a lone sign"}),
                         [](const ::testing::TestParamInfo<bad_line>& i) { return "line" + std::to_string(i.param.line); });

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
    EXPECT_EQ(channel_X.places, -32767);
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
    reset_program_state();
    load_configuration();
    EXPECT_EQ(encoder_X.count, 0.0L);
    EXPECT_EQ(mode_zero[2][1], 0.0L);
}

class failing_fs final : public config_file_system {
public:
    bool write_whole(const std::string&, const std::string&) override { return false; }
};

TEST_F(config, a_write_that_fails_says_so_and_leaves_the_old_file) {
    write_file("encode.cfg", with_line(2, "77"));
    failing_fs fs;
    set_config_file_system(&fs);
    keys({'k'});
    save_configuration();
    EXPECT_EQ(plain.output, "\nCannot write ENCODE.CFG");
    EXPECT_EQ(plain.key_waits, 1);
    EXPECT_EQ(read_file("encode.cfg"), with_line(2, "77"));
}

TEST_F(config, a_disk_that_fills_mid_write_keeps_the_old_file_intact) {
    const std::string old = with_line(2, "77");
    write_file("encode.cfg", old);
    // A file size limit makes the write fail part way, as a full disk does.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    keys({'k'});
    save_configuration();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(plain.output, "\nCannot write ENCODE.CFG");
    EXPECT_EQ(read_file("encode.cfg"), old);
    // No temporary file is left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(config, a_long_line_and_binary_bytes_do_not_break_the_reader) {
    write_file("encode.cfg", std::string("888\n") + std::string(1000000, '7') + "\n\x01\xff\x00garbage");
    load_configuration();
    EXPECT_EQ(lpt_data_port, 888);
    EXPECT_EQ(time_display, 32767);  // clamped, reading ends
    EXPECT_EQ(unit_X, 0.001L);
}

}  // namespace
