#include <algorithm>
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

namespace {

// With the data register loaded directly a sample costs about a nanosecond and a look at the
// clock some tens: the reader looks at every change, at the start of every few calls (a
// call and a display pass take about a microsecond at the default time display), and every
// so many samples of a long quiet stretch. Reads through the machine (a system call each)
// look at every sample.
constexpr int16 direct_look_calls = 4;
constexpr int16 direct_quiet_look = 1024;  // a power of two
constexpr std::int64_t second_ns = 1'000'000'000;
// A longer time away is taken as this long: it hides two changes of any rate kept, and the
// product with a rate stays within 64 bits.
constexpr std::int64_t longest_away_ns = 100 * second_ns;

}  // namespace

bool could_change_twice(int a, std::int64_t away) {
    const std::int64_t rate = std::clamp<std::int64_t>(fastest_rate[a], least_fastest_rate, most_fastest_rate);
    return std::min(away, longest_away_ns) * rate > second_ns;
}

void note_time_away(reader_record& r, std::int64_t now) {
    const std::int64_t before = r.looked_ns;
    r.looked_ns = now;
    if (before == 0) return;
    for (int a = 0; a < axis_count; ++a) {
        // The machine is asked only when it matters (a simulated one works it out).
        if (!could_change_twice(a, now - before) || platform::nothing_hidden(a, before, now)) continue;
        ++r.away_marks[a];
        channel_record& ch = channel[a];
        ch.errors = static_cast<int32>(static_cast<std::uint32_t>(ch.errors) + 1u);
        ch.error_flag = 1;
        ch.changed = 1;
    }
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

namespace {

// The sampling loop, with the port's data register loaded directly (a plain load, so the
// clock is looked at only now and then) or read through the machine (a system call each,
// so every sample looks).
template <bool direct>
void sample_until_quiet(platform::machine& port, std::uint16_t address, const std::atomic<std::uint8_t>* line,
                        int16 threshold) REQUIRES(platform::interrupt_flag) {
    reader_record& r = reader::poll;
    // The record's hot fields live in registers and go back at every return.
    int16 last_byte = r.last_byte;
    int16 quiet = r.quiet_samples;
    for (;;) {
        int16 byte;
        if constexpr (direct) {
            byte = line->load(std::memory_order_relaxed);
        } else {
            byte = port.in8(address);
            note_time_away(r, port.now_ns());
        }
        if (byte == last_byte) {
            quiet = static_cast<int16>(quiet + 1);
            if (quiet > threshold) {
                quiet = 0;
                break;
            }
            if constexpr (direct) {
                if ((quiet & (direct_quiet_look - 1)) == 0) [[unlikely]]
                    note_time_away(r, port.now_ns());
            }
        } else {
            quiet = 0;
            if constexpr (direct) note_time_away(r, port.now_ns());
            decode_sample(static_cast<unsigned>(byte), r);
            last_byte = byte;
        }
        if (console::key_ready()) break;
    }
    r.last_byte = last_byte;
    r.quiet_samples = quiet;
}

}  // namespace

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
    // The loop's own work since the last call (the display pass) is time away too. Reads
    // through the machine each look right after, which times it; direct loads look only now
    // and then, so a look at the start of every few calls bounds it.
    if (direct && --r.calls_to_look <= 0) {
        r.calls_to_look = direct_look_calls;
        note_time_away(r, port.now_ns());
    }
    if (direct) sample_until_quiet<true>(port, address, direct, threshold);
    else sample_until_quiet<false>(port, address, nullptr, threshold);
}
