// docs/protocol.md shows real lines: each example there is what the firmware's formatter
// makes of the fields the page describes, and every line it shows carries a good checksum.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../common/protocol.h"
#include "../common/rates.h"

namespace {

// The lines inside the page's code blocks that are protocol lines.
std::vector<std::string> example_lines() {
    std::ifstream in(DRO_PROTOCOL_DOC);
    EXPECT_TRUE(in) << "cannot read " << DRO_PROTOCOL_DOC;
    std::vector<std::string> lines;
    std::string line;
    bool in_code = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            in_code = !in_code;
            continue;
        }
        if (in_code && (line.rfind("C ", 0) == 0 || line.rfind("#DROC ", 0) == 0)) lines.push_back(line);
    }
    return lines;
}

bool shown(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l == text) return true;
    return false;
}

std::string without_line_end(const char* text) {
    std::string s(text);
    return s.substr(0, s.size() - 2);
}

TEST(protocol_doc, every_example_is_the_formatters_line_for_its_fields) {
    const std::vector<std::string> lines = example_lines();
    ASSERT_FALSE(lines.empty());
    char out[proto::max_line + 1];

    proto::format_banner("1.0.0", 0x5A3C0F12, true, fw::avr_stated_rate, out);
    EXPECT_TRUE(shown(lines, without_line_end(out))) << "the AVR banner: " << out;
    proto::format_banner("1.0.0", 0x0000002B, false, fw::stm32_stated_rate, out);
    EXPECT_TRUE(shown(lines, without_line_end(out))) << "the STM32 banner: " << out;

    const proto::frame frames[] = {
        {0x5A3C0F12, 0x002A, {16, -16, 0}, {0, 0, 1}, 0},  // the field walk-through
        {0x5A3C0F12, 0x0000, {0, 0, 0}, {0, 0, 0}, 0},     // the first after a boot
        {0x5A3C0F12, 0x1F40, {0x7FFFFFFE, 1000, -250000}, {0, 2, 0}, 0},  // before the wrap
        {0x5A3C0F12, 0x1F41, {static_cast<int32_t>(0x80000003u), 1000, -250000}, {0, 2, 0}, 0},  // after it
        {0x5A3C0F12, 0x0102, {1234, 5, -7}, {3, 0, 0}, proto::flag_lost(0) | proto::flag_frames_skipped},
    };
    for (const proto::frame& f : frames) {
        proto::format_frame(f, out);
        EXPECT_TRUE(shown(lines, without_line_end(out))) << "missing example: " << out;
    }
}

TEST(protocol_doc, every_line_shown_has_a_good_checksum_and_length) {
    for (const std::string& l : example_lines()) {
        const size_t star = l.rfind('*');
        ASSERT_NE(star, std::string::npos) << l;
        ASSERT_EQ(star + 5, l.size()) << l;
        char hex[5];
        proto::put_hex(hex, proto::crc16(l.data(), static_cast<int>(star)), 4);
        hex[4] = 0;
        EXPECT_EQ(l.substr(star + 1), hex) << l;
        if (l[0] == 'C') {
            EXPECT_EQ(l.size() + 2, static_cast<size_t>(proto::frame_length)) << l;
        }
    }
}

}  // namespace
