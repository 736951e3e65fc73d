// encode.cfg as the disk may really hold it: not a file, binary, huge. Permissions, links and
// failing writes: config_disk_test.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "support/reset.h"
#include "shell/config.h"
#include "support/harness.h"

namespace {

using harness::read_file;
using harness::write_file;
const char* const default_file = harness::default_config_text;

using harness::dro_test;

const char* const missing_message =
    "\nENCODE.CFG file does not exist in current directory.  Loading default settings.\nPress any key to continue...";

using harness::with_line;

class config_faults : public dro_test {
protected:
    // Loads on another thread so that a load that blocks fails the test instead of hanging
    // it; a writer opened on the pipe then lets the blocked load go.
    ::testing::AssertionResult load_returns() {
        auto done = std::async(std::launch::async, [] { load_configuration(); });
        if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return ::testing::AssertionSuccess();
        const int w = ::open("encode.cfg", O_WRONLY | O_NONBLOCK);
        done.wait();
        if (w >= 0) ::close(w);
        return ::testing::AssertionFailure() << "load_configuration blocked on encode.cfg";
    }
};

struct not_a_file {
    const char* name;
    std::function<void()> make;
    std::string message;  // "" for the missing file's
};

class config_not_a_file : public config_faults, public ::testing::WithParamInterface<not_a_file> {};

TEST_P(config_not_a_file, is_said_without_waiting_on_it) {
    ASSERT_NO_FATAL_FAILURE(GetParam().make());
    keys({'k'});
    ASSERT_TRUE(load_returns());
    const std::string& why = GetParam().message;
    EXPECT_EQ(plain.output, why.empty() ? missing_message
                                        : "\nCannot read ENCODE.CFG\nencode.cfg: " + why +
                                              "\nLoading default settings; at exit the file is replaced only if you say so.\n"
                                              "Press any key to continue...");
    EXPECT_EQ(plain.key_waits, 1);
    EXPECT_EQ(configuration_text(), default_file);
}

INSTANTIATE_TEST_SUITE_P(
    cases, config_not_a_file,
    ::testing::Values(not_a_file{"pipe_with_no_writer", [] { ASSERT_EQ(::mkfifo("encode.cfg", 0644), 0); }, "it is a pipe (FIFO), not a file"},
                      not_a_file{"link_to_a_device", [] { ASSERT_EQ(::symlink("/dev/zero", "encode.cfg"), 0); }, "it is a device, not a file"},
                      // A link to no file is a file not there yet: the save makes it.
                      not_a_file{"dangling_link", [] { ASSERT_EQ(::symlink("nowhere/encode.cfg", "encode.cfg"), 0); }, ""}),
    [](const ::testing::TestParamInfo<not_a_file>& i) { return std::string(i.param.name); });

const char* const not_clean = "\nENCODE.CFG did not load cleanly\nencode.cfg: ";
const char* const not_clean_end =
    "\nThe settings not read take their start-up values; the file's bytes are kept beside it at exit.\n";

TEST_F(config_faults, binary_bytes_end_the_reading_at_the_first_number_they_spoil_and_say_so) {
    // An executable copied over the file: no number at all, so the first field is 0.
    write_file("encode.cfg", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10) + std::string(4096, '\xff'));
    load_configuration();
    EXPECT_EQ(plain.output, not_clean + std::string("reading stopped at number 1 (lpt_data_port): not a whole number") + not_clean_end);
    EXPECT_EQ(plain.key_waits, 0);
    EXPECT_EQ(lpt_data_port, 0);
    EXPECT_EQ(lpt_status_port, 889);
    EXPECT_EQ(unit_X, 0.001L);

    // A NUL inside the file is no whitespace: the number after it is not reached.
    set_defaults();
    forget_configuration_load();
    plain.output.clear();
    write_file("encode.cfg", std::string("632\n\0 25\n", 9) + with_line(1, "0"));
    load_configuration();
    EXPECT_EQ(plain.output, not_clean + std::string("reading stopped at number 2 (time_display): not a whole number") + not_clean_end);
    EXPECT_EQ(lpt_data_port, 632);
    EXPECT_EQ(time_display, 0);
    EXPECT_EQ(irq_vector, 15);
}

TEST_F(config_faults, a_huge_file_is_read_up_to_a_bound_and_kept) {
    struct {
        const char* name;
        std::string text;
        std::string problem;
        int data_port;
    } const cases[] = {
        // Blanks before the numbers as far as the bound: no number is reached.
        {"blanks", std::string(2 << 20, ' ') + with_line(38, "1000"),
         "it is larger than 1 MiB, far more than a settings file", 888},
        // The numbers, then 32 MB of NULs: all 45 read, the rest not.
        {"NULs after", with_line(27, "632") + "\n" + std::string(32 << 20, '\0'), "more follows its 45 numbers", 632},
        // The bound stops even a reading of nothing but blanks after the numbers.
        {"blanks after", with_line(27, "632") + std::string(2 << 20, '\n'),
         "it is larger than 1 MiB, far more than a settings file", 632},
    };
    for (const auto& c : cases) {
        reset_program_state();
        plain.output.clear();
        write_file("encode.cfg", c.text);
        load_configuration();
        EXPECT_EQ(plain.output, not_clean + c.problem + not_clean_end) << c.name;
        EXPECT_EQ(lpt_data_port, c.data_port) << c.name;
        plain.output.clear();
        ASSERT_TRUE(save_configuration()) << c.name;
        EXPECT_EQ(plain.output, "\nENCODE.CFG had not loaded cleanly: its old bytes are kept as encode.cfg.bak; this run's "
                                "settings are in encode.cfg\n") << c.name;
        EXPECT_EQ(read_file("encode.cfg.bak"), c.text) << c.name;
        EXPECT_EQ(read_file("encode.cfg"), configuration_text()) << c.name;
        std::filesystem::remove("encode.cfg.bak");
    }
}

TEST_F(config_faults, a_real_too_large_to_hold_ends_the_reading_and_the_file_stays_readable) {
    // Read as infinity it would be written back as "inf", which ends the reading of every
    // later setting in the next run.
    struct {
        const char* name;
        std::string text;
    } const cases[] = {
        {"exponent", "1e99999"},
        {"a million digits", std::string(1000000, '9')},
    };
    for (const auto& c : cases) {
        set_defaults();
        std::string text = with_line(6, c.text);
        text = text.substr(0, text.rfind('\n') + 1) + "25";  // a later field that must keep its default
        write_file("encode.cfg", text);
        load_configuration();
        EXPECT_EQ(backlash_X.distance, 0.01L) << c.name;
        EXPECT_EQ(time_display, 10) << c.name;
        save_configuration();
        EXPECT_EQ(read_file("encode.cfg"), default_file) << c.name;
    }
    // Tiny is still a number: it reads, and reads back the same.
    set_defaults();
    write_file("encode.cfg", with_line(6, "1e-4940"));
    load_configuration();
    const std::string saved = configuration_text();
    reset_program_state();
    write_file("encode.cfg", saved);
    load_configuration();
    EXPECT_EQ(configuration_text(), saved);
    EXPECT_GT(backlash_X.distance, 0.0L);
}

// Every name a kept file may take is taken: nothing is written, and the run says why.
TEST_F(config_faults, a_damaged_file_with_every_kept_name_taken_is_not_replaced) {
    const std::string damaged = with_line(9, "on");
    write_file("encode.cfg", damaged);
    for (int n = 1; n < 100; ++n) write_file("encode.cfg.bak" + (n == 1 ? std::string() : std::to_string(n)), "kept");
    load_configuration();
    plain.output.clear();
    keys({'k'});
    EXPECT_FALSE(save_configuration());
    EXPECT_EQ(plain.output, "\nCannot write ENCODE.CFG\nencode.cfg: the old file cannot be kept beside the new one "
                            "(encode.cfg.bak to encode.cfg.bak99 are all taken: remove those no longer needed)\n");
    EXPECT_EQ(read_file("encode.cfg"), damaged);
    EXPECT_EQ(read_file("encode.cfg.bak99"), "kept");
}

}  // namespace
