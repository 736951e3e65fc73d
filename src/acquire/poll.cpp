#include <cmath>
#include <cstdint>

#include "acquire/decoder.h"
#include "acquire/port.h"
#include "acquire/readers.h"
#include "console/console.h"
#include "platform/platform.h"

namespace {

// The count truncated toward zero, kept in 16 bits as a 16-bit store keeps it. A value
// beyond any whole number (or NaN) gives the most negative one.
int16 whole16(real80 count) {
    const real80 t = std::trunc(count);
    if (!(t > -9.2e18L && t < 9.2e18L)) return INT16_MIN;
    return static_cast<int16>(static_cast<std::int64_t>(t));
}

}  // namespace

void rotary_bookkeeping(int a, reader_record& reader) {
    real80& count = encoder[a].count;
    rotary_record& rot = rotary[a];
    const int32 cpr = rot.counts_per_rev;
    if (count == 0.0L && reader.last_whole[a] == 1 && reader.prev_whole[a] == 2)
        rot.revolutions = static_cast<int16>(rot.revolutions - 1);
    if (count >= static_cast<real80>(cpr)) {
        count = 0.0L;
        rot.revolutions = static_cast<int16>(rot.revolutions + 1);
    }
    if (count <= -1.0L) count = static_cast<real80>(static_cast<int32>(static_cast<std::uint32_t>(cpr) - 1u));
    reader.prev_whole[a] = reader.last_whole[a];
    reader.last_whole[a] = whole16(count);
}

void decode_sample(unsigned byte, reader_record& reader) {
    int16 state[axis_count];
    for (int a = 0; a < axis_count; ++a) state[a] = axis_state(byte, a, channel[a].count_dir);
    for (int a = 0; a < axis_count; ++a) {
        if (state[a] != reader.last_state[a]) {
            channel[a].changed = 1;
            encoder[a].count = quadrature_step(state[a], unit[a], encoder[a].count, static_cast<int16>(a + 1));
        }
    }
    for (int a = 0; a < axis_count; ++a) reader.last_state[a] = state[a];
}

void poll_encoders(int16 time_display_value) {
    if (console::key_ready()) return;
    // Interrupt reading is masked whenever this runs; holding it off as well keeps every
    // main-loop access to the counts behind the one guard.
    platform::interrupts_off guard;
    // The quiet threshold in 16-bit arithmetic: it wraps, and 0 or less returns at once.
    const int16 threshold = static_cast<int16>(10 * time_display_value);
    platform::machine& port = platform::current();
    const std::uint16_t address = data_port();
    reader_record& r = poll;
    // The record's hot fields live in registers and go back at every return.
    int16 last_byte = r.last_byte;
    int16 port_changed = r.port_changed;
    int16 quiet = r.quiet_samples;
    for (;;) {
        if (port_changed == 1)
            for (int a = 0; a < axis_count; ++a)
                if (rotary[a].on == 1) rotary_bookkeeping(a, r);
        const int16 byte = port.in8(address);
        if (byte == last_byte) {
            port_changed = 0;
            quiet = static_cast<int16>(quiet + 1);
            if (quiet > threshold) {
                quiet = 0;
                break;
            }
        } else {
            quiet = 0;
            port_changed = 1;
            decode_sample(static_cast<unsigned>(byte), r);
            last_byte = byte;
        }
        if (console::key_ready()) break;
    }
    r.last_byte = last_byte;
    r.port_changed = port_changed;
    r.quiet_samples = quiet;
}
