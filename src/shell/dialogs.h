// The main menu's settings dialogs: port, interrupt line, time display, interrupt toggle, zero all.
#pragma once

void dialog_box();
void interrupt_toggle();
void lpt_port_dialog();
void irq_dialog();
void time_display_dialog();
void zero_all_encoders();
