// Placeholder until this part is built.
#include "shell/dialogs.h"

void dialog_box() {}
void interrupt_toggle() {}
void lpt_port_dialog() {}
void irq_dialog() {}
void time_display_dialog() {}
void zero_all_encoders() {}
