#include "platform/sim/sim_pc.h"

namespace sim {

void bios_handler() {}

pc::pc() {
    for (auto& v : vectors_) v.store(&bios_handler);
}

int pc::port_index(std::uint16_t base) {
    switch (base) {
    case 888: return 0;
    case 632: return 1;
    case 956: return 2;
    default: return -1;
    }
}

std::uint8_t pc::in8(std::uint16_t port) {
    if (port == encoder_port.load(std::memory_order_relaxed))
        return lines.load(std::memory_order_relaxed);
    if (port == 0x21) return mask_.load();
    if (int i = port_index(port); i >= 0) return data_[i].load();
    if (int i = port_index(static_cast<std::uint16_t>(port - 2)); i >= 0) return control_[i].load();
    return floating_bus;
}

void pc::out8(std::uint16_t port, std::uint8_t value) {
    {
        std::lock_guard<std::mutex> lock(log_mutex_);
        // Keep the recent writes only: the interrupt handler writes at every interrupt.
        if (log_.size() >= 4096) log_.erase(log_.begin(), log_.begin() + 2048);
        log_.push_back(write{port, value});
    }
    if (port == 0x21) {
        mask_.store(value);
    } else if (port == 0x20) {
        if (value == 0x20) eoi_count_.fetch_add(1);
    } else if (int i = port_index(port); i >= 0) {
        data_[i].store(value);
    } else if (int j = port_index(static_cast<std::uint16_t>(port - 2)); j >= 0) {
        control_[j].store(value);
    }
}

interrupt_handler pc::get_vector(int vector) {
    return vector >= 0 && vector < 256 ? vectors_[vector].load() : nullptr;
}

void pc::set_vector(int vector, interrupt_handler handler) {
    if (vector >= 0 && vector < 256) vectors_[vector].store(handler);
}

std::vector<pc::write> pc::writes() const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
}

void pc::clear_writes() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.clear();
}

std::uint8_t pc::control_register(std::uint16_t base) const {
    const int i = port_index(base);
    return i >= 0 ? control_[i].load() : 0;
}

}  // namespace sim
