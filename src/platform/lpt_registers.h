// The register map of the PC's parallel ports and of its primary interrupt controller, as
// the program and every machine under it use them.
#pragma once
#include <cstdint>

namespace lpt {

// The three ports a PC may have, by base address (LPT1, LPT2, LPT3).
inline constexpr std::uint16_t lpt1_base = 888;  // 0x378
inline constexpr std::uint16_t lpt2_base = 632;  // 0x278
inline constexpr std::uint16_t lpt3_base = 956;  // 0x3BC
inline constexpr std::uint16_t port_bases[] = {lpt1_base, lpt2_base, lpt3_base};

// A port's registers, from its base address.
inline constexpr std::uint16_t data_offset = 0;
inline constexpr std::uint16_t status_offset = 1;
inline constexpr std::uint16_t control_offset = 2;

// Bits of the control register.
inline constexpr std::uint8_t control_strobe = 0x01;
inline constexpr std::uint8_t control_pins = 0x0F;        // strobe, autofeed, init, select-in
inline constexpr std::uint8_t control_irq_enable = 0x10;  // the port raises its interrupt line
inline constexpr std::uint8_t control_inputs = 0x20;      // data lines as inputs

// The primary interrupt controller.
inline constexpr std::uint16_t pic_command_port = 0x20;
inline constexpr std::uint16_t pic_mask_port = 0x21;
inline constexpr std::uint8_t pic_end_of_interrupt = 0x20;
inline constexpr std::uint8_t pic_boot_mask = 0xB8;  // lines 3, 4, 5 and 7 masked, as a PC boots
inline constexpr int pic_first_vector = 8;           // the vector of line 0

// An interrupt line a parallel port can be set to.
struct irq_line {
    int line;
    std::uint8_t mask_bit;  // its bit in the controller's mask register
    int vector;             // its entry in the vector table
};
inline constexpr irq_line irq7{7, 0x80, 15};
inline constexpr irq_line irq5{5, 0x20, 13};
inline constexpr irq_line irq_lines[] = {irq7, irq5};

static_assert(irq7.mask_bit == 1u << irq7.line && irq7.vector == pic_first_vector + irq7.line);
static_assert(irq5.mask_bit == 1u << irq5.line && irq5.vector == pic_first_vector + irq5.line);

// The port's line by its number, nullptr for a line no port uses.
constexpr const irq_line* irq_by_line(int line) {
    for (const irq_line& l : irq_lines)
        if (l.line == line) return &l;
    return nullptr;
}

}  // namespace lpt
