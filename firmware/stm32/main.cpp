// The counter adapter on an STM32F103C8 ("Blue Pill", 8 MHz crystal), never run on a real
// board: built and size-checked only.
//
// Three timers in encoder mode count every edge of both lines in hardware, through their
// input filters: X on TIM2 (PA0 lower line, PA1 higher), Y on TIM3 (PA6, PA7), Z on TIM4
// (PB6, PB7). Their 16-bit counts are carried into 32 bits each millisecond from SysTick
// (a timer would have to move 32768 counts in 1 ms, 32 M edges a second, to be misread).
// Timers cannot tell an invalid transition: the banner says so and the totals stay 0.
// Frames go out on USART1 (PA9 TX, PA10 RX) at 500000 baud, to a USB-serial dongle.
#include <stdint.h>

#include "../common/boot_id.h"
#include "../common/extend.h"
#include "../common/protocol.h"
#include "../common/rates.h"
#include "../common/schedule.h"
#include "../common/version.h"
#include "stm32f103.h"

namespace {

constexpr uint32_t axis_timer[proto::axes] = {reg::tim2, reg::tim3, reg::tim4};

// Each input's filter: 8 samples at the timers' 72 MHz must agree (CCMR1 IC1F/IC2F = 3), so a
// pulse shorter than about 110 ns does not count; the stated rate follows from it.
constexpr uint32_t filter_field = 3;
static_assert(fw::stm32_filter_samples == 8, "IC1F/IC2F = 3: 8 samples at the timer's clock");

// Written by SysTick and by the main loop with interrupts off.
ext::counter16 extended[proto::axes];
volatile uint32_t milliseconds;

inline void interrupts_off() { asm volatile("cpsid i" ::: "memory"); }
inline void interrupts_on() { asm volatile("cpsie i" ::: "memory"); }

void carry_counts() {
    for (int a = 0; a < proto::axes; ++a)
        ext::signed_read(extended[a], static_cast<uint16_t>(reg::tim_cnt(axis_timer[a])));
}

// 72 MHz from the 8 MHz crystal: PLL x9, two flash wait states, APB1 at 36 MHz (its timers
// still at 72 MHz), ADC at 12 MHz.
void start_clock() {
    reg::rcc_cr() |= reg::cr_hseon;
    while (!(reg::rcc_cr() & reg::cr_hserdy)) {
    }
    reg::flash_acr() = 0x10 | 2;  // prefetch on, 2 wait states
    reg::rcc_cfgr() = (7u << 18) | (1u << 16) | (4u << 8) | (2u << 14);  // PLL x9 from HSE, APB1 /2, ADC /6
    reg::rcc_cr() |= reg::cr_pllon;
    while (!(reg::rcc_cr() & reg::cr_pllrdy)) {
    }
    reg::rcc_cfgr() = (reg::rcc_cfgr() & ~3u) | 2u;  // the PLL drives the system clock
    while (((reg::rcc_cfgr() >> 2) & 3u) != 2u) {
    }
}

void set_pin(uint32_t port, int pin, uint32_t mode) {
    volatile uint32_t& cr = pin < 8 ? reg::gpio_crl(port) : reg::gpio_crh(port);
    const int shift = (pin & 7) * 4;
    cr = (cr & ~(0xFu << shift)) | mode << shift;
}

void start_hardware() {
    reg::rcc_apb2enr() |= reg::apb2_afio | reg::apb2_iopa | reg::apb2_iopb | reg::apb2_adc1 | reg::apb2_usart1;
    reg::rcc_apb1enr() |= reg::apb1_tim2 | reg::apb1_tim3 | reg::apb1_tim4 | reg::apb1_bkp | reg::apb1_pwr;
    // Encoder inputs with pull-ups.
    const struct {
        uint32_t port;
        int pin;
    } inputs[] = {{reg::gpioa, 0}, {reg::gpioa, 1}, {reg::gpioa, 6}, {reg::gpioa, 7}, {reg::gpiob, 6}, {reg::gpiob, 7}};
    for (const auto& in : inputs) {
        set_pin(in.port, in.pin, reg::pin_input_pull);
        reg::gpio_odr(in.port) |= 1u << in.pin;
    }
    set_pin(reg::gpioa, 9, reg::pin_af_push_pull);
    set_pin(reg::gpioa, 10, reg::pin_input_float);

    for (int a = 0; a < proto::axes; ++a) {
        const uint32_t t = axis_timer[a];
        // Both inputs on their own channel, each filtered.
        reg::tim_ccmr1(t) = (1u << 0) | (filter_field << 4) | (1u << 8) | (filter_field << 12);
        reg::tim_ccer(t) = 0;
        reg::tim_smcr(t) = 3;  // encoder mode 3: every edge of both inputs
        reg::tim_arr(t) = 0xFFFF;
        reg::tim_cnt(t) = 0;
        reg::tim_cr1(t) = 1;
        ext::start(extended[a], 0, 0);
    }

    reg::usart_brr() = 72000000 / proto::baud;  // 144: exact
    reg::usart_cr1() = reg::cr1_ue | reg::cr1_te | reg::cr1_re;

    reg::systick_load() = 72000 - 1;
    reg::systick_val() = 0;
    reg::systick_ctrl() = 7;  // the core clock, interrupt, on
}

// A reset counter in a backup register (kept across resets while the board has power),
// mixed with the low bits of the temperature sensor read a few times.
uint32_t make_boot_id() {
    reg::pwr_cr() |= reg::pwr_dbp;
    const uint32_t boots = (reg::bkp_dr1() + 1) & 0xFFFF;
    reg::bkp_dr1() = boots;
    reg::adc_smpr1() = 7u << 18;  // channel 16: the longest sample time
    reg::adc_sqr3() = 16;
    reg::adc_cr2() = (1u << 23) | (7u << 17) | (1u << 20) | 1u;  // sensor on, software start, ADC on
    for (volatile int i = 0; i < 1000; ++i) {
    }
    uint32_t noise = 0;
    for (int i = 0; i < 8; ++i) {
        reg::adc_cr2() |= 1u << 22;
        while (!(reg::adc_sr() & 2u)) {
        }
        noise = noise << 4 | (reg::adc_dr() & 0xF);
    }
    reg::adc_cr2() = 0;
    return proto::boot_id_mix(boots) ^ noise;
}

// The timers count up when their first input leads; the lower line is on the first input
// and counting up here means the higher line leads, hence the minus.
void snapshot(proto::frame& f) {
    interrupts_off();
    carry_counts();
    for (int a = 0; a < proto::axes; ++a) {
        f.count[a] = static_cast<int32_t>(0u - extended[a].total);  // modulo 2^32, like the count
        f.invalid[a] = 0;
    }
    interrupts_on();
}

}  // namespace

extern "C" void systick_handler() {
    carry_counts();
    milliseconds = milliseconds + 1;
}

int main() {
    start_clock();
    start_hardware();
    const uint32_t boot_id = make_boot_id();

    // A reset may have cut a frame short on the line: the banner starts a line of its own.
    char line[proto::max_line + 1] = {'\r', '\n'};
    int length = 2, sent_bytes = 0;
    bool banner_wanted = true;
    sched::clock frames = {0, 0, false};
    proto::frame last = {};
    uint32_t last_us = 0;  // the clock's start, when the counts were 0
    uint16_t seq = 0;
    for (;;) {
        if (sent_bytes < length && (reg::usart_sr() & reg::sr_txe)) reg::usart_dr() = static_cast<uint8_t>(line[sent_bytes++]);
        if (reg::usart_sr() & reg::sr_rxne) {
            if ((reg::usart_dr() & 0xFF) == '?') banner_wanted = true;
        }
        if (sent_bytes < length) continue;
        sent_bytes = 0;
        if (banner_wanted) {
            banner_wanted = false;
            length = proto::format_banner(fw::version, boot_id, false, fw::stm32_stated_rate, line);
            continue;
        }
        length = 0;
        const uint32_t now_us = milliseconds * 1000u;
        proto::frame f;
        snapshot(f);
        const bool moving = sched::moved(f, last);
        if (!sched::due(frames, now_us, moving)) continue;
        f.boot = boot_id;
        f.seq = seq++;
        // Input above the stated rate flagged (the timers cannot see an overrun).
        f.flags = static_cast<uint8_t>(sched::above_rate<fw::stm32_stated_rate, 1000>(f, last, now_us - last_us) |
                                       sched::sent(frames, now_us, moving));
        length = proto::format_frame(f, line);
        last = f;
        last_us = now_us;
    }
}
