#include <cmath>
#include <cstdint>

#include "acquire/decoder.h"
#include "acquire/port.h"
#include "acquire/readers.h"
#include "console/console.h"
#include "platform/platform.h"

void rotary_bookkeeping(int a) {
    const int32 cpr = rotary[a].counts_per_rev;
    if (cpr < 1) return;  // no turn to keep within (only an edited encode.cfg gives one)
    real80& count = encoder[a].count;
    const real80 turn = static_cast<real80>(cpr);
    if (count >= 0.0L && count < turn) return;
    real80 turns = std::floor(count / turn);
    if (!(std::fabs(turns) < 9.0e18L)) return;  // NaN or beyond any whole number of turns
    count -= turns * turn;
    // A fraction of a step just below a turn's start rounds up to the whole turn.
    if (count >= turn) {
        count -= turn;
        turns += 1.0L;
    }
    // The turns in 16 bits, wrapping as the field does.
    const auto added = static_cast<std::uint16_t>(static_cast<std::int64_t>(turns));
    rotary[a].revolutions = static_cast<int16>(static_cast<std::uint16_t>(rotary[a].revolutions) + added);
}

void decode_sample(unsigned byte, reader_record& reader) {
    int16 state[axis_count];
    for (int a = 0; a < axis_count; ++a) state[a] = axis_state(byte, a, channel[a].count_dir);
    for (int a = 0; a < axis_count; ++a) {
        if (state[a] != reader.last_state[a]) {
            channel[a].changed = 1;
            encoder[a].count = quadrature_step(state[a], unit[a], encoder[a].count, static_cast<int16>(a + 1));
            if (rotary[a].on == 1) rotary_bookkeeping(a);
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
    const std::atomic<std::uint8_t>* direct = port.direct_input(address);
    reader_record& r = reader::poll;
    // The record's hot fields live in registers and go back at every return.
    int16 last_byte = r.last_byte;
    int16 quiet = r.quiet_samples;
    for (;;) {
        const int16 byte = direct ? direct->load(std::memory_order_relaxed) : port.in8(address);
        if (byte == last_byte) {
            quiet = static_cast<int16>(quiet + 1);
            if (quiet > threshold) {
                quiet = 0;
                break;
            }
        } else {
            quiet = 0;
            decode_sample(static_cast<unsigned>(byte), r);
            last_byte = byte;
        }
        if (console::key_ready()) break;
    }
    r.last_byte = last_byte;
    r.quiet_samples = quiet;
}
