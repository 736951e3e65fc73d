// The counter adapter's line reader on arbitrary bytes: no crash, no line longer than its
// bound, and every line it accepts is exactly what the firmware would have sent for it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/protocol.h"
#include "platform/counter/frame_parser.h"

namespace {

struct checker final : counter::line_sink {
    std::uint64_t lines = 0;
    void banner(const counter::banner_fields& b) override {
        // Another version's banner carries only its version: its other fields are its own.
        if (b.protocol == proto::version &&
            (b.axes < 0 || b.axes > 9 || std::strlen(b.firmware) == 0 || std::strlen(b.firmware) > 16))
            __builtin_trap();
        ++lines;
    }
    void frame(const proto::frame&) override { ++lines; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    // One line on its own: a frame accepted is the one format_frame writes for its fields.
    proto::frame f;
    if (size <= 200 && counter::parse_frame(text, static_cast<int>(size), f)) {
        char line[proto::frame_length + 1];
        const int n = proto::format_frame(f, line);
        if (static_cast<std::size_t>(n - 2) != size || std::memcmp(line, text, size) != 0) __builtin_trap();
    }
    counter::banner_fields b;
    if (size <= 200 && counter::parse_banner(text, static_cast<int>(size), b)) {
        if (b.protocol == proto::version && b.axes == proto::axes) {
            char line[proto::max_line + 1];
            const int n = proto::format_banner(b.firmware, b.boot_id, b.counts_invalid, b.rate, line);
            if (static_cast<std::size_t>(n - 2) != size || std::memcmp(line, text, size) != 0) __builtin_trap();
        }
    }
    // The stream whole and in pieces of 3: the same lines accepted, the same damaged.
    counter::frame_parser whole, pieces;
    checker a, c;
    whole.feed(text, size, a);
    for (std::size_t i = 0; i < size; i += 3) pieces.feed(text + i, size - i < 3 ? size - i : 3, c);
    if (a.lines != c.lines || whole.damaged() != pieces.damaged() || whole.good() != a.lines) __builtin_trap();
    std::size_t ends = 0;
    for (std::size_t i = 0; i < size; ++i) ends += data[i] == '\n';
    if (whole.damaged() + whole.good() > ends) __builtin_trap();
    return 0;
}
