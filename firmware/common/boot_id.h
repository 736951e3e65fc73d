// The boot id's mix: a bijection of 32 bits, so that consecutive boot counts give
// unrelated-looking ids (both boards count their boots and mix in sensor noise).
#pragma once
#include <stdint.h>

namespace proto {

inline uint32_t boot_id_mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352DUL;
    x ^= x >> 15;
    x *= 0x846CA68BUL;
    x ^= x >> 16;
    return x;
}

}  // namespace proto
