// The counter adapter's line protocol, version 1: what the firmware sends and the PC reads.
// Freestanding (no library beyond <stdint.h>), so the AVR, the STM32 and the host share it.
//
// Every line is printable ASCII ending in "\r\n", with a CRC-16 after a '*':
//   banner  "#DROC <proto> <fw> <boot> <axes> <caps>*CCCC"
//           e.g. "#DROC 1 1.0.0 5A3C0F12 3 E*6170"
//   frame   "C <seq> <x> <y> <z> <ex> <ey> <ez> <flags>*CCCC"
//           e.g. "C 002A 00000010 FFFFFFF0 00000000 00000000 00000000 00000001 00*2B67"
// seq: 4 hex digits, +1 a frame (mod 2^16); counts: 8 hex digits, 32-bit two's complement;
// ex..ez: 8 hex digits, each axis's total of invalid transitions (mod 2^32); flags: 2 hex
// digits. boot: 8 hex digits, new at every power-up or reset. caps: "E" when the device counts
// invalid transitions, "-" when it cannot. CCCC: CRC-16/CCITT-FALSE (poly 0x1021, init
// 0xFFFF) of every character before the '*', in upper-case hex.
// The PC asks for the banner again by sending the line "?".
#pragma once
#include <stdint.h>

namespace proto {

constexpr int version = 1;
constexpr int axes = 3;
constexpr long baud = 500000;
// While any count moves a frame every fast_period_us; when still a heartbeat every
// idle_period_us, so a still machine and a dead link are told apart.
constexpr uint32_t fast_period_us = 2000;    // 500 a second
constexpr uint32_t idle_period_us = 50000;   // 20 a second
// Any line longer than this is damaged (a frame is 70 characters with its "\r\n").
constexpr int max_line = 96;

// Frame flags.
constexpr uint8_t flag_overrun = 0x01;       // an input change may have been missed
constexpr uint8_t flag_frames_skipped = 0x02;  // the serial line could not carry every frame

inline uint16_t crc16_update(uint16_t crc, uint8_t byte) {
    crc ^= static_cast<uint16_t>(byte) << 8;
    for (int i = 0; i < 8; ++i)
        crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    return crc;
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
    for (int i = digits - 1; i >= 0; --i) out[digits - 1 - i] = hex[(value >> (4 * i)) & 0xF];
    return out + digits;
}

struct frame {
    uint16_t seq;
    int32_t count[axes];
    uint32_t invalid[axes];
    uint8_t flags;
};

// A frame's whole line with "*CCCC\r\n" into `out` (at least frame_length + 1 bytes; a NUL
// ends it). Returns the number of characters before the NUL.
constexpr int frame_length = 70;
inline int format_frame(const frame& f, char* out) {
    char* p = out;
    *p++ = 'C';
    *p++ = ' ';
    p = put_hex(p, f.seq, 4);
    for (int a = 0; a < axes; ++a) {
        *p++ = ' ';
        p = put_hex(p, static_cast<uint32_t>(f.count[a]), 8);
    }
    for (int a = 0; a < axes; ++a) {
        *p++ = ' ';
        p = put_hex(p, f.invalid[a], 8);
    }
    *p++ = ' ';
    p = put_hex(p, f.flags, 2);
    const uint16_t crc = crc16(out, static_cast<int>(p - out));
    *p++ = '*';
    p = put_hex(p, crc, 4);
    *p++ = '\r';
    *p++ = '\n';
    *p = 0;
    return static_cast<int>(p - out);
}

// The banner's line into `out` (at least max_line + 1 bytes). `fw` is a short version text
// such as "1.0.0"; counts_invalid says whether the device counts invalid transitions.
inline int format_banner(const char* fw, uint32_t boot_id, bool counts_invalid, char* out) {
    char* p = out;
    const char head[] = "#DROC ";
    for (const char* s = head; *s; ++s) *p++ = *s;
    *p++ = static_cast<char>('0' + version);
    *p++ = ' ';
    for (int i = 0; fw[i] && i < 16; ++i) *p++ = fw[i];
    *p++ = ' ';
    p = put_hex(p, boot_id, 8);
    *p++ = ' ';
    *p++ = static_cast<char>('0' + axes);
    *p++ = ' ';
    *p++ = counts_invalid ? 'E' : '-';
    const uint16_t crc = crc16(out, static_cast<int>(p - out));
    *p++ = '*';
    p = put_hex(p, crc, 4);
    *p++ = '\r';
    *p++ = '\n';
    *p = 0;
    return static_cast<int>(p - out);
}

}  // namespace proto
