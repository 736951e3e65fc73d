// The AVR image itself, run in simavr: encoders on its six lines, its UART read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "avr_rig.h"

#ifndef DRO_AVR_ELF
#error "DRO_AVR_ELF: the AVR image to run"
#endif

namespace {

constexpr uint64_t ms = rig_hz / 1000;

struct avr_firmware : ::testing::Test {
    avr_rig rig;
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(rig_start(rig, DRO_AVR_ELF, error)) << error;
    }
    void TearDown() override { rig_stop(rig); }

    // The lines from `first` on that are frames, all of which must be good.
    std::vector<proto::frame> good_frames() {
        int bad = 0;
        std::vector<proto::frame> frames = rig_frames(rig, &bad);
        EXPECT_EQ(bad, 0) << "lines that are neither a banner nor a good frame";
        return frames;
    }
};

// "#DROC 2 1.0.0 5A3C0F12 3 E 150000*80A4": the fields, with the checksum checked.
struct banner {
    std::string text;
    unsigned boot = 0;
    bool ok = false;
};
banner parse_banner(const std::string& line) {
    banner b{line};
    char fw[17] = {};
    unsigned proto_version = 0, axes = 0, crc = 0, rate = 0;
    char caps = 0;
    const size_t star = line.rfind('*');
    if (star == std::string::npos) return b;
    if (std::sscanf(line.c_str(), "#DROC %u %16s %8X %u %c %u*%4X", &proto_version, fw, &b.boot, &axes, &caps, &rate, &crc) != 7)
        return b;
    b.ok = proto_version == 2 && std::string(fw) == "1.0.0" && axes == 3 && caps == 'E' && rate > 0 &&
           crc == proto::crc16(line.data(), static_cast<int>(star));
    return b;
}

std::vector<std::string> banners(const avr_rig& rig) {
    std::vector<std::string> out;
    for (const rig_line& l : rig.received)
        if (!l.text.empty() && l.text[0] == '#') out.push_back(l.text);
    return out;
}

// The frame's counts and totals are those of one moment of the motion shortly before it
// went out: the main loop took them in one piece.
::testing::AssertionResult matches_a_moment(const avr_rig& rig, const proto::frame& f, uint64_t sent_cycle) {
    const uint64_t earliest = sent_cycle > 2 * ms ? sent_cycle - 2 * ms : 0;
    for (size_t i = 0; i < rig.truth.size(); ++i) {
        const rig_truth& t = rig.truth[i];
        if (t.cycle > sent_cycle) break;
        if (i + 1 < rig.truth.size() && rig.truth[i + 1].cycle < earliest) continue;
        bool same = true;
        for (int a = 0; a < proto::axes; ++a)
            same = same && t.count[a] == f.count[a] && t.invalid[a] == f.invalid[a];
        if (same) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "frame " << f.seq << " (" << f.count[0] << ", " << f.count[1] << ", "
                                         << f.count[2] << ") matches no moment of the motion before it";
}

// Some axis changed in the millisecond before `cycle`.
bool moving_at(const avr_rig& rig, uint64_t cycle) {
    for (const rig_truth& t : rig.truth)
        if (t.cycle + ms > cycle && t.cycle <= cycle) return true;
    return false;
}

TEST_F(avr_firmware, banner_at_start_again_on_request_and_a_new_boot_id_after_a_reset) {
    ASSERT_TRUE(rig_run_until(rig, 20 * ms));
    ASSERT_FALSE(rig.received.empty());
    const banner first = parse_banner(rig.received[0].text);
    EXPECT_TRUE(first.ok) << first.text;

    rig_send_byte(rig, '?');
    ASSERT_TRUE(rig_run_until(rig, 40 * ms));
    std::vector<std::string> seen = banners(rig);
    ASSERT_EQ(seen.size(), 2u);
    const banner again = parse_banner(seen[1]);
    EXPECT_TRUE(again.ok) << again.text;
    EXPECT_EQ(again.boot, first.boot) << "the same boot: the same id";

    for (int boot = 0; boot < 2; ++boot) {
        rig_reset(rig);
        ASSERT_TRUE(rig_run_until(rig, rig_cycle(rig) + 20 * ms));
    }
    seen = banners(rig);
    ASSERT_EQ(seen.size(), 4u);
    const banner second = parse_banner(seen[2]), third = parse_banner(seen[3]);
    EXPECT_TRUE(second.ok && third.ok) << second.text << " / " << third.text;
    EXPECT_NE(second.boot, first.boot);
    EXPECT_NE(third.boot, second.boot);
    EXPECT_NE(third.boot, first.boot);
}

TEST_F(avr_firmware, a_still_machine_gets_a_heartbeat_every_50_ms) {
    ASSERT_TRUE(rig_run_until(rig, 520 * ms));
    const std::vector<proto::frame> frames = good_frames();
    // The first frame goes out at once, then one each 50 ms: 11 in 520 ms.
    ASSERT_EQ(frames.size(), 11u);
    std::vector<uint64_t> sent;
    for (const rig_line& l : rig.received)
        if (l.text[0] == 'C') sent.push_back(l.first_byte_cycle);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].seq, i);
        EXPECT_EQ(frames[i].flags, 0);
        for (int a = 0; a < proto::axes; ++a) EXPECT_EQ(frames[i].count[a], 0);
        // Give or take the formatting time, which varies a little with the line.
        if (i > 0) {
            EXPECT_GE(sent[i] - sent[i - 1], 50 * ms - ms / 10);
            EXPECT_LE(sent[i] - sent[i - 1], 50 * ms + ms / 10);
        }
    }
}

// Three axes at their own rates, staggered, with reversals and deliberate invalid
// transitions: every frame is one moment of the motion, the last one is exact.
TEST_F(avr_firmware, staggered_axes_with_reversals_and_invalid_transitions_are_counted_exactly) {
    const uint64_t start = 10 * ms;
    const axis_motion out[proto::axes] = {{40000, 0, 6000, +1}, {25000, 211, 3500, -1}, {10000, 437, 1500, +1}};
    const axis_motion back[proto::axes] = {{20000, 0, 1234, -1}, {30000, 101, 4321, +1}, {15000, 53, 999, -1}};
    std::vector<rig_event> events = rig_motion(start, out);
    events = rig_merge(events, rig_motion(start + 160 * ms, back));
    // Both lines of an axis at once, between its own steps: Y and Z a few times, X once.
    std::vector<rig_event> glitches;
    for (int k = 0; k < 5; ++k) glitches.push_back({start + 20 * ms + k * 17 * ms + 50, 1, 0});
    for (int k = 0; k < 3; ++k) glitches.push_back({start + 30 * ms + k * 31 * ms + 1000, 2, 0});
    glitches.push_back({start + 200 * ms + 400, 0, 0});  // halfway between two X steps
    events = rig_merge(events, glitches);
    ASSERT_TRUE(rig_play(rig, events, start + 400 * ms));

    const rig_truth& end = rig.truth.back();
    EXPECT_EQ(end.count[0], 6000 - 1234);
    EXPECT_EQ(end.count[1], -3500 + 4321);
    EXPECT_EQ(end.count[2], 1500 - 999);
    EXPECT_EQ(end.invalid[0], 1u);
    EXPECT_EQ(end.invalid[1], 5u);
    EXPECT_EQ(end.invalid[2], 3u);

    const std::vector<proto::frame> frames = good_frames();
    ASSERT_GT(frames.size(), 90u);
    std::vector<uint64_t> sent;
    for (const rig_line& l : rig.received)
        if (l.text[0] == 'C') sent.push_back(l.first_byte_cycle);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].seq, static_cast<uint16_t>(i));
        // The overrun flag only ever comes with an invalid transition (here the glitches,
        // which may fall near another axis's edge); nothing else is flagged.
        EXPECT_EQ(frames[i].flags & ~proto::flag_lost_all, 0) << "frame " << i;
        if (i > 0 && (frames[i].flags & proto::flag_lost_all)) {
            bool invalid_rose = false;
            for (int a = 0; a < proto::axes; ++a) invalid_rose = invalid_rose || frames[i].invalid[a] != frames[i - 1].invalid[a];
            EXPECT_TRUE(invalid_rose) << "frame " << i;
        }
        EXPECT_TRUE(matches_a_moment(rig, frames[i], sent[i]));
        // While the axes move, a frame every 2 ms (and not more often).
        if (i > 0 && moving_at(rig, sent[i - 1]) && moving_at(rig, sent[i - 1] + 2 * ms)) {
            EXPECT_GE(sent[i] - sent[i - 1], 2 * ms - ms / 10) << "frame " << i;
            EXPECT_LE(sent[i] - sent[i - 1], 2 * ms + ms / 4) << "frame " << i;
        }
    }
    const proto::frame& last = frames.back();
    for (int a = 0; a < proto::axes; ++a) {
        EXPECT_EQ(last.count[a], end.count[a]) << "axis " << a;
        EXPECT_EQ(last.invalid[a], end.invalid[a]) << "axis " << a;
    }
}

// Two edges of one axis closer together than the handler's run are seen as one change of
// both lines: an invalid transition, and the frame says an input change may be lost.
TEST_F(avr_firmware, edges_faster_than_the_handler_read_as_invalid_and_raise_the_overrun_flag) {
    const uint64_t at = 10 * ms;
    const std::vector<rig_event> pair = {{at, 2, +1}, {at + 12, 2, +1}};
    ASSERT_TRUE(rig_play(rig, pair, at + 20 * ms));
    const std::vector<proto::frame> frames = good_frames();
    ASSERT_FALSE(frames.empty());
    uint8_t flags = 0;
    for (const proto::frame& f : frames) flags |= f.flags;
    EXPECT_EQ(flags, proto::flag_lost(2));
    EXPECT_EQ(frames.back().count[2], 0);
    EXPECT_EQ(frames.back().invalid[2], 1u);
    // Slower than the handler, the same two edges count.
    const std::vector<rig_event> slow = {{at + 30 * ms, 2, +1}, {at + 30 * ms + 400, 2, +1}};
    ASSERT_TRUE(rig_play(rig, slow, at + 50 * ms));
    EXPECT_EQ(good_frames().back().count[2], 2);
}

}  // namespace
