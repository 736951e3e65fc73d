#pragma once
#include "shell/state.h"

// Samples the port until a key is waiting or it has been quiet for more than
// 10 x time_display samples.
void poll_encoders(int16 time_display_value);

void encoder_interrupt();
void install_encoder_interrupt();
void disable_encoder_interrupt();
void restore_interrupt_vectors();

// Shared by the two readers, each on its own record.
// Keeps a rotary axis (0..2) within one turn and counts its revolutions.
void rotary_bookkeeping(int axis, reader_record& reader);
// A data-register byte that differs from the reader's last one: every axis whose state
// changed is flagged for redraw and stepped through the decoder.
void decode_sample(unsigned byte, reader_record& reader);

// After an axis's count direction was reversed the readers exchange its two phase bits, so
// its decoder history and both readers' last states are exchanged the same way: the next
// sample then sees no phantom change, and the next move counts, the other way, from where
// the axis stood. Call with the encoder interrupt held off.
void exchange_phase_history(int axis);
