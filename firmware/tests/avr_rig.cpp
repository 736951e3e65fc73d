#include "avr_rig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <simavr/avr_ioport.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>
#include <simavr/sim_irq.h>
}

namespace {

// The Gray cycle counting up, the higher line leading: 0 -> 2 -> 3 -> 1.
constexpr uint8_t gray[4] = {0, 2, 3, 1};

void on_uart_byte(avr_irq_t*, uint32_t value, void* param) {
    avr_rig& rig = *static_cast<avr_rig*>(param);
    const char c = static_cast<char>(value & 0xFF);
    if (rig.partial.empty()) rig.partial_cycle = rig.avr->cycle;
    if (c == '\n') {
        std::string text = rig.partial;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        rig.received.push_back({rig.partial_cycle, rig.avr->cycle, text});
        rig.partial.clear();
        return;
    }
    rig.partial += c;
}

// Simavr's logger: quiet unless something is wrong.
void quiet_logger(avr_t*, const int level, const char* format, va_list ap) {
    if (level <= LOG_ERROR) std::vfprintf(stderr, format, ap);
}

// Totals are cumulative, so each entry starts as a copy of the last one; `truth` must not be
// empty, which rig_start sees to.
void record_truth(avr_rig& rig) {
    rig_truth t = rig.truth.back();
    t.cycle = rig.avr->cycle;
    rig.truth.push_back(t);
}

void drive_lines(avr_rig& rig, uint8_t lines) {
    const uint8_t changed = static_cast<uint8_t>(rig.lines ^ lines);
    rig.lines = lines;
    for (int i = 0; i < 6; ++i)
        if (changed & (1u << i)) avr_raise_irq(rig.line_irq[i], (lines >> i) & 1u);
}

}  // namespace

bool rig_start(avr_rig& rig, const char* elf_path, std::string& error) {
    avr_global_logger_set(quiet_logger);
    elf_firmware_t firmware;
    std::memset(&firmware, 0, sizeof firmware);
    if (elf_read_firmware(elf_path, &firmware) != 0) {
        error = std::string("cannot read the AVR image ") + elf_path;
        return false;
    }
    rig.avr = avr_make_mcu_by_name("atmega328p");
    if (!rig.avr) {
        error = "simavr has no atmega328p";
        return false;
    }
    avr_init(rig.avr);
    firmware.frequency = rig_hz;
    avr_load_firmware(rig.avr, &firmware);
    rig.avr->frequency = rig_hz;
    // No host sleeps while the firmware polls the UART, no echo to the console.
    uint32_t flags = 0;
    avr_ioctl(rig.avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    avr_ioctl(rig.avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    // simavr keeps this pointer to the rig, so the rig must not move or be destroyed while the
    // chip still runs.
    avr_irq_register_notify(avr_io_getirq(rig.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), on_uart_byte, &rig);
    rig.uart_in = avr_io_getirq(rig.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    for (int i = 0; i < 6; ++i) rig.line_irq[i] = avr_io_getirq(rig.avr, AVR_IOCTL_IOPORT_GETIRQ('C'), i);
    // Zero here makes all six bits differ from 0x3F, so drive_lines raises every pin once.
    rig.lines = 0;
    drive_lines(rig, 0x3F);
    for (int a = 0; a < proto::axes; ++a) rig.position[a] = 2;  // state 3: both lines high
    rig.truth.assign(1, rig_truth{0, {}, {}});
    return true;
}

void rig_stop(avr_rig& rig) {
    if (rig.avr) avr_terminate(rig.avr);
    rig.avr = nullptr;
}

// The expected totals restart from zero, but `position` and `lines` stay: the encoders do not move
// when the chip resets.
void rig_reset(avr_rig& rig) {
    avr_reset(rig.avr);
    rig.truth.push_back(rig_truth{rig.avr->cycle, {}, {}});
}

uint64_t rig_cycle(const avr_rig& rig) { return rig.avr->cycle; }

// The chip advances in whole avr_run steps, so it may end somewhat past `cycle`; a cycle already
// reached returns true at once.
bool rig_run_until(avr_rig& rig, uint64_t cycle) {
    while (rig.avr->cycle < cycle) {
        const int state = avr_run(rig.avr);
        if (state == cpu_Done || state == cpu_Crashed) return false;
    }
    return true;
}

bool rig_play(avr_rig& rig, const std::vector<rig_event>& events, uint64_t end_cycle) {
    for (size_t i = 0; i < events.size();) {
        if (!rig_run_until(rig, events[i].cycle)) return false;
        // Every change due by now goes out at once, as one change of the port.
        uint8_t lines = rig.lines;
        // The entry is appended before the reference is taken, since push_back may move the
        // vector's storage; nothing is appended while `t` is in use.
        rig_truth& t = (record_truth(rig), rig.truth.back());
        for (; i < events.size() && events[i].cycle <= rig.avr->cycle; ++i) {
            const rig_event& e = events[i];
            int& p = rig.position[e.axis];
            // Two places on in the Gray cycle flips both lines, e.g. 3 to 0; the count stays as it
            // was.
            if (e.step == 0) {
                p += 2;
                ++t.invalid[e.axis];
            } else {
                p += e.step;
                t.count[e.axis] += e.step;
            }
            // Replaces the axis's two bits. Axis 1 at position 3 turns 0x3F into 0x37. The mask
            // also wraps negative positions: -1 & 3 is 3.
            lines = static_cast<uint8_t>((lines & ~(3u << (2 * e.axis))) | gray[p & 3] << (2 * e.axis));
        }
        drive_lines(rig, lines);
    }
    return rig_run_until(rig, end_cycle);
}

// Only raises the input; the firmware can act on the byte once the chip is run again.
void rig_send_byte(avr_rig& rig, uint8_t byte) { avr_raise_irq(rig.uart_in, byte); }

std::vector<rig_event> rig_motion(uint64_t start_cycle, const axis_motion (&axes)[proto::axes]) {
    std::vector<rig_event> events;
    for (int a = 0; a < proto::axes; ++a) {
        if (axes[a].rate <= 0) continue;
        const double period = rig_hz / axes[a].rate;
        // Every other edge early by the phase error: gaps of (1 - p) and (1 + p) periods.
        const double early = axes[a].phase_error * period;
        for (int k = 0; k < axes[a].edges; ++k) {
            const double at = k * period - (k % 2 ? early : 0);
            events.push_back({start_cycle + axes[a].offset + static_cast<uint64_t>(std::llround(at)), a, axes[a].dir});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const rig_event& x, const rig_event& y) { return x.cycle < y.cycle; });
    return events;
}

std::vector<rig_event> rig_mix_motion(const rig_mix& mix, double rate, uint64_t start_cycle, uint64_t length) {
    axis_motion axes[proto::axes] = {};
    const double period = rig_hz / rate;
    for (int a = 0; a < mix.axes && a < proto::axes; ++a)
        axes[a] = {rate, static_cast<uint64_t>(std::llround(mix.staggered ? period * a / mix.axes : 0)),
                   static_cast<int>(rate * static_cast<double>(length) / rig_hz), a == 1 ? -1 : +1, mix.phase_error};
    return rig_motion(start_cycle, axes);
}

std::vector<rig_event> rig_merge(const std::vector<rig_event>& a, const std::vector<rig_event>& b) {
    std::vector<rig_event> all(a);
    all.insert(all.end(), b.begin(), b.end());
    // Stable, so at equal cycles the events of `a` come before those of `b`.
    std::stable_sort(all.begin(), all.end(), [](const rig_event& x, const rig_event& y) { return x.cycle < y.cycle; });
    return all;
}

namespace {

// Takes upper-case digits only; on a bad digit `value` is left partly built.
bool hex_field(const std::string& s, size_t at, int digits, uint32_t& value) {
    if (at + digits > s.size()) return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = s[at + i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return false;
        value = value << 4 | static_cast<uint32_t>(v);
    }
    return true;
}

}  // namespace

bool rig_parse_frame(const std::string& line, proto::frame& f) {
    // "C bbbbbbbb ssss xxxxxxxx yyyyyyyy zzzzzzzz eeeeeeee eeeeeeee eeeeeeee ff*CCCC"
    if (line.size() != proto::frame_length - 2 || line[0] != 'C' || line[line.size() - 5] != '*') return false;
    const size_t body = line.size() - 5;
    uint32_t crc;
    if (!hex_field(line, body + 1, 4, crc) || crc != proto::crc16(line.data(), static_cast<int>(body))) return false;
    size_t at = 1;
    auto field = [&](int digits, uint32_t& v) {
        if (line[at] != ' ') return false;
        const bool ok = hex_field(line, at + 1, digits, v);
        at += 1 + digits;
        return ok;
    };
    uint32_t v;
    if (!field(8, f.boot) || !field(4, v)) return false;
    f.seq = static_cast<uint16_t>(v);
    for (int a = 0; a < proto::axes; ++a) {
        if (!field(8, v)) return false;
        f.count[a] = static_cast<int32_t>(v);
    }
    for (int a = 0; a < proto::axes; ++a)
        if (!field(8, f.invalid[a])) return false;
    if (!field(2, v)) return false;
    f.flags = static_cast<uint8_t>(v);
    return at == body;
}

bool rig_axis_at_a_moment(const avr_rig& rig, const proto::frame& f, int axis, uint64_t sent_cycle) {
    const uint64_t window = rig_hz / 500;
    const uint64_t earliest = sent_cycle > window ? sent_cycle - window : 0;
    for (size_t i = 0; i < rig.truth.size(); ++i) {
        const rig_truth& t = rig.truth[i];
        if (t.cycle > sent_cycle) break;
        if (i + 1 < rig.truth.size() && rig.truth[i + 1].cycle < earliest) continue;
        if (t.count[axis] == f.count[axis] && t.invalid[axis] == f.invalid[axis]) return true;
    }
    return false;
}

uint8_t rig_lost_axes(const proto::frame& f) {
    return static_cast<uint8_t>(f.flags & proto::flag_reserved ? 7 : f.flags & proto::flag_lost_all);
}

std::vector<proto::frame> rig_frames(const avr_rig& rig, int* bad, std::vector<uint64_t>* sent) {
    std::vector<proto::frame> frames;
    if (sent) sent->clear();
    int rejected = 0;
    for (const rig_line& l : rig.received) {
        // The line end alone before a banner ends whatever a reset cut short.
        if (l.text.empty() || l.text[0] == '#') continue;
        proto::frame f;
        if (rig_parse_frame(l.text, f)) {
            frames.push_back(f);
            if (sent) sent->push_back(l.first_byte_cycle);
        } else
            ++rejected;
    }
    if (bad) *bad = rejected;
    return frames;
}
