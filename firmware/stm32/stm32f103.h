// The few STM32F103 registers the counter adapter uses (from the reference manual, RM0008),
// as plain addresses: no vendor library.
#pragma once
#include <stdint.h>

namespace reg {

inline volatile uint32_t& at(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }

// Reset and clocks.
constexpr uint32_t rcc = 0x40021000;
inline volatile uint32_t& rcc_cr() { return at(rcc + 0x00); }
inline volatile uint32_t& rcc_cfgr() { return at(rcc + 0x04); }
inline volatile uint32_t& rcc_apb2enr() { return at(rcc + 0x18); }
inline volatile uint32_t& rcc_apb1enr() { return at(rcc + 0x1C); }
constexpr uint32_t cr_hseon = 1u << 16, cr_hserdy = 1u << 17, cr_pllon = 1u << 24, cr_pllrdy = 1u << 25;
constexpr uint32_t apb2_afio = 1u << 0, apb2_iopa = 1u << 2, apb2_iopb = 1u << 3, apb2_adc1 = 1u << 9,
                   apb2_usart1 = 1u << 14;
constexpr uint32_t apb1_tim2 = 1u << 0, apb1_tim3 = 1u << 1, apb1_tim4 = 1u << 2, apb1_bkp = 1u << 27,
                   apb1_pwr = 1u << 28;

inline volatile uint32_t& flash_acr() { return at(0x40022000); }

// Ports: CRL/CRH hold 4 bits a pin (MODE, CNF).
constexpr uint32_t gpioa = 0x40010800, gpiob = 0x40010C00;
inline volatile uint32_t& gpio_crl(uint32_t port) { return at(port + 0x00); }
inline volatile uint32_t& gpio_crh(uint32_t port) { return at(port + 0x04); }
inline volatile uint32_t& gpio_odr(uint32_t port) { return at(port + 0x0C); }
constexpr uint32_t pin_input_pull = 0x8;   // CNF 10, MODE 00 (up or down by ODR)
constexpr uint32_t pin_input_float = 0x4;  // CNF 01, MODE 00
constexpr uint32_t pin_af_push_pull = 0xB; // CNF 10, MODE 11 (50 MHz)

// General-purpose timers (TIM2..TIM4), 16-bit.
constexpr uint32_t tim2 = 0x40000000, tim3 = 0x40000400, tim4 = 0x40000800;
inline volatile uint32_t& tim_cr1(uint32_t t) { return at(t + 0x00); }
inline volatile uint32_t& tim_smcr(uint32_t t) { return at(t + 0x08); }
inline volatile uint32_t& tim_ccmr1(uint32_t t) { return at(t + 0x18); }
inline volatile uint32_t& tim_ccer(uint32_t t) { return at(t + 0x20); }
inline volatile uint32_t& tim_cnt(uint32_t t) { return at(t + 0x24); }
inline volatile uint32_t& tim_arr(uint32_t t) { return at(t + 0x2C); }

// USART1 (on APB2).
constexpr uint32_t usart1 = 0x40013800;
inline volatile uint32_t& usart_sr() { return at(usart1 + 0x00); }
inline volatile uint32_t& usart_dr() { return at(usart1 + 0x04); }
inline volatile uint32_t& usart_brr() { return at(usart1 + 0x08); }
inline volatile uint32_t& usart_cr1() { return at(usart1 + 0x0C); }
constexpr uint32_t sr_rxne = 1u << 5, sr_txe = 1u << 7;
constexpr uint32_t cr1_re = 1u << 2, cr1_te = 1u << 3, cr1_ue = 1u << 13;

// ADC1, for the temperature sensor's noise.
constexpr uint32_t adc1 = 0x40012400;
inline volatile uint32_t& adc_sr() { return at(adc1 + 0x00); }
inline volatile uint32_t& adc_cr2() { return at(adc1 + 0x08); }
inline volatile uint32_t& adc_smpr1() { return at(adc1 + 0x0C); }
inline volatile uint32_t& adc_sqr3() { return at(adc1 + 0x34); }
inline volatile uint32_t& adc_dr() { return at(adc1 + 0x4C); }

// Backup domain: a register kept across resets while VDD or VBAT holds.
inline volatile uint32_t& pwr_cr() { return at(0x40007000); }
constexpr uint32_t pwr_dbp = 1u << 8;
inline volatile uint32_t& bkp_dr1() { return at(0x40006C04); }

// SysTick.
inline volatile uint32_t& systick_ctrl() { return at(0xE000E010); }
inline volatile uint32_t& systick_load() { return at(0xE000E014); }
inline volatile uint32_t& systick_val() { return at(0xE000E018); }

}  // namespace reg
