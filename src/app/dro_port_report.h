// dro's words at start-up about the parallel port it found, on the plain console.
#pragma once
#include <string>

#include "console/console.h"
#include "platform/linux/ppdev_machine.h"
#include "platform/lpt_registers.h"
#include "state/state.h"

// The machine's findings, with the advice that depends on how the program reads the port.
inline void show_port_report(const linux_port::startup_report& report) {
    std::string text = report.problem;
    if (irq_on == 1 && report.no_interrupt) {
        const lpt::irq_line& line = irq_mask_bit == lpt::irq5.mask_bit ? lpt::irq5 : lpt::irq7;
        text += linux_port::no_interrupt_advice(report, line.line);
    }
    if (text.empty()) return;
    console::plain_write(text + "Press any key to continue...");
    console::plain_wait_key();
}
