// The counter adapter's lines as the PC reads them: which lines are good, and how bytes
// are split into lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol.h"
#include "platform/counter/frame_parser.h"

namespace {

// A line's body with its "*CCCC".
std::string crc(const std::string& body) {
    // The checksum covers only the body, before the star is added, so a malformed line built with
    // this helper still carries a matching CRC. The parser then has to refuse it for its shape,
    // not for its checksum.
    char hex[5];
    proto::put_hex(hex, proto::crc16(body.data(), static_cast<int>(body.size())), 4);
    return body + "*" + std::string(hex, 4);
}

const std::string good_frame = "C 5A3C0F12 002A 00000010 FFFFFFF0 00000000 00000000 00000000 00000001 00";

TEST(counter_frame, the_protocol_pages_examples_parse_to_their_fields) {
    proto::frame f;
    const std::string frame = good_frame + "*C9C5";
    ASSERT_TRUE(counter::parse_frame(frame.data(), static_cast<int>(frame.size()), f));
    EXPECT_EQ(f.boot, 0x5A3C0F12u);
    EXPECT_EQ(f.seq, 0x2A);
    EXPECT_EQ(f.count[0], 16);
    EXPECT_EQ(f.count[1], -16);
    EXPECT_EQ(f.count[2], 0);
    EXPECT_EQ(f.invalid[2], 1u);
    EXPECT_EQ(f.flags, 0);
    counter::banner_fields b;
    const std::string banner = "#DROC 2 1.0.0 5A3C0F12 3 E 150000*80A4";
    ASSERT_TRUE(counter::parse_banner(banner.data(), static_cast<int>(banner.size()), b));
    EXPECT_EQ(b.protocol, 2);
    EXPECT_STREQ(b.firmware, "1.0.0");
    EXPECT_EQ(b.boot_id, 0x5A3C0F12u);
    EXPECT_EQ(b.axes, 3);
    EXPECT_TRUE(b.counts_invalid);
    EXPECT_EQ(b.rate, 150000u);
    // A first-version banner is read as that version and no more, so the PC can name it.
    const std::string old = "#DROC 1 1.0.0 5A3C0F12 3 E*6170";
    ASSERT_TRUE(counter::parse_banner(old.data(), static_cast<int>(old.size()), b));
    EXPECT_EQ(b.protocol, 1);
}

TEST(counter_frame, what_the_firmware_formats_parses_back_to_the_same) {
    const proto::frame cases[] = {
        {0, 0, {0, 0, 0}, {0, 0, 0}, 0},
        {0xFFFFFFFFu, 0xFFFF, {INT32_MIN, INT32_MAX, -1}, {0xFFFFFFFFu, 7, 0}, 0xFF},
        {0x00C0FFEE, 0x1234, {123456789, -987654321, 42}, {1, 2, 3}, proto::flag_lost(2)},
    };
    for (const proto::frame& in : cases) {
        char line[proto::frame_length + 1];
        const int n = proto::format_frame(in, line);
        ASSERT_EQ(n, proto::frame_length);
        proto::frame out;
        ASSERT_TRUE(counter::parse_frame(line, n - 2, out)) << line;
        EXPECT_EQ(out.boot, in.boot);
        EXPECT_EQ(out.seq, in.seq);
        for (int a = 0; a < proto::axes; ++a) {
            EXPECT_EQ(out.count[a], in.count[a]);
            EXPECT_EQ(out.invalid[a], in.invalid[a]);
        }
        EXPECT_EQ(out.flags, in.flags);
    }
    char line[proto::max_line + 1];
    const struct {
        bool caps;
        std::uint32_t rate;
    } banners[] = {{true, 150000}, {false, 16000000}, {true, 0}, {false, 0xFFFFFFFFu}};
    for (const auto& in : banners) {
        const int n = proto::format_banner("2.10.3-rc1", 0xDEADBEEF, in.caps, in.rate, line);
        counter::banner_fields b;
        ASSERT_TRUE(counter::parse_banner(line, n - 2, b)) << line;
        EXPECT_EQ(b.protocol, proto::version);
        EXPECT_STREQ(b.firmware, "2.10.3-rc1");
        EXPECT_EQ(b.boot_id, 0xDEADBEEFu);
        EXPECT_EQ(b.counts_invalid, in.caps);
        EXPECT_EQ(b.rate, in.rate);
    }
}

TEST(counter_frame, a_line_that_is_not_exactly_a_frame_is_refused) {
    struct bad_case {
        const char* why;
        std::string line;
    };
    std::string flipped = good_frame + "*C9C5";
    flipped[20] = '1';  // a count digit changed under its CRC
    const bad_case cases[] = {
        {"wrong CRC", good_frame + "*C9C6"},
        {"a digit changed", flipped},
        {"lower-case CRC", good_frame + "*c9c5"},
        {"lower-case hex field", crc("C 5A3C0F12 002a 00000010 FFFFFFF0 00000000 00000000 00000000 00000001 00")},
        {"lower-case boot id", crc("C 5a3c0f12 002A 00000010 FFFFFFF0 00000000 00000000 00000000 00000001 00")},
        {"no boot id (the first version's frame)", crc("C 002A 00000010 FFFFFFF0 00000000 00000000 00000000 00000001 00")},
        {"short boot id", crc("C 5A3C0F1 002A 00000010 FFFFFFF0 00000000 00000000 00000000 00000001 000")},
        {"short seq", crc("C 5A3C0F12 02A 00000010 FFFFFFF0 00000000 00000000 00000000 00000001 000")},
        {"long count", crc("C 5A3C0F12 002A 000000010 FFFFFFF0 00000000 00000000 00000000 0000001 00")},
        {"short count", crc("C 5A3C0F12 002A 0000010 FFFFFFF0 00000000 00000000 00000000 000000001 00")},
        {"two spaces", crc("C 5A3C0F12 002A  00000010 FFFFFFF0 00000000 00000000 00000000 0000001 00")},
        {"tab for space", crc("C 5A3C0F12 002A\t00000010 FFFFFFF0 00000000 00000000 00000000 00000001 00")},
        {"a field missing", crc("C 5A3C0F12 002A 00000010 FFFFFFF0 00000000 00000000 00000001 00")},
        {"no flags", crc("C 5A3C0F12 002A 00000010 FFFFFFF0 00000000 00000000 00000000 00000001")},
        {"three-digit flags", crc("C 5A3C0F12 002A 00000010 FFFFFFF0 00000000 00000000 00000000 00000001 000")},
        {"not hex", crc("C 5A3C0F12 002A 0000001G FFFFFFF0 00000000 00000000 00000000 00000001 00")},
        {"sign", crc("C 5A3C0F12 002A -0000010 FFFFFFF0 00000000 00000000 00000000 00000001 00")},
        {"other kind", crc("D 5A3C0F12 002A 00000010 FFFFFFF0 00000000 00000000 00000000 00000001 00")},
        {"no CRC", good_frame},
        {"no star", good_frame + " C9C5"},
        {"short CRC", good_frame + "*C9C"},
        {"empty", ""},
        {"star only", "*"},
    };
    for (const bad_case& c : cases) {
        proto::frame f;
        EXPECT_FALSE(counter::parse_frame(c.line.data(), static_cast<int>(c.line.size()), f)) << c.why;
    }
    const bad_case banners[] = {
        {"wrong CRC", "#DROC 2 1.0.0 5A3C0F12 3 E 150000*80A5"},
        {"no version", crc("#DROC  1.0.0 5A3C0F12 3 E 150000")},
        {"version with a leading zero", crc("#DROC 02 1.0.0 5A3C0F12 3 E 150000")},
        {"no firmware", crc("#DROC 2  5A3C0F12 3 E 150000")},
        {"short boot id", crc("#DROC 2 1.0.0 5A3C0F1 3 E 150000")},
        {"lower-case boot id", crc("#DROC 2 1.0.0 5a3c0f12 3 E 150000")},
        {"caps other than E or -", crc("#DROC 2 1.0.0 5A3C0F12 3 X 150000")},
        {"two-digit axes", crc("#DROC 2 1.0.0 5A3C0F12 13 E 150000")},
        {"firmware of 17 characters", crc("#DROC 2 12345678901234567 5A3C0F12 3 E 150000")},
        {"other name", crc("#DRX 2 1.0.0 5A3C0F12 3 E 150000")},
        {"no rate", crc("#DROC 2 1.0.0 5A3C0F12 3 E")},
        {"empty rate", crc("#DROC 2 1.0.0 5A3C0F12 3 E ")},
        {"rate with a leading zero", crc("#DROC 2 1.0.0 5A3C0F12 3 E 0150000")},
        {"rate of 2^32", crc("#DROC 2 1.0.0 5A3C0F12 3 E 4294967296")},
        {"rate of 11 digits", crc("#DROC 2 1.0.0 5A3C0F12 3 E 10000000000")},
        {"rate in hex", crc("#DROC 2 1.0.0 5A3C0F12 3 E 249F0")},
        {"signed rate", crc("#DROC 2 1.0.0 5A3C0F12 3 E -150000")},
        {"trailing field", crc("#DROC 2 1.0.0 5A3C0F12 3 E 150000 x")},
    };
    for (const bad_case& c : banners) {
        counter::banner_fields b;
        EXPECT_FALSE(counter::parse_banner(c.line.data(), static_cast<int>(c.line.size()), b)) << c.why;
    }
}

// Records what the parser hands on.
struct recorder final : counter::line_sink {
    // Frames and banners go into separate lists: a test can check the order within each kind, but
    // not how the two were interleaved.
    std::vector<proto::frame> frames;
    std::vector<counter::banner_fields> banners;
    void banner(const counter::banner_fields& b) override { banners.push_back(b); }
    void frame(const proto::frame& f) override { frames.push_back(f); }
};

std::string frame_line(std::int32_t x) {
    proto::frame f{};
    f.boot = 7;
    f.count[0] = x;
    char line[proto::frame_length + 1];
    proto::format_frame(f, line);
    return line;
}

TEST(counter_frame, bytes_split_into_lines_whatever_their_chunks) {
    const std::string stream = frame_line(1) + frame_line(2).substr(0, 77) + "\n" + "\r\n\n" + frame_line(3);
    // Fed whole, byte by byte and in odd chunks: the same three frames and nothing damaged.
    for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{78}}) {
        counter::frame_parser p;
        recorder r;
        for (std::size_t i = 0; i < stream.size(); i += chunk)
            p.feed(stream.data() + i, std::min(chunk, stream.size() - i), r);
        ASSERT_EQ(r.frames.size(), 3u) << "chunks of " << chunk;
        EXPECT_EQ(r.frames[0].count[0], 1);
        EXPECT_EQ(r.frames[1].count[0], 2);
        EXPECT_EQ(r.frames[2].count[0], 3);
        EXPECT_EQ(p.damaged(), 0u);
        EXPECT_EQ(p.good(), 3u);
    }
}

TEST(counter_frame, damaged_lines_are_dropped_and_counted_and_the_next_good_one_counts) {
    std::string cut = frame_line(5);
    cut = cut.substr(0, 30) + "\r\n";
    const std::string noise = "\x01\xFF garbage \x7F\r\n";
    const std::string megabyte(1 << 20, 'C');  // no line end for a megabyte
    // Four lines go bad: the cut frame, the noise, the megabyte of C's, and the 7s joined to frame
    // 8. The megabyte counts once however far it runs past the limit, and frame 7 right after it
    // must still be read.
    const std::string stream = frame_line(1) + cut + noise + megabyte + "\r\n" + frame_line(7) +
                               std::string(proto::max_line + 1, '7') + frame_line(8);
    counter::frame_parser p;
    recorder r;
    p.feed(stream.data(), stream.size(), r);
    // The long line of 7s runs into frame 8 up to its line end: both are one damaged line.
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0].count[0], 1);
    EXPECT_EQ(r.frames[1].count[0], 7);
    EXPECT_EQ(p.damaged(), 4u);
}

// With its "\r" the first line has exactly max_line characters before the "\n"; the second has
// max_line + 1. Each adds one to the damaged count, and the frame that follows shows that neither
// leaves anything behind.
TEST(counter_frame, a_line_of_the_longest_length_is_read_and_one_more_is_damaged) {
    // The bound is on the characters before '\n', its '\r' included.
    const std::string longest = std::string(proto::max_line - 1, 'x') + "\r\n";
    const std::string over = std::string(proto::max_line + 1, 'x') + "\n";
    counter::frame_parser p;
    recorder r;
    p.feed(longest.data(), longest.size(), r);
    EXPECT_EQ(p.damaged(), 1u);  // read whole, and no frame
    p.feed(over.data(), over.size(), r);
    EXPECT_EQ(p.damaged(), 2u);
    const std::string next = frame_line(9);
    p.feed(next.data(), next.size(), r);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].count[0], 9);
}

TEST(counter_frame, after_resync_the_tail_of_a_line_begun_before_is_dropped_uncounted) {
    const std::string line = frame_line(4);
    // Cutting at 40 leaves the last 30 bytes of a 70-byte frame, as if listening had started in
    // the middle of a line.
    const std::string stream = line.substr(40) + frame_line(6);
    counter::frame_parser p;
    recorder r;
    p.resync();
    p.feed(stream.data(), stream.size(), r);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].count[0], 6);
    EXPECT_EQ(p.damaged(), 0u);
    // Without the resync the same tail is a damaged line.
    counter::frame_parser q;
    // The recorder is shared with p, so it now holds frame 6 twice; only q's own damaged count
    // matters from here on.
    q.feed(stream.data(), stream.size(), r);
    EXPECT_EQ(q.damaged(), 1u);
    // A whole line first after a resync is read.
    counter::frame_parser whole;
    recorder w;
    // A resync must not throw away the first line blindly: it only keeps a first line that fails
    // to parse from being counted.
    whole.resync();
    whole.feed(line.data(), line.size(), w);
    ASSERT_EQ(w.frames.size(), 1u);
    EXPECT_EQ(w.frames[0].count[0], 4);
}

TEST(counter_frame, a_banner_among_frames_is_handed_on_as_one) {
    char banner[proto::max_line + 1];
    proto::format_banner("1.0.0", 0x01020304, false, 90000, banner);
    const std::string stream = frame_line(1) + banner + frame_line(2);
    counter::frame_parser p;
    recorder r;
    p.feed(stream.data(), stream.size(), r);
    ASSERT_EQ(r.banners.size(), 1u);
    EXPECT_EQ(r.banners[0].boot_id, 0x01020304u);
    EXPECT_FALSE(r.banners[0].counts_invalid);
    EXPECT_EQ(r.frames.size(), 2u);
}

}  // namespace
