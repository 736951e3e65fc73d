// The counter adapter on an ATmega328P at 16 MHz (Arduino Nano, Uno and clones).
//
// Three encoders on PC0..PC5 (A0..A5): X on PC0 (lower line) and PC1 (higher line), Y on
// PC2/PC3, Z on PC4/PC5, with the internal pull-ups on. Every edge of any of the six lines
// raises the pin-change interrupt PCINT1. Its handler reads the pins once, looks up what
// changed against the lines it saw last in one table and jumps to straight-line code for
// that mix of steps. What it counts lives in registers the compiler never uses (the
// Makefile's -ffixed-r2 .. -ffixed-r17), so the handler saves only Z and SREG and the main
// loop takes the counts without turning interrupts off: the time from an edge to the next
// read of the lines is the handler's own, and sets the highest edge rate.
//
// The handler's registers:
//   r2:r3   Z while the handler runs
//   r4:r5, r6:r7, r8:r9   X, Y, Z counts, 16 bits (the main loop carries them into 32)
//   r10, r11, r12         X, Y, Z invalid transitions, 8 bits (carried likewise)
//   r13     SREG while the handler runs
//   r14     the table's row for the lines seen last
//   r15     0xFF, for 16-bit steps without an upper register
//   r16     bits 0-2: an invalid transition of X/Y/Z came while edges came faster than the
//           handler runs; bit 3: edges cancelled out unseen (any axis); bit 6: the last run
//           saw no change; bit 7: the last run ended with an edge already pending
//   r17     one more at every run that changed something (the main loop's consistency check)
#include <avr/eeprom.h>
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <stdint.h>

#include "../common/boot_id.h"
#include "../common/extend.h"
#include "../common/protocol.h"
#include "../common/quadrature.h"
#include "../common/rates.h"
#include "../common/schedule.h"
#include "../common/version.h"

namespace {

// What one axis did between two reads, as the handler's code numbers it.
constexpr uint8_t act_none = 0, act_up = 1, act_down = 2, act_invalid = 3;

constexpr uint8_t action(uint8_t old_state, uint8_t new_state) {
    return quad::step(old_state, new_state) == quad::up       ? act_up
           : quad::step(old_state, new_state) == quad::down    ? act_down
           : quad::step(old_state, new_state) == quad::invalid ? act_invalid
                                                               : act_none;
}

// Row: the six lines seen last; column: the port as read now (bits 6 and 7 ignored).
// Entry: the three axes' actions, X in bits 0-1, Y in 2-3, Z in 4-5: the handler's jump.
struct change_table {
    uint8_t code[64 * 256];
};
constexpr change_table make_changes() {
    change_table t{};
    for (unsigned last = 0; last < 64; ++last)
        for (unsigned now = 0; now < 256; ++now) {
            uint8_t c = 0;
            for (int a = 0; a < proto::axes; ++a)
                c = static_cast<uint8_t>(c | action(quad::axis_state(static_cast<uint8_t>(last), a),
                                                    quad::axis_state(static_cast<uint8_t>(now), a))
                                                 << (2 * a));
            t.code[last * 256 + now] = c;
        }
    return t;
}

}  // namespace

// Aligned to 256 so that a row is one value of ZH and the port's value is ZL.
extern "C" {
extern const change_table adapter_table;
}
__attribute__((aligned(256))) const change_table adapter_table PROGMEM = make_changes();

// The code for each mix of actions, reached through a table of 64 jumps (aligned so that
// the action code is ZL). Each mix is straight-line: a 16-bit step is two instructions on
// the count's pair with 0xFF (minus 0xFFFF is plus one).
asm(R"(
.macro adapter_axis act, lo, hi, invalid
  .if \act == 1
    sub \lo, r15
    sbc \hi, r15
  .elseif \act == 2
    add \lo, r15
    adc \hi, r15
  .elseif \act == 3
    inc \invalid
  .endif
.endm
.macro adapter_mix x, y, z
.Ladapter_mix_\x\()_\y\()_\z:
    adapter_axis \x, r4, r5, r10
    adapter_axis \y, r6, r7, r11
    adapter_axis \z, r8, r9, r12
  .if (\x == 3) + (\y == 3) + (\z == 3)
    ; An invalid transition while edges came faster than this handler runs (this run
    ; follows the last at once, or another edge came since its read): most likely two edges
    ; of one axis merged, not a glitch of the lines, so steps may be lost.
    sbrc r16, 7
    ori r16, ((\x == 3) << 0) | ((\y == 3) << 1) | ((\z == 3) << 2)
    sbic 0x1B, 1
    ori r16, ((\x == 3) << 0) | ((\y == 3) << 1) | ((\z == 3) << 2)
  .endif
  .if \x + \y + \z
    inc r17
    andi r16, 0x3F
    sbic 0x1B, 1
    ori r16, 0x80
  .else
    ; Nothing changed. Once is an edge read before its flag was cleared; twice in a row,
    ; right after a run that ended with an edge pending, means some line changed and changed
    ; back unseen: steps of an unknown axis may be lost.
    sbrs r16, 6
    rjmp 1f
    sbrc r16, 7
    ori r16, 0x08
1:
    andi r16, 0x3F
    ori r16, 0x40
    sbic 0x1B, 1
    ori r16, 0x80
  .endif
    out 0x3F, r13
    movw r30, r2
    reti
.endm
.macro adapter_jump x, y, z
    rjmp .Ladapter_mix_\x\()_\y\()_\z
.endm
    .section .text.adapter_mixes, "ax", @progbits
    .balign 512
    .global adapter_jumps
adapter_jumps:
    .irp z, 0, 1, 2, 3
    .irp y, 0, 1, 2, 3
    .irp x, 0, 1, 2, 3
    adapter_jump \x, \y, \z
    .endr
    .endr
    .endr
    .irp z, 0, 1, 2, 3
    .irp y, 0, 1, 2, 3
    .irp x, 0, 1, 2, 3
    adapter_mix \x, \y, \z
    .endr
    .endr
    .endr
    .text
)");

// The pin-change handler: the port read at its second instruction, one table lookup, the
// row for the next run, and one jump.
ISR(PCINT1_vect, ISR_NAKED) {
    asm volatile(R"(
        movw r2, r30
        in r30, %[pins]
        in r13, __SREG__
        mov r31, r14
        lpm r31, Z
        andi r30, 0x3F
        subi r30, hi8(-(adapter_table))
        mov r14, r30
        mov r30, r31
        ldi r31, pm_hi8(adapter_jumps)
        ijmp
    )" ::[pins] "I"(_SFR_IO_ADDR(PINC)));
}

namespace {

static_assert(proto::flag_lost(0) == 1 && proto::flag_lost(1) == 2 && proto::flag_lost(2) == 4,
              "the handler's bits 0-2 are the frames' loss flags");
static_assert(_SFR_IO_ADDR(PCIFR) == 0x1B && PCIF1 == 1 && _SFR_IO_ADDR(SREG) == 0x3F,
              "the mixes' sbic and out name PCIFR and SREG by number");

constexpr uint32_t us_per_tick = 4;  // Timer1 at 16 MHz / 64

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
    // The handler's registers: counts and totals 0, its row for the lines as they are now.
    asm volatile(R"(
        clr r4
        clr r5
        movw r6, r4
        movw r8, r4
        clr r10
        clr r11
        clr r12
        clr r16
        clr r17
        ldi r24, 0xFF
        mov r15, r24
        in r24, %[pins]
        andi r24, 0x3F
        subi r24, hi8(-(adapter_table))
        mov r14, r24
    )" ::[pins] "I"(_SFR_IO_ADDR(PINC))
                 : "r24", "memory");
    PCMSK1 = 0x3F;
    PCIFR = _BV(PCIF1);
    PCICR = _BV(PCIE1);
}

// Reads of the handler's registers, one instruction each (so each is one moment).
#define HANDLER_PAIR(reg) ({ uint16_t v_; asm volatile("movw %0, " reg : "=r"(v_)::"memory"); v_; })
#define HANDLER_BYTE(reg) ({ uint8_t v_; asm volatile("mov %0, " reg : "=r"(v_)::"memory"); v_; })

// The handler's bits that mean steps may be lost (r16 bits 0-3), taken and cleared. The
// clear is of the bits read only, in one instruction, so a bit the handler sets meanwhile
// stays for the next frame.
uint8_t take_handler_losses() {
    uint8_t bits;
    asm volatile("mov %0, r16\n\tandi %0, 0x0F\n\teor r16, %0" : "=d"(bits)::"memory");
    return bits;
}

// The counts carried into 32 bits, owned by the main loop.
struct carried {
    ext::counter16 count[proto::axes];
    uint8_t invalid_seen[proto::axes];  // the handler's 8 bits when last read
    uint32_t invalid_wraps[proto::axes];  // how often they wrapped, so the total is this * 256 + seen
    uint8_t lost;  // the loss flags of the axes whose steps may be lost since the last frame
    uint16_t ticks;  // Timer1 when the counts were read
} totals;

__attribute__((always_inline)) inline void carry_invalid(int axis, uint8_t now) {
    if (now < totals.invalid_seen[axis]) ++totals.invalid_wraps[axis];
    totals.invalid_seen[axis] = now;
}

inline uint32_t invalid_total(int axis) { return totals.invalid_wraps[axis] << 8 | totals.invalid_seen[axis]; }

// The invalid totals alone, after every byte put on the line: the handler raises each by at
// most one a run, and a run comes at most once for each instruction of this loop, so each
// must be carried within 256 instructions (a byte takes about 100).
inline void carry_invalids() {
    carry_invalid(0, HANDLER_BYTE("r10"));
    carry_invalid(1, HANDLER_BYTE("r11"));
    carry_invalid(2, HANDLER_BYTE("r12"));
}

// Everything, with the clock, as one moment when no run of the handler changed anything
// between the first read and the last (a few tries; in a storm of edges each value is
// still exact on its own). Once a turn of the main loop, so at most a frame apart: a frame
// takes under 10 000 instructions, far from the 32 768 runs that would wrap a 16-bit count
// unseen.
void carry_all() {
    uint16_t count[proto::axes];
    uint8_t invalid[proto::axes];
    uint16_t ticks = 0;
    for (uint8_t tries = 0; tries < 4; ++tries) {
        const uint8_t before = HANDLER_BYTE("r17");
        ticks = TCNT1;
        count[0] = HANDLER_PAIR("r4");
        count[1] = HANDLER_PAIR("r6");
        count[2] = HANDLER_PAIR("r8");
        invalid[0] = HANDLER_BYTE("r10");
        invalid[1] = HANDLER_BYTE("r11");
        invalid[2] = HANDLER_BYTE("r12");
        if (HANDLER_BYTE("r17") == before) break;
    }
    totals.ticks = ticks;
    for (int a = 0; a < proto::axes; ++a) {
        ext::signed_read(totals.count[a], count[a]);
        carry_invalid(a, invalid[a]);
    }
    const uint8_t lost = take_handler_losses();
    totals.lost = static_cast<uint8_t>(totals.lost | (lost & proto::flag_lost_all) | (lost & 8 ? proto::flag_lost_all : 0));
}

bool banner_wanted = true;

// A '?' from the PC asks for the banner (the rest of its line is ignored).
inline void read_request() {
    if (UCSR0A & _BV(RXC0)) {
        if (UDR0 == '?') banner_wanted = true;
    }
}

// One byte out as soon as the transmitter takes it, then the invalid totals carried while
// it is on the line. The wait is a tight loop: with the counting handler taking most of the
// chip, a fuller loop between bytes would leave gaps on the line.
inline void send_byte(char c) {
    while (!(UCSR0A & _BV(UDRE0))) read_request();
    UDR0 = c;
    carry_invalids();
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

// The banner, streamed and checksummed as it goes like a frame (and carried between bytes
// like one). The formatter that writes it into a buffer takes its fields in registers, some
// of them the handler's.
void send_banner(uint32_t boot_id) {
    uint16_t crc = proto::crc16_init;
    auto out = [&crc](char c) {
        send_byte(c);
        crc = proto::crc16_update(crc, static_cast<uint8_t>(c));
    };
    proto::emit_banner_body(proto::banner_text{fw::version, boot_id, true, fw::avr_stated_rate}, out);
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
    // A reset may have cut a frame short on the line: the banner starts a line of its own.
    send_text("\r\n", 2);

    sched::clock frames = {0, 0, false};
    proto::frame last = {};
    uint32_t last_us = 0;  // the clock's start
    uint16_t seq = 0;
    for (;;) {
        read_request();
        carry_all();
        const uint32_t now_us = ext::forward_read(clock_ticks, totals.ticks) * us_per_tick;
        if (banner_wanted) {
            banner_wanted = false;
            send_banner(boot_id);
            continue;
        }
        proto::frame f;
        for (int a = 0; a < proto::axes; ++a) {
            f.count[a] = static_cast<int32_t>(totals.count[a].total);
            f.invalid[a] = invalid_total(a);
        }
        const bool moving = sched::moved(f, last);
        if (!sched::due(frames, now_us, moving)) continue;
        f.boot = boot_id;
        f.seq = seq++;
        // Input above the stated rate flagged; the first frame too, its counts started at 0
        // when the clock did.
        const uint8_t lost =
            static_cast<uint8_t>(totals.lost | sched::above_rate<fw::avr_stated_rate, us_per_tick>(f, last, now_us - last_us));
        totals.lost = 0;
        f.flags = static_cast<uint8_t>(lost | sched::sent(frames, now_us, moving));
        send_frame(f);
        last = f;
        last_us = now_us;
    }
}
