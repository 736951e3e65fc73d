// The firmware's shared parts on the host: the decoding rule, the 32-bit extension of a
// 16-bit count, the frame schedule and the line format.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "../common/extend.h"
#include "../common/protocol.h"
#include "../common/quadrature.h"
#include "../common/schedule.h"
#include "acquire/decoder.h"

namespace {

// The PC's decoder judges a window of four states; the adapter sees one change at a time.
// Every change the PC counts in some clean window, the adapter counts the same way; a
// change of both lines the PC never counts, and the adapter calls invalid.
TEST(firmware_decoding, agrees_with_the_pc_decoder_on_every_change) {
    for (int old_state = 0; old_state < 4; ++old_state)
        for (int new_state = 0; new_state < 4; ++new_state) {
            int pc_up = 0, pc_down = 0;
            for (int h3 = 0; h3 < 4; ++h3)
                for (int h2 = 0; h2 < 4; ++h2) {
                    const int w = quadrature_windows[h3 << 6 | h2 << 4 | old_state << 2 | new_state];
                    pc_up += w > 0;
                    pc_down += w < 0;
                }
            const int8_t fw = quad::step(static_cast<uint8_t>(old_state), static_cast<uint8_t>(new_state));
            SCOPED_TRACE(testing::Message() << old_state << " -> " << new_state);
            const int lines_changed = __builtin_popcount(static_cast<unsigned>(old_state ^ new_state));
            if (lines_changed == 1) {
                EXPECT_TRUE((pc_up > 0) != (pc_down > 0));
                EXPECT_EQ(fw, pc_up > 0 ? quad::up : quad::down);
            } else {
                EXPECT_EQ(pc_up + pc_down, 0);
                EXPECT_EQ(fw, lines_changed == 0 ? quad::none : quad::invalid);
            }
        }
}

TEST(firmware_decoding, a_gray_walk_counts_one_per_change_and_axes_come_from_their_bits) {
    const uint8_t up_cycle[] = {0, 2, 3, 1, 0, 2};
    for (int i = 0; i + 1 < 6; ++i) {
        EXPECT_EQ(quad::step(up_cycle[i], up_cycle[i + 1]), quad::up);
        EXPECT_EQ(quad::step(up_cycle[i + 1], up_cycle[i]), quad::down);
    }
    // X in bits 0-1 (bit 0 its lower line), Y in 2-3, Z in 4-5; bits 6 and 7 ignored.
    EXPECT_EQ(quad::axis_state(0xC6, 0), 2);
    EXPECT_EQ(quad::axis_state(0xC6, 1), 1);
    EXPECT_EQ(quad::axis_state(0xC6, 2), 0);
    EXPECT_EQ(quad::axis_state(0x30, 2), 3);
}

TEST(firmware_extension, signed_and_forward_reads_across_the_hardware_wrap) {
    struct step_case {
        uint16_t start_hw;
        uint32_t start_total;
        uint16_t read_hw;
        int32_t signed_total;
        uint32_t forward_total;
    } cases[] = {
        {0xFFF0, 0, 0x0010, 32, 32},
        {0x0010, 0, 0xFFF0, -32, 0xFFE0},
        {0x1000, 100, 0x1000 + 0x7FFF, 100 + 32767, 100 + 32767},
        {0x1000, 100, 0x1000 + 0x8000, 100 - 32768, 100 + 32768},
        {0x0000, 0, 0xFFFF, -1, 65535},
        // The 32-bit total wraps at 2^31 like the PC expects.
        {0x0000, 0x7FFFFFF0, 0x0020, static_cast<int32_t>(0x80000010u), 0x80000010u},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start_hw << " -> " << c.read_hw);
        ext::counter16 s, f;
        ext::start(s, c.start_hw, c.start_total);
        ext::start(f, c.start_hw, c.start_total);
        EXPECT_EQ(ext::signed_read(s, c.read_hw), c.signed_total);
        EXPECT_EQ(ext::forward_read(f, c.read_hw), c.forward_total);
        EXPECT_EQ(s.last, c.read_hw);
    }
}

// A 16-bit counter moved at random, read every so often: the 32-bit total follows a
// 64-bit reference (modulo 2^32) over many wraps, and the PC's difference recovers each move.
TEST(firmware_extension, follows_a_random_walk_across_many_wraps) {
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> move(-32767, 32767);
    int64_t reference = 0;
    ext::counter16 c;
    ext::start(c, 0, 0);
    uint32_t previous = 0;
    for (int i = 0; i < 200000; ++i) {
        const int m = move(rng) + (i < 100000 ? 20000 : -20000) / 2;  // drift through 2^31
        const int clamped = m > 32767 ? 32767 : m < -32767 ? -32767 : m;
        reference += clamped;
        const uint16_t hardware = static_cast<uint16_t>(static_cast<uint64_t>(reference));
        const uint32_t total = static_cast<uint32_t>(ext::signed_read(c, hardware));
        ASSERT_EQ(total, static_cast<uint32_t>(static_cast<uint64_t>(reference))) << "read " << i;
        ASSERT_EQ(ext::difference(total, previous), clamped) << "read " << i;
        previous = total;
    }
    EXPECT_GT(reference, 0);
}

TEST(firmware_extension, difference_of_absolute_counts_across_2_to_the_31) {
    struct diff_case {
        uint32_t newer, older;
        int32_t difference;
    } cases[] = {
        {10, 3, 7},
        {3, 10, -7},
        {0x80000005u, 0x7FFFFFFBu, 10},   // up through the positive limit
        {0x7FFFFFFBu, 0x80000005u, -10},  // back down through it
        {0x00000002u, 0xFFFFFFFEu, 4},    // up through zero
    };
    for (const diff_case& c : cases) EXPECT_EQ(ext::difference(c.newer, c.older), c.difference);
}

proto::frame frame_at(int32_t x) {
    proto::frame f = {};
    f.count[0] = x;
    return f;
}

TEST(firmware_schedule, fast_while_moving_heartbeat_while_still) {
    sched::clock c = {0, 0, false};
    EXPECT_TRUE(sched::due(c, 123, false)) << "the first frame at once";
    EXPECT_EQ(sched::sent(c, 1000, false), 0);
    // Still: only after 50 ms.
    EXPECT_FALSE(sched::due(c, 1000 + 49999, false));
    EXPECT_TRUE(sched::due(c, 1000 + 50000, false));
    // Moving: after 2 ms.
    EXPECT_FALSE(sched::due(c, 1000 + 1999, true));
    EXPECT_TRUE(sched::due(c, 1000 + 2000, true));
    // What moving means: any count or invalid total changed.
    proto::frame a = frame_at(5), b = frame_at(5);
    EXPECT_FALSE(sched::moved(a, b));
    b.invalid[2] = 1;
    EXPECT_TRUE(sched::moved(a, b));
    b = frame_at(5);
    b.count[1] = -1;
    EXPECT_TRUE(sched::moved(a, b));
}

// A frame that went out a whole period after it fell due is flagged; one that went out
// late only because nothing moved (the sender kept finding nothing due) is not.
TEST(firmware_schedule, a_missed_period_is_flagged_and_a_start_from_still_is_not) {
    struct send_case {
        const char* what;
        uint32_t checked_us;  // the sender's last "nothing due", after the last frame
        bool moving;
        uint32_t since_us;
        uint8_t flags;
    } cases[] = {
        {"on time", 1990, true, 2000, 0},
        {"late by less than a period", 0, true, 3999, 0},
        {"a moving period missed", 0, true, 4000, proto::flag_frames_skipped},
        {"moving after still, found at once", 29990, true, 30000, 0},
        {"moving after still, then a period busy", 29990, true, 29990 + 2000 + 2000, proto::flag_frames_skipped},
        {"heartbeat late by less than a period", 0, false, 99999, 0},
        {"a heartbeat period missed", 0, false, 100000, proto::flag_frames_skipped},
        {"heartbeat after a free loop", 49990, false, 50000, 0},
    };
    for (const send_case& k : cases) {
        SCOPED_TRACE(k.what);
        // Times near the 2^32 wrap of the microsecond clock.
        const uint32_t t0 = 0xFFFFF000u;
        sched::clock c = {t0, t0, false};
        sched::sent(c, t0, false);
        if (k.checked_us) {
            EXPECT_FALSE(sched::due(c, t0 + k.checked_us, false));
        }
        EXPECT_EQ(sched::sent(c, t0 + k.since_us, k.moving), k.flags);
        EXPECT_EQ(c.last_us, t0 + k.since_us);
    }
}

// A move above the stated rate is flagged on its own axis: the rate times the time between
// the frames plus the clock's tick, and an edge at either end, is the most an axis may move.
TEST(firmware_schedule, a_move_above_the_stated_rate_flags_its_axis) {
    struct rate_case {
        const char* what;
        int32_t before, now;
        uint32_t us;
        bool lost;
    } cases[] = {
        {"still", 5, 5, 2000, false},
        {"at the rate: 200 edges a ms over 2.004 ms, and 2", 0, 402, 2000, false},
        {"one more", 0, 403, 2000, true},
        {"backwards, at the rate", 1000, 1000 - 402, 2000, false},
        {"backwards, one more", 1000, 1000 - 403, 2000, true},
        {"across 2^31", 0x7FFFFFF0, static_cast<int32_t>(0x80000100u), 2000, false},
        {"a heartbeat's 50 ms", 0, 10002, 50000, false},
        {"a jump of 2^31 - 1", 0, 0x7FFFFFFF, 2000, true},
        {"4 M edges, whatever the time", 0, 4000000, 0xFFFFFFF0u, true},
        {"a long time: the bound saturates", 0, 3999999, 0xFFFFFFF0u, false},
    };
    for (const rate_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int axis = 0; axis < proto::axes; ++axis) {
            proto::frame before = {}, now = {};
            before.count[axis] = c.before;
            now.count[axis] = c.now;
            EXPECT_EQ((sched::above_rate<200000, 4>(now, before, c.us)), c.lost ? proto::flag_lost(axis) : 0);
        }
    }
    // A coarser clock widens the bound by its tick: 5400 edges a ms, a tick of 1 ms.
    proto::frame before = {}, now = {};
    now.count[1] = 5400 * 3 + 2;
    EXPECT_EQ((sched::above_rate<5400000, 1000>(now, before, 2000)), 0);
    now.count[1] += 1;
    EXPECT_EQ((sched::above_rate<5400000, 1000>(now, before, 2000)), proto::flag_lost(1));
}

// The byte-wise checksum against the bit-serial definition (poly 0x1021, no reflection),
// for every byte from every register value.
TEST(firmware_protocol, bytewise_checksum_is_the_bit_serial_one) {
    for (uint32_t crc = 0; crc < 0x10000; ++crc)
        for (uint32_t byte = 0; byte < 0x100; ++byte) {
            uint16_t serial = static_cast<uint16_t>(crc ^ byte << 8);
            for (int i = 0; i < 8; ++i)
                serial = static_cast<uint16_t>(serial & 0x8000 ? serial << 1 ^ 0x1021 : serial << 1);
            ASSERT_EQ(proto::crc16_update(static_cast<uint16_t>(crc), static_cast<uint8_t>(byte)), serial)
                << std::hex << crc << " " << byte;
        }
}

TEST(firmware_protocol, checksum_and_lines_of_known_fields) {
    EXPECT_EQ(proto::crc16("123456789", 9), 0x29B1) << "the CRC-16/CCITT-FALSE check value";
    proto::frame f = {0x5A3C0F12, 0x2A, {0x10, -16, 0}, {0, 0, 1}, 0};
    char line[proto::max_line + 1];
    ASSERT_EQ(proto::format_frame(f, line), proto::frame_length);
    EXPECT_STREQ(line, "C 5A3C0F12 002A 00000010 FFFFFFF0 00000000 00000000 00000000 00000001 00*C9C5\r\n");
    f = {0xFFFFFFFFu, 0xFFFF, {INT32_MIN, INT32_MAX, -1}, {0xFFFFFFFFu, 7, 0}, 0xFF};
    proto::format_frame(f, line);
    EXPECT_STREQ(line, "C FFFFFFFF FFFF 80000000 7FFFFFFF FFFFFFFF FFFFFFFF 00000007 00000000 FF*EB36\r\n");
    EXPECT_EQ(proto::format_banner("1.0.0", 0x5A3C0F12, true, 150000, line), 40);
    EXPECT_STREQ(line, "#DROC 2 1.0.0 5A3C0F12 3 E 150000*80A4\r\n");
    // The rate's decimal digits: a single 0, no leading zeros, the largest 32-bit value.
    const struct {
        uint32_t rate;
        const char* text;
    } rates[] = {{0, " 0*"}, {7, " 7*"}, {10, " 10*"}, {1000000000u, " 1000000000*"}, {0xFFFFFFFFu, " 4294967295*"}};
    for (const auto& r : rates) {
        proto::format_banner("1", 1, false, r.rate, line);
        EXPECT_NE(std::strstr(line, r.text), nullptr) << line;
    }
}

}  // namespace
