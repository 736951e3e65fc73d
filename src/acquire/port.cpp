/*
 * Reaches the port registers and the interrupt mask one byte at a time, taking port addresses from
 * lpt_data_port on each call.
 */
#include "acquire/port.h"

#include "platform/platform.h"

std::uint16_t data_port() { return static_cast<std::uint16_t>(lpt_data_port); }
std::uint16_t control_port() { return static_cast<std::uint16_t>(data_port() + 2); }
std::uint8_t read_data() { return platform::in8(data_port()); }
void write_data(std::uint8_t value) { platform::out8(data_port(), value); }
std::uint8_t read_control() { return platform::in8(control_port()); }
void write_control(std::uint8_t value) { platform::out8(control_port(), value); }

void unmask_line(std::uint8_t bit) {
    std::uint8_t mask = platform::in8(pic_mask_port);
    // Other lines keep their bits: mask 0xB8 with bit 0x80 becomes 0x38.
    if (mask & bit) mask = static_cast<std::uint8_t>(mask & ~bit);
    platform::out8(pic_mask_port, mask);
}

void mask_line(std::uint8_t bit) {
    // A mask change made between this read and the write would be lost.
    std::uint8_t mask = platform::in8(pic_mask_port);
    if (!(mask & bit)) mask = static_cast<std::uint8_t>(mask | bit);
    platform::out8(pic_mask_port, mask);
}

void acknowledge_interrupt() { platform::out8(pic_command_port, pic_end_of_interrupt); }
