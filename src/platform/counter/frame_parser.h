// The counter adapter's lines as the PC reads them: bytes split into lines, each checked
// and parsed strictly, anything else counted as damaged and dropped.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/protocol.h"

namespace counter {

// Of a banner of another protocol version only `protocol` is read.
struct banner_fields {
    int protocol;
    char firmware[17];  // NUL-terminated
    std::uint32_t boot_id;
    int axes;
    bool counts_invalid;  // caps "E"
    std::uint32_t rate;   // edges a second per axis counted exactly
};

// One line without its line end. Exact widths, upper-case hex, single spaces and a good
// CRC, or false.
bool parse_frame(const char* text, int length, proto::frame& out);
bool parse_banner(const char* text, int length, banner_fields& out);

// Receives what the parser makes of each line.
class line_sink {
public:
    virtual ~line_sink() = default;
    virtual void banner(const banner_fields& b) = 0;
    virtual void frame(const proto::frame& f) = 0;
};

class frame_parser {
public:
    // Splits on '\n' (a '\r' before it is dropped) and hands every good line to `sink`.
    // Empty lines are skipped; every other line that is no banner or frame is damaged, and
    // so is a line longer than proto::max_line, dropped up to its line end.
    void feed(const char* data, std::size_t length, line_sink& sink);
    // The bytes up to the next line end may be the tail of a line begun before we listened
    // (a device just opened): unless they make a good line they are dropped uncounted.
    void resync();
    std::uint64_t damaged() const { return damaged_; }
    std::uint64_t good() const { return good_; }

private:
    void end_line(line_sink& sink);
    char line_[proto::max_line];
    int length_ = 0;
    bool overlong_ = false;
    bool syncing_ = false;
    std::uint64_t damaged_ = 0;
    std::uint64_t good_ = 0;
};

}  // namespace counter
