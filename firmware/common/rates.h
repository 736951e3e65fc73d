// The fastest edge rate per axis each firmware counts exactly for any mix of axes: the rate
// its banner states. Here beside each other so that the protocol page's examples are checked
// against the figures the boards send.
#pragma once
#include <stdint.h>

namespace fw {

// The AVR's pin-change handler takes at most about 40 cycles from one read of the lines to
// the next when edges keep coming (measured in simavr), and two edges of one axis are counted
// apart when the second comes after the read that saw the first. With 40% phase error an
// axis's shorter gap is 0.6 of the mean: 0.6 * 16 MHz / 40 = 240 000 edges a second. The
// benchmark (bench_firmware) finds every mix exact to 240 000 at the least; the stated rate
// keeps a margin below that for the real chip.
constexpr uint32_t avr_stated_rate = 200000;

// The STM32's timers count in hardware through their input filters, 8 samples at 72 MHz. The
// shortest gap between two edges of an axis must cover the filter, and with 40% phase error
// that gap is 0.6 of the mean: 0.6 * 72 MHz / 8 = 5.4 M edges a second. The 16-bit counts
// are carried every millisecond, which holds up to 32767 counts in that time, far above.
constexpr uint32_t stm32_timer_hz = 72000000;
constexpr uint32_t stm32_filter_samples = 8;
constexpr uint32_t stm32_stated_rate = stm32_timer_hz / stm32_filter_samples / 10 * 6;
static_assert(stm32_stated_rate / 1000 < 32768, "the millisecond carry keeps up with the stated rate");

}  // namespace fw
