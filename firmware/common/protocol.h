// The counter adapter's line protocol, version 2: what the firmware sends and the PC reads.
// Freestanding (no library beyond <stdint.h>), so the AVR, the STM32 and the host share it.
//
// Every line is printable ASCII ending in "\r\n", with a CRC-16 after a '*':
//   banner  "#DROC <proto> <fw> <boot> <axes> <caps> <rate>*CCCC"
//   frame   "C <boot> <seq> <x> <y> <z> <ex> <ey> <ez> <flags>*CCCC"
// boot: 8 hex digits, new at every power-up or reset, in the banner and in every frame, so
// no frame is ever taken against counts of another boot. seq: 4 hex digits, +1 a frame
// (mod 2^16); counts: 8 hex digits, 32-bit two's complement; ex..ez: 8 hex digits, each
// axis's total of invalid transitions (mod 2^32); flags: 2 hex digits. caps: "E" when the
// device counts invalid transitions, "-" when it cannot. rate: decimal, the fastest edge
// rate per axis, in edges a second, that the firmware counts exactly for any mix of axes.
// CCCC: CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF) of every character before the '*',
// in upper-case hex. Both firmwares send "\r\n" before the banner at boot, so a frame cut
// by a reset does not swallow it. The PC asks for the banner again by sending the line "?".
#pragma once
#include <stdint.h>

namespace proto {

constexpr int version = 2;
constexpr int axes = 3;
constexpr long baud = 500000;
// While any count moves a frame every fast_period_us; when still a heartbeat every
// idle_period_us, so a still machine and a dead link are told apart.
constexpr uint32_t fast_period_us = 2000;    // 500 a second
constexpr uint32_t idle_period_us = 50000;   // 20 a second
// Any line longer than this is damaged (a frame is 79 characters with its "\r\n").
constexpr int max_line = 96;

// Frame flags. Bit a (0 to 2): steps may have been lost on axis a since the last frame (an
// overrun, or input above the banner's rate on that axis).
constexpr uint8_t flag_lost_x = 0x01;
constexpr uint8_t flag_lost_all = 0x07;
constexpr uint8_t flag_frames_skipped = 0x08;  // the serial line could not carry every frame
// Not yet given a meaning: a receiver takes any of them as a possible loss on every axis.
constexpr uint8_t flag_reserved = 0xF0;
constexpr uint8_t flag_lost(int axis) { return static_cast<uint8_t>(flag_lost_x << axis); }

// Byte at a time without a table, in 8-bit steps (the same result as the bit-serial form,
// several times faster on an 8-bit chip with no barrel shifter).
inline uint16_t crc16_update(uint16_t crc, uint8_t byte) {
    uint8_t x = static_cast<uint8_t>(static_cast<uint8_t>(crc >> 8) ^ byte);
    x = static_cast<uint8_t>(x ^ (x >> 4));
    const uint8_t hi = static_cast<uint8_t>(static_cast<uint8_t>(crc) ^ static_cast<uint8_t>(x << 4) ^ (x >> 3));
    const uint8_t lo = static_cast<uint8_t>(static_cast<uint8_t>(x << 5) ^ x);
    return static_cast<uint16_t>(hi << 8 | lo);
}
constexpr uint16_t crc16_init = 0xFFFF;

inline uint16_t crc16(const char* text, int length) {
    uint16_t crc = crc16_init;
    for (int i = 0; i < length; ++i) crc = crc16_update(crc, static_cast<uint8_t>(text[i]));
    return crc;
}

// Writes `value` as `digits` upper-case hex digits; returns the position after them.
inline char* put_hex(char* out, uint32_t value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    // From the last digit back, a byte at a time: no shift by a varying count, and only
    // whole-byte moves on an 8-bit chip.
    for (int i = digits; i > 0; value >>= 8) {
        const uint8_t byte = static_cast<uint8_t>(value);
        out[--i] = hex[byte & 0xF];
        if (i > 0) out[--i] = hex[byte >> 4];
    }
    return out + digits;
}

struct frame {
    uint32_t boot;
    uint16_t seq;
    int32_t count[axes];
    uint32_t invalid[axes];
    uint8_t flags;
};

// A line's end after its first `length` characters, whose checksum is `crc`: "*CCCC\r\n"
// and a NUL. Returns the number of characters before the NUL.
inline int finish_line(char* out, int length, uint16_t crc) {
    char* p = out + length;
    *p++ = '*';
    p = put_hex(p, crc, 4);
    *p++ = '\r';
    *p++ = '\n';
    *p = 0;
    return static_cast<int>(p - out);
}

// `digits` hex digits of `value` handed to `out` (a callable taking one char), first to last.
template <typename Out>
inline void emit_hex(Out& out, uint32_t value, int digits) {
    char text[8];
    put_hex(text, value, digits);
    for (int i = 0; i < digits; ++i) out(text[i]);
}

// A frame's fields, "C <boot> <seq> ... <flags>", the part its checksum covers, handed to
// `out` one character at a time. A sender may put each character on the line as it comes and
// checksum it there, and finish the line after them with finish_line.
constexpr int frame_length = 79;
constexpr int frame_body_length = frame_length - 7;
template <typename Out>
inline void emit_frame_body(const frame& f, Out& out) {
    out('C');
    out(' ');
    emit_hex(out, f.boot, 8);
    out(' ');
    emit_hex(out, f.seq, 4);
    for (int a = 0; a < axes; ++a) {
        out(' ');
        emit_hex(out, static_cast<uint32_t>(f.count[a]), 8);
    }
    for (int a = 0; a < axes; ++a) {
        out(' ');
        emit_hex(out, f.invalid[a], 8);
    }
    out(' ');
    emit_hex(out, f.flags, 2);
}

// The same fields into `out`; returns their length.
inline int format_frame_body(const frame& f, char* out) {
    char* p = out;
    auto put = [&p](char c) { *p++ = c; };
    emit_frame_body(f, put);
    return static_cast<int>(p - out);
}

// A frame's whole line with "*CCCC\r\n" into `out` (at least frame_length + 1 bytes; a NUL
// ends it). Returns the number of characters before the NUL.
inline int format_frame(const frame& f, char* out) {
    const int length = format_frame_body(f, out);
    return finish_line(out, length, crc16(out, length));
}

// `value` in decimal without leading zeros; returns the position after it. Subtracts powers
// of ten: no division, which an 8-bit chip does slowly.
inline char* put_decimal(char* out, uint32_t value) {
    static const uint32_t tens[] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                    10000u,      1000u,      100u,      10u,      1u};
    bool started = false;
    for (uint32_t ten : tens) {
        char digit = '0';
        while (value >= ten) {
            value -= ten;
            ++digit;
        }
        if (digit != '0' || started || ten == 1) {
            *out++ = digit;
            started = true;
        }
    }
    return out;
}

// What a banner says of the device. `fw` is a short version text such as "1.0.0";
// counts_invalid says whether the device counts invalid transitions; `rate` is the fastest
// edge rate per axis it counts exactly for any mix of axes.
struct banner_text {
    const char* fw;
    uint32_t boot_id;
    bool counts_invalid;
    uint32_t rate;
};

// The banner's fields, "#DROC ... <rate>", the part its checksum covers, handed to `out` one
// character at a time, as emit_frame_body does for a frame.
template <typename Out>
inline void emit_banner_body(const banner_text& b, Out& out) {
    for (const char* s = "#DROC "; *s; ++s) out(*s);
    out(static_cast<char>('0' + version));
    out(' ');
    for (int i = 0; b.fw[i] && i < 16; ++i) out(b.fw[i]);
    out(' ');
    emit_hex(out, b.boot_id, 8);
    out(' ');
    out(static_cast<char>('0' + axes));
    out(' ');
    out(b.counts_invalid ? 'E' : '-');
    out(' ');
    char digits[10];
    const char* end = put_decimal(digits, b.rate);
    for (const char* d = digits; d < end; ++d) out(*d);
}

// The banner's line into `out` (at least max_line + 1 bytes).
inline int format_banner(const char* fw, uint32_t boot_id, bool counts_invalid, uint32_t rate, char* out) {
    char* p = out;
    auto put = [&p](char c) { *p++ = c; };
    emit_banner_body(banner_text{fw, boot_id, counts_invalid, rate}, put);
    const int length = static_cast<int>(p - out);
    return finish_line(out, length, crc16(out, length));
}

}  // namespace proto
