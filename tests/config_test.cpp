#include <fstream>
#include <sstream>

#include "shell/config.h"
#include "support/harness.h"

namespace {

using harness::dro_test;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

[[maybe_unused]] void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

const char* const default_file =
    "888\n10\n0.001\n0.001\n0.001\n0.01\n0.01\n0.01\n0\n0\n0\n0\n0\n0\n1\n1\n1\n4\n4\n4\n0\n0\n0\n0\n0\n0\n"
    "888\n889\n890\n15\n128\n0\n0\n0\n0\n0\n0\n720\n720\n720\n0\n0\n0\n0\n10";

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

TEST_F(config, defaults_are_written_as_45_lines_without_a_final_line_end) {
    save_configuration();
    EXPECT_EQ(read_file("encode.cfg"), default_file);
    EXPECT_TRUE(plain.output.empty());
}

}  // namespace
