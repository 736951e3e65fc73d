// The text-to-value conversions of the two entry fields, on arbitrary text, against plain
// references for the texts the fields can hold.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup/entry.h"

namespace {

// What the fields let through: up to 15 of digits, point and minus.
bool field_text(std::string_view t) {
    if (t.size() > 15) return false;
    for (char c : t)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    return true;
}

// The low 16 bits of the signed number in front, as two's complement.
int16 whole_reference(std::string_view t) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    unsigned long v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) v = (v * 10 + unsigned(t[i] - '0')) % 65536;
    if (negative) v = (65536 - v) % 65536;
    return static_cast<int16>(v >= 32768 ? long(v) - 65536 : long(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const real80 real = entry_text_to_real(text);
    if (field_text(text)) {
        if (!std::isfinite(real)) __builtin_trap();
        // No exponent, letters or blanks here, so the C library reads the same number.
        const std::string s(text);
        if (real != std::strtold(s.c_str(), nullptr)) __builtin_trap();
    }
    if (entry_text_to_whole(text) != whole_reference(text)) __builtin_trap();
    return 0;
}
