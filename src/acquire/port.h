// The parallel port and the interrupt controller, over the platform's I/O space.
#pragma once
#include <cstdint>

#include "platform/lpt_registers.h"
#include "state/state.h"

using lpt::pic_command_port;
using lpt::pic_mask_port;
using lpt::pic_end_of_interrupt;

using lpt::control_inputs;      // data lines as inputs, port interrupt off
using lpt::control_irq_enable;  // port interrupt on
using lpt::control_strobe;
constexpr std::uint8_t control_off = 0x00;

std::uint16_t data_port();     // lpt_data_port as an I/O address
std::uint16_t control_port();  // lpt_data_port + 2
std::uint8_t read_data();
void write_data(std::uint8_t value);
std::uint8_t read_control();
void write_control(std::uint8_t value);
// Start-up: 0 to the data register, then 0x20 to the control register; the decoder history
// then starts from the port's reading.
void prepare_port();
// Interrupt controller line bits (the caller disables processor interrupts around them).
void unmask_line(std::uint8_t bit);
void mask_line(std::uint8_t bit);
void acknowledge_interrupt();

// The 2-bit state (0..3) of axis 0..2 in a data-register byte: its lower bit plus twice its
// higher bit, or the two exchanged when the axis counts the other way (count_dir 1).
inline int16 axis_state(unsigned byte, int axis, int16 count_dir) {
    const unsigned low = (byte >> (2 * axis)) & 1u;
    const unsigned high = (byte >> (2 * axis + 1)) & 1u;
    return static_cast<int16>(count_dir == 1 ? high + 2 * low : low + 2 * high);
}
