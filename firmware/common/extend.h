// A 16-bit hardware counter carried into 32 bits: read it at least once every 2^15 counts
// (signed, an encoder that may run either way) or 2^16 counts (a clock that only runs
// forward) and add what it moved since the last read. Freestanding; host-tested.
#pragma once
#include <stdint.h>

namespace ext {

struct counter16 {
    uint16_t last;   // the hardware count at the last read
    uint32_t total;  // the 32-bit count (two's complement when signed)
};

// Starts the extension at the hardware's current count, with `total` as its 32-bit value.
inline void start(counter16& c, uint16_t hardware, uint32_t total) {
    c.last = hardware;
    c.total = total;
}

// An encoder's count: the change since the last read is taken as a signed 16-bit number.
inline int32_t signed_read(counter16& c, uint16_t hardware) {
    const uint16_t moved = static_cast<uint16_t>(hardware - c.last);
    c.last = hardware;
    c.total += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(moved)));
    return static_cast<int32_t>(c.total);
}

// A clock's count: the change is taken as unsigned, so one read per wrap is enough.
inline uint32_t forward_read(counter16& c, uint16_t hardware) {
    const uint16_t moved = static_cast<uint16_t>(hardware - c.last);
    c.last = hardware;
    c.total += moved;
    return c.total;
}

// What the PC does with two absolute counts: their difference as a 32-bit number, right
// across the wrap at 2^31 as long as fewer than 2^31 counts lie between them.
inline int32_t difference(uint32_t newer, uint32_t older) {
    return static_cast<int32_t>(static_cast<uint32_t>(newer - older));
}

}  // namespace ext
