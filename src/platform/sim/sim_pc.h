// The simulated PC: three parallel ports (the encoders hang on one of them), the primary
// interrupt controller's mask and command ports, and the interrupt vector table.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace sim {

class pc : public platform::machine {
public:
    pc();
    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    interrupt_handler get_vector(int vector) override;
    void set_vector(int vector, interrupt_handler handler) override;

    // The encoder lines (bits 0..5, plus 6 and 7) as the data register of the encoder
    // port reads them.
    std::atomic<std::uint8_t> lines{0};
    // Base address of the port the encoders are wired to.
    std::atomic<std::uint16_t> encoder_port{888};
    // What an address with nothing behind it reads.
    static constexpr std::uint8_t floating_bus = 0xFF;

    // Every register write, for tests.
    struct write {
        std::uint16_t port;
        std::uint8_t value;
    };
    std::vector<write> writes() const;
    void clear_writes();
    std::uint8_t control_register(std::uint16_t base) const;  // last written, 0 at start
    std::uint8_t pic_mask() const { return mask_.load(); }
    int end_of_interrupts() const { return eoi_count_.load(); }

private:
    static int port_index(std::uint16_t base);  // 0..2 for 888, 632, 956; -1 otherwise
    std::atomic<std::uint8_t> data_[3]{};
    std::atomic<std::uint8_t> control_[3]{};
    std::atomic<std::uint8_t> mask_{0xB8};  // lines 3, 4, 5 and 7 masked, as a PC boots
    std::atomic<int> eoi_count_{0};
    std::atomic<interrupt_handler> vectors_[256]{};
    mutable std::mutex log_mutex_;
    std::vector<write> log_;
};

// A handler standing for whatever the vector held before the program started.
void bios_handler();

}  // namespace sim
