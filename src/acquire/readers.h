#pragma once
#include "shell/state.h"

// Samples the port until a key is waiting or it has been quiet for more than
// 10 x time_display samples.
void poll_encoders(int16 time_display_value);

void encoder_interrupt();
void install_encoder_interrupt();
void disable_encoder_interrupt();
void restore_interrupt_vectors();
