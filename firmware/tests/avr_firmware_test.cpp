// The AVR image itself, run in simavr: encoders on its six lines, its UART read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "avr_rig.h"

#ifndef DRO_AVR_ELF
#error "DRO_AVR_ELF: the AVR image to run"
#endif

namespace {

constexpr uint64_t ms = rig_hz / 1000;

// "#DROC 2 1.0.0 5A3C0F12 3 E 200000*CCCC": the fields, with the checksum checked.
struct banner {
    std::string text;
    unsigned boot = 0;
    unsigned rate = 0;
    bool ok = false;
};
banner parse_banner(const std::string& line) {
    banner b{line};
    char fw[17] = {};
    unsigned proto_version = 0, axes = 0, crc = 0;
    char caps = 0;
    const size_t star = line.rfind('*');
    if (star == std::string::npos) return b;
    if (std::sscanf(line.c_str(), "#DROC %u %16s %8X %u %c %u*%4X", &proto_version, fw, &b.boot, &axes, &caps, &b.rate,
                    &crc) != 7)
        return b;
    b.ok = proto_version == 2 && std::string(fw) == "1.0.0" && axes == 3 && caps == 'E' && b.rate > 0 &&
           crc == proto::crc16(line.data(), static_cast<int>(star));
    return b;
}

// The rate the firmware's banner states: every mix of axes is exact up to it.
double stated_rate() {
    avr_rig rig;
    std::string error;
    if (!rig_start(rig, DRO_AVR_ELF, error) || !rig_run_until(rig, 5 * ms) || rig.received.size() < 2) {
        ADD_FAILURE() << "no banner: " << error;
        rig_stop(rig);
        return 0;
    }
    const banner b = parse_banner(rig.received[1].text);
    rig_stop(rig);
    EXPECT_TRUE(b.ok) << b.text;
    return b.rate;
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

struct avr_firmware : ::testing::Test {
    avr_rig rig;
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(rig_start(rig, DRO_AVR_ELF, error)) << error;
    }
    void TearDown() override { rig_stop(rig); }

    // The frames received, all of which must be good.
    std::vector<proto::frame> good_frames(std::vector<uint64_t>* sent = nullptr) {
        int bad = 0;
        std::vector<proto::frame> frames = rig_frames(rig, &bad, sent);
        EXPECT_EQ(bad, 0) << "lines that are neither a banner nor a good frame";
        return frames;
    }
};

TEST_F(avr_firmware, a_line_end_then_the_banner_at_start_again_on_request_and_a_new_boot_id_after_a_reset) {
    ASSERT_TRUE(rig_run_until(rig, 20 * ms));
    ASSERT_GE(rig.received.size(), 2u);
    EXPECT_EQ(rig.received[0].text, "") << "a line end before the banner";
    const banner first = parse_banner(rig.received[1].text);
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

// A reset while a frame is half on the line: the cut frame ends at the line end the new
// boot sends first, so the banner after it arrives whole and the PC learns of the new boot.
TEST_F(avr_firmware, a_reset_mid_frame_ends_the_cut_line_before_the_banner) {
    ASSERT_TRUE(rig_run_until(rig, 60 * ms));
    while (!(rig.partial.size() >= 30 && rig.partial[0] == 'C')) ASSERT_TRUE(rig_run_until(rig, rig_cycle(rig) + 16));
    const std::string cut = rig.partial;
    const size_t before = rig.received.size();
    rig_reset(rig);
    ASSERT_TRUE(rig_run_until(rig, rig_cycle(rig) + 20 * ms));

    ASSERT_GE(rig.received.size(), before + 3);
    EXPECT_EQ(rig.received[before].text, cut) << "the cut frame is a line of its own";
    proto::frame f;
    EXPECT_FALSE(rig_parse_frame(rig.received[before].text, f));
    const banner b = parse_banner(rig.received[before + 1].text);
    EXPECT_TRUE(b.ok) << rig.received[before + 1].text;
    EXPECT_TRUE(rig_parse_frame(rig.received[before + 2].text, f)) << rig.received[before + 2].text;
    EXPECT_EQ(f.seq, 0);
    EXPECT_EQ(f.boot, b.boot) << "the frames name the new boot";
}

TEST_F(avr_firmware, a_still_machine_gets_a_heartbeat_every_50_ms) {
    ASSERT_TRUE(rig_run_until(rig, 520 * ms));
    std::vector<uint64_t> sent;
    const std::vector<proto::frame> frames = good_frames(&sent);
    // The first frame goes out at once, then one each 50 ms: 11 in 520 ms.
    ASSERT_EQ(frames.size(), 11u);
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

    std::vector<uint64_t> sent;
    const std::vector<proto::frame> frames = good_frames(&sent);
    ASSERT_GT(frames.size(), 90u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].seq, static_cast<uint16_t>(i));
        // A loss is flagged only on an axis whose invalid total rose (here the glitches,
        // which may fall near another axis's edge); nothing else is flagged.
        EXPECT_EQ(frames[i].flags & ~proto::flag_lost_all, 0) << "frame " << i;
        for (int a = 0; i > 0 && a < proto::axes; ++a)
            if (rig_lost_axes(frames[i]) >> a & 1) {
                EXPECT_NE(frames[i].invalid[a], frames[i - 1].invalid[a]) << "frame " << i << " axis " << a;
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
// both lines: an invalid transition, and the frame says that steps of that axis may be
// lost. Slower than the handler, the same two edges count.
TEST_F(avr_firmware, edges_faster_than_the_handler_read_as_invalid_and_flag_a_loss_on_their_axis) {
    struct pair_case {
        uint64_t apart;  // cycles between the two edges
        int32_t count;
        uint32_t invalid;
        bool lost;
    } cases[] = {{4, 0, 1, true}, {12, 2, 0, false}, {200, 2, 0, false}};
    int32_t count = 0;
    uint32_t invalid = 0;
    uint64_t at = 10 * ms;
    for (const pair_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.apart << " cycles apart");
        const size_t before = rig_frames(rig).size();
        ASSERT_TRUE(rig_play(rig, {{at, 2, +1}, {at + c.apart, 2, +1}}, at + 20 * ms));
        count += c.count;
        invalid += c.invalid;
        const std::vector<proto::frame> frames = good_frames();
        ASSERT_GT(frames.size(), before);
        uint8_t lost = 0;
        for (size_t i = before; i < frames.size(); ++i) lost |= rig_lost_axes(frames[i]);
        EXPECT_EQ((lost & 4) != 0, c.lost) << "Z flagged";
        EXPECT_EQ(frames.back().count[2], count);
        EXPECT_EQ(frames.back().invalid[2], invalid);
        at += 30 * ms;
    }
}

// One run of a mix of axes at one rate: the rig kept for its record of the motion.
struct mix_run {
    avr_rig rig;
    uint64_t start = 10 * ms, stop = 0;
    std::vector<proto::frame> frames;
    std::vector<uint64_t> sent;
    int bad = 0;

    mix_run(const rig_mix& mix, double rate, uint64_t length) {
        std::string error;
        if (!rig_start(rig, DRO_AVR_ELF, error)) {
            ADD_FAILURE() << error;
            return;
        }
        const std::vector<rig_event> events = rig_mix_motion(mix, rate, start, length);
        stop = events.empty() ? start : events.back().cycle;
        EXPECT_TRUE(rig_play(rig, events, stop + 20 * ms));
        frames = rig_frames(rig, &bad, &sent);
    }
    ~mix_run() { rig_stop(rig); }

    // The longest time between two frames while the axes moved.
    uint64_t longest_gap() const {
        uint64_t longest = 0, previous = start;
        for (uint64_t s : sent)
            if (s > start && s <= stop + 2 * ms) {
                longest = std::max(longest, s - previous);
                previous = s;
            }
        return std::max(longest, stop - std::min(stop, previous));
    }
};

const rig_mix every_mix[] = {
    {"X alone", 1, false, 0},
    {"X alone, 40% phase error", 1, false, 0.4},
    {"X and Y in phase", 2, false, 0},
    {"X and Y staggered, 40% phase error", 2, true, 0.4},
    {"three staggered", 3, true, 0},
    {"three staggered, 40% phase error", 3, true, 0.4},
    {"three in phase", 3, false, 0},
    {"three in phase, 40% phase error", 3, false, 0.4},
};

// A frame at least every 25 ms, however fast the axes: the PC takes 200 ms of silence for
// an unplugged board.
constexpr uint64_t longest_frame_gap = 25 * ms;

// Up to the stated rate every mix is exact: each frame shows each axis as it was at one
// moment, nothing is flagged lost, and the last frame is the motion's end.
TEST(avr_firmware_rates, every_mix_of_axes_at_the_stated_rate_is_exact_and_unflagged) {
    const double rate = stated_rate();
    ASSERT_GE(rate, 150000);
    for (const rig_mix& mix : every_mix) {
        SCOPED_TRACE(mix.name);
        mix_run run(mix, rate, 20 * ms);
        ASSERT_GT(run.frames.size(), 3u);
        EXPECT_EQ(run.bad, 0);
        for (size_t i = 0; i < run.frames.size(); ++i) {
            const proto::frame& f = run.frames[i];
            EXPECT_EQ(rig_lost_axes(f), 0) << "frame " << i;
            for (int a = 0; a < proto::axes; ++a)
                // Each axis on its own: when edges come faster than the main loop can read
                // all three in one piece, each is still exact by itself.
                EXPECT_TRUE(rig_axis_at_a_moment(run.rig, f, a, run.sent[i])) << "frame " << i << " axis " << a;
        }
        const rig_truth& end = run.rig.truth.back();
        for (int a = 0; a < proto::axes; ++a) {
            EXPECT_EQ(run.frames.back().count[a], end.count[a]) << "axis " << a;
            EXPECT_EQ(run.frames.back().invalid[a], 0u) << "axis " << a;
        }
        EXPECT_LE(run.longest_gap(), longest_frame_gap);
    }
}

// Above the stated rate, to 1 M edges a second and beyond: every frame that covers only the
// motion flags each moving axis, so no count that went wrong goes unmarked, and frames keep
// going out. At 1.8 M an axis makes about four edges between two reads of the lines and
// seems to stand still. (The benchmark sweeps the whole range finely.)
TEST(avr_firmware_rates, above_the_stated_rate_every_frame_flags_the_moving_axes_and_frames_keep_going_out) {
    const double rate = stated_rate();
    ASSERT_GT(rate, 0);
    for (const double times : {1.25, 2.0, 3.5, 5.0, 9.0}) {
        for (const rig_mix& mix : every_mix) {
            SCOPED_TRACE(testing::Message() << mix.name << " at " << times * rate << " edges/s");
            mix_run run(mix, times * rate, 50 * ms);
            EXPECT_EQ(run.bad, 0);
            const uint8_t moving = static_cast<uint8_t>((1u << mix.axes) - 1);
            uint8_t ever_lost = 0;
            int covered = 0;
            for (size_t i = 1; i < run.frames.size(); ++i) {
                ever_lost |= rig_lost_axes(run.frames[i]);
                if (run.sent[i - 1] <= run.start || run.sent[i] >= run.stop) continue;
                ++covered;
                EXPECT_EQ(rig_lost_axes(run.frames[i]) & moving, moving) << "frame " << i;
            }
            EXPECT_GE(covered, 1);
            const rig_truth& end = run.rig.truth.back();
            for (int a = 0; a < proto::axes; ++a) {
                const bool exact = run.frames.back().count[a] == end.count[a] && run.frames.back().invalid[a] == 0;
                EXPECT_TRUE(exact || (ever_lost >> a & 1)) << "axis " << a << " ends wrong without a mark";
            }
            EXPECT_LE(run.longest_gap(), longest_frame_gap);
        }
    }
}

}  // namespace
