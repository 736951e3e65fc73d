#include "acquire/port.h"
#include "acquire/readers.h"
#include "platform/platform.h"

// Runs as the port's interrupt: no lock, no wait, no allocation, no output.
void encoder_interrupt() {
    platform::handler_entry();
    reader_record& r = reader::irq_reader;
    const int16 byte = read_data();
    note_time_away(r, platform::now_ns());
    if (byte != r.last_byte) decode_sample(static_cast<unsigned>(byte), r);
    r.last_byte = byte;
    // The strobe is wired back to the interrupt line: toggling it asks for the next one.
    const std::uint8_t control = read_control();
    write_control((control & control_strobe) ? control_irq_enable
                                             : static_cast<std::uint8_t>(control_irq_enable | control_strobe));
    acknowledge_interrupt();
}

void install_encoder_interrupt() {
    platform::interrupts_off guard;
    // Only a vector whose earlier handler can be put back at exit is taken over (an
    // edited encode.cfg can name any number).
    saved_handler_record* saved = saved_irq_handler(irq_vector);
    if (saved && platform::get_vector(irq_vector) != &encoder_interrupt) {
        if (!saved->saved) {
            saved->saved = true;
            saved->handler = platform::get_vector(irq_vector);
        }
        platform::set_vector(irq_vector, &encoder_interrupt);
    }
    hand_over_reader();
    write_control(control_irq_enable);
    unmask_line(static_cast<std::uint8_t>(irq_mask_bit));
    reader::handler_counting = true;
}

void disable_encoder_interrupt() {
    platform::interrupts_off guard;
    write_control(control_off);
    mask_line(static_cast<std::uint8_t>(irq_mask_bit));
    reader::handler_counting = false;
    hand_over_reader();
}

void restore_interrupt_vectors() {
    platform::interrupts_off guard;
    for (const lpt::irq_line& line : lpt::irq_lines) {
        saved_handler_record* saved = saved_irq_handler(line.vector);
        if (saved->saved) platform::set_vector(line.vector, saved->handler);
    }
}
