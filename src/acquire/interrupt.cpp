// Placeholder until this part is built.
#include "acquire/readers.h"

void encoder_interrupt() {}
void install_encoder_interrupt() {}
void disable_encoder_interrupt() {}
void restore_interrupt_vectors() {}
