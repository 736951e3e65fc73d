// The counter adapter on an ATmega328P at 16 MHz (Arduino Nano, Uno and clones).
//
// Three encoders on PC0..PC5 (A0..A5): X on PC0 (lower line) and PC1 (higher line), Y on
// PC2/PC3, Z on PC4/PC5, with the internal pull-ups on. Every edge of any of the six lines
// raises the pin-change interrupt PCINT1; its handler reads the pins once and decodes all
// three axes against the lines it saw last. The main loop alone talks to the UART: it takes
// the counts with interrupts off, formats the lines and feeds the transmitter byte by byte,
// so the handler never waits for anything and sets the highest edge rate on its own.
#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <stdint.h>

#include "../common/boot_id.h"
#include "../common/extend.h"
#include "../common/protocol.h"
#include "../common/quadrature.h"
#include "../common/schedule.h"
#include "../common/version.h"

// The handler's records, written by it alone (in assembly, hence C names); the main loop
// reads them with interrupts off.
extern "C" {
uint8_t adapter_last_lines;
int32_t adapter_count[proto::axes];
uint32_t adapter_invalid[proto::axes];
uint8_t adapter_flags;
uint8_t adapter_pending;  // PCIFR as the last run of the handler left it
}

namespace {

// The decoding rule indexed by changed << 2 | new (an axis's changed lines and its new
// state), which is what the handler has at hand: the same table as quad::step, reordered.
struct steps_by_change {
    int8_t step[16];
};
constexpr steps_by_change reorder_steps() {
    steps_by_change t{};
    for (uint8_t changed = 0; changed < 4; ++changed)
        for (uint8_t now = 0; now < 4; ++now)
            t.step[changed << 2 | now] = quad::step(static_cast<uint8_t>(now ^ changed), now);
    return t;
}

}  // namespace

// Aligned to 16 so that the handler forms the entry's address with one "ori".
extern "C" {
alignas(16) extern const steps_by_change adapter_steps;
}
alignas(16) const steps_by_change adapter_steps = reorder_steps();

// The pin-change handler, hand-written because its cycles set the highest edge rate: it
// saves only SREG, r24, r25 and Z, touches only the axes whose lines changed, and moves a
// 32-bit total by one with a carry that stops at the first byte that does not wrap.
// r24: the lines that changed since the last run, r25: the lines now.
asm(R"(
; A 32-bit total moved by one: the low byte here, the carry into the others (one run in
; 256) out of the way after the handler, so that every branch stays short.
.macro adapter_add32 sym, op, carry_stops, carry_goes_on, done
    lds r30, \sym
    \op
    sts \sym, r30
    \carry_stops \done
    rjmp .Lcarry\@
    .subsection 1
.Lcarry\@:
    .irp byte, 1, 2, 3
        lds r30, \sym + \byte
        \op
        sts \sym + \byte, r30
        \carry_goes_on 1f
        rjmp \done
    1:
    .endr
    rjmp \done
    .subsection 0
.endm
.macro adapter_decode_axis axis, pcifr, pcif, lost
    mov r30, r24
    andi r30, 3 << (2 * \axis)
    breq .Ldone\@
    lsl r30
    lsl r30
    mov r31, r25
    andi r31, 3 << (2 * \axis)
    or r30, r31
  .if \axis == 1
    lsr r30
    lsr r30
  .elseif \axis == 2
    swap r30
  .endif
    ori r30, lo8(adapter_steps)
    ldi r31, hi8(adapter_steps)
    ld r30, Z
    cpi r30, 1
    breq .Lup\@
    cpi r30, 2
    breq .Linvalid\@
    adapter_add32 adapter_count + 4 * \axis, "subi r30, 1", brcc, brcs, .Ldone\@
.Lup\@:
    adapter_add32 adapter_count + 4 * \axis, "inc r30", brne, breq, .Ldone\@
    rjmp .Ldone\@
.Linvalid\@:
    ; Both lines at once while changes came faster than this handler runs (one arrived
    ; during this run or the last): two edges merged, not a glitch of the lines.
    lds r30, adapter_pending
    sbic \pcifr, \pcif
    ori r30, 1 << \pcif
    andi r30, 1 << \pcif
    breq 1f
    lds r30, adapter_flags
    ori r30, \lost << \axis
    sts adapter_flags, r30
1:
    adapter_add32 adapter_invalid + 4 * \axis, "inc r30", brne, breq, .Ldone\@
.Ldone\@:
.endm
)");

ISR(PCINT1_vect, ISR_NAKED) {
    asm volatile(R"(
        push r24
        in r24, __SREG__
        push r24
        push r25
        push r30
        push r31
        in r25, %[pins]
        lds r24, adapter_last_lines
        sts adapter_last_lines, r25
        eor r24, r25
        .irp axis, 0, 1, 2
            adapter_decode_axis \axis, %[pcifr], %[pcif], %[lost]
        .endr
        in r30, %[pcifr]
        sts adapter_pending, r30
        pop r31
        pop r30
        pop r25
        pop r24
        out __SREG__, r24
        pop r24
        reti
    )"
                 :
                 : [pins] "I"(_SFR_IO_ADDR(PINC)), [pcifr] "I"(_SFR_IO_ADDR(PCIFR)),
                   [pcif] "I"(PCIF1), [lost] "M"(proto::flag_lost_x));
}

namespace {

constexpr uint32_t us_per_tick = 4;  // Timer1 at 16 MHz / 64
// Edges a second per axis counted exactly for any mix of axes (the banner's rate).
constexpr uint32_t exact_rate = 150000;

// The boot counter in EEPROM, raised at every start, mixed with the low bits of a few
// readings of the internal temperature sensor (noise on a real chip).
uint32_t make_boot_id() {
    uint32_t* const stored = reinterpret_cast<uint32_t*>(0);
    const uint32_t boots = eeprom_read_dword(stored) + 1;
    eeprom_update_dword(stored, boots);
    ADMUX = _BV(REFS1) | _BV(REFS0) | _BV(MUX3);  // 1.1 V reference, ADC8: temperature
    ADCSRA = _BV(ADEN) | _BV(ADPS2) | _BV(ADPS1) | _BV(ADPS0);
    uint32_t noise = 0;
    for (uint8_t i = 0; i < 8; ++i) {
        ADCSRA |= _BV(ADSC);
        while (ADCSRA & _BV(ADSC)) {
        }
        noise = noise << 4 | (ADC & 0xF);
    }
    ADCSRA = 0;
    return proto::boot_id_mix(boots) ^ (noise << 24 | noise >> 8);
}

void start_hardware() {
    DDRC = 0;
    PORTC = 0x3F;  // pull-ups on the six encoder lines
    UCSR0A = _BV(U2X0);
    UBRR0 = 3;  // 16 MHz / (8 * (3 + 1)) = 500000 baud exactly
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);  // 8N1
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);
    TCCR1A = 0;
    TCCR1B = _BV(CS11) | _BV(CS10);
    adapter_last_lines = PINC;
    PCMSK1 = 0x3F;
    PCIFR = _BV(PCIF1);
    PCICR = _BV(PCIE1);
}

// The counts and totals as one moment of the handler's records.
void snapshot(proto::frame& f) {
    cli();
    for (uint8_t a = 0; a < proto::axes; ++a) {
        f.count[a] = adapter_count[a];
        f.invalid[a] = adapter_invalid[a];
    }
    sei();
}

uint8_t take_flags() {
    cli();
    const uint8_t flags = adapter_flags;
    adapter_flags = 0;
    sei();
    return flags;
}

bool banner_wanted = true;

// A '?' from the PC asks for the banner (the rest of its line is ignored).
inline void read_request() {
    if (UCSR0A & _BV(RXC0)) {
        if (UDR0 == '?') banner_wanted = true;
    }
}

// One byte out as soon as the transmitter takes it. The wait is a tight loop: with the
// counting handler taking most of the chip, a fuller loop between bytes would leave gaps on
// the line.
inline void send_byte(char c) {
    while (!(UCSR0A & _BV(UDRE0))) read_request();
    UDR0 = c;
}

void send_text(const char* text, uint8_t length) {
    for (uint8_t i = 0; i < length; ++i) send_byte(text[i]);
}

// A frame's fields go out as they are formatted, a field at a time, and are checksummed as
// they go (while each byte is on the line); then its end. So no frame waits for a whole
// line to be formatted and checksummed before its first byte.
void send_frame(const proto::frame& f) {
    uint16_t crc = proto::crc16_init;
    auto out = [&crc](char c) {
        send_byte(c);
        crc = proto::crc16_update(crc, static_cast<uint8_t>(c));
    };
    proto::emit_frame_body(f, out);
    char end[8];
    send_text(end, static_cast<uint8_t>(proto::finish_line(end, 0, crc)));
}

}  // namespace

int main() {
    const uint32_t boot_id = make_boot_id();
    start_hardware();
    ext::counter16 clock_ticks;
    ext::start(clock_ticks, TCNT1, 0);
    sei();

    char line[proto::max_line + 1];  // the banner
    sched::clock frames = {0, 0, false};
    proto::frame last = {};
    uint16_t seq = 0;
    for (;;) {
        read_request();
        const uint32_t now_us = ext::forward_read(clock_ticks, TCNT1) * us_per_tick;
        if (banner_wanted) {
            banner_wanted = false;
            send_text(line, static_cast<uint8_t>(proto::format_banner(fw::version, boot_id, true, exact_rate, line)));
            continue;
        }
        proto::frame f;
        snapshot(f);
        const bool moving = sched::moved(f, last);
        if (!sched::due(frames, now_us, moving)) continue;
        f.boot = boot_id;
        f.seq = seq++;
        f.flags = static_cast<uint8_t>(take_flags() | sched::sent(frames, now_us, moving));
        send_frame(f);
        last = f;
    }
}
