#include "platform/counter/frame_parser.h"

namespace counter {
namespace {

// Reads exactly `digits` upper-case hex digits.
bool hex_field(const char* p, int digits, std::uint32_t& out) {
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = p[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    out = v;
    return true;
}

// The "*CCCC" at the end of a line: the body's length when it matches, -1 otherwise.
int checked_body(const char* text, int length) {
    if (length < 5 || text[length - 5] != '*') return -1;
    std::uint32_t crc;
    if (!hex_field(text + length - 4, 4, crc)) return -1;
    const int body = length - 5;
    return proto::crc16(text, body) == crc ? body : -1;
}

}  // namespace

bool parse_frame(const char* text, int length, proto::frame& out) {
    // "C BBBBBBBB SSSS" then six 8-digit fields and "FF", each after one space.
    constexpr int body_length = proto::frame_body_length;
    if (checked_body(text, length) != body_length) return false;
    if (text[0] != 'C' || text[1] != ' ') return false;
    const char* p = text + 2;
    std::uint32_t v;
    proto::frame f{};
    if (!hex_field(p, 8, f.boot)) return false;
    p += 8;
    if (*p++ != ' ' || !hex_field(p, 4, v)) return false;
    f.seq = static_cast<std::uint16_t>(v);
    p += 4;
    for (int field = 0; field < 2 * proto::axes; ++field) {
        if (*p++ != ' ' || !hex_field(p, 8, v)) return false;
        p += 8;
        if (field < proto::axes) f.count[field] = static_cast<std::int32_t>(v);
        else f.invalid[field - proto::axes] = v;
    }
    if (*p++ != ' ' || !hex_field(p, 2, v)) return false;
    f.flags = static_cast<std::uint8_t>(v);
    out = f;
    return true;
}

bool parse_banner(const char* text, int length, banner_fields& out) {
    const int body = checked_body(text, length);
    static const char head[] = "#DROC ";
    constexpr int head_length = sizeof head - 1;
    if (body < head_length) return false;
    for (int i = 0; i < head_length; ++i)
        if (text[i] != head[i]) return false;
    banner_fields b{};
    int p = head_length;
    // The protocol version: 1 to 4 decimal digits.
    int digits = 0;
    while (p < body && text[p] >= '0' && text[p] <= '9' && digits < 4) {
        b.protocol = b.protocol * 10 + (text[p] - '0');
        ++p;
        ++digits;
    }
    // No leading zero: the version as the firmware writes it.
    if (digits == 0 || (digits > 1 && text[head_length] == '0') || p >= body || text[p++] != ' ') return false;
    // Another version's fields are its own: what it is matters, not what follows.
    if (b.protocol != proto::version) {
        out = b;
        return true;
    }
    // The firmware version: 1 to 16 printable characters without a space.
    int fw = 0;
    while (p < body && text[p] > ' ' && text[p] < 127 && text[p] != '*') {
        if (fw == 16) return false;
        b.firmware[fw++] = text[p++];
    }
    b.firmware[fw] = 0;
    if (fw == 0 || p >= body || text[p++] != ' ') return false;
    // Then exactly "BBBBBBBB N C " and the rate.
    if (body - p < 8 + 1 + 1 + 1 + 1 + 1 + 1) return false;
    std::uint32_t boot;
    if (!hex_field(text + p, 8, boot)) return false;
    b.boot_id = boot;
    p += 8;
    if (text[p++] != ' ') return false;
    if (text[p] < '0' || text[p] > '9') return false;
    b.axes = text[p++] - '0';
    if (text[p++] != ' ') return false;
    if (text[p] == 'E') b.counts_invalid = true;
    else if (text[p] == '-') b.counts_invalid = false;
    else return false;
    ++p;
    if (text[p++] != ' ') return false;
    // The rate: 1 to 10 decimal digits, no leading zero, below 2^32.
    const int rate_start = p;
    std::uint64_t rate = 0;
    while (p < body && text[p] >= '0' && text[p] <= '9' && p - rate_start < 10) rate = rate * 10 + static_cast<std::uint64_t>(text[p++] - '0');
    if (p != body || p == rate_start || (p - rate_start > 1 && text[rate_start] == '0') || rate > 0xFFFFFFFFu) return false;
    b.rate = static_cast<std::uint32_t>(rate);
    out = b;
    return true;
}

void frame_parser::resync() {
    length_ = 0;
    overlong_ = false;
    syncing_ = true;
}

void frame_parser::end_line(line_sink& sink) {
    // The first line after a resync may be the tail of one begun before: if it is no
    // good line it goes uncounted.
    const bool syncing = syncing_;
    syncing_ = false;
    if (overlong_) {
        overlong_ = false;
        length_ = 0;
        if (!syncing) ++damaged_;
        return;
    }
    int n = length_;
    length_ = 0;
    if (n > 0 && line_[n - 1] == '\r') --n;
    if (n == 0) return;
    proto::frame f;
    banner_fields b;
    if (line_[0] == 'C' && parse_frame(line_, n, f)) {
        ++good_;
        sink.frame(f);
    } else if (line_[0] == '#' && parse_banner(line_, n, b)) {
        ++good_;
        sink.banner(b);
    } else if (!syncing) {
        ++damaged_;
    }
}

void frame_parser::feed(const char* data, std::size_t length, line_sink& sink) {
    for (std::size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\n') {
            end_line(sink);
        } else if (!overlong_) {
            if (length_ < proto::max_line) line_[length_++] = c;
            else overlong_ = true;
        }
    }
}

}  // namespace counter
