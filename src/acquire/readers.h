// The two encoder readers (polling and interrupt), their private records and the hand-over between them.
#pragma once
#include <cstdint>

#include "state/state.h"

// A reader's own record: the polling reader and the interrupt handler keep one each. The
// handler's is [handler] (see state/state.h), the polling reader's [main].
struct reader_record {
    int16 last_byte;      // the data-register byte of the previous sample; -1: none yet
    int16 quiet_samples;  // polling reader only
    int16 calls_to_look;  // polling reader only: calls left before it looks at the clock again
    int16 last_state[axis_count];  // the state formed for each axis at the last changed sample
    // The reader's watch on its time away from the port: its last look at the clock
    // (platform::now_ns), taken right after a read; 0: none since the watch started.
    std::int64_t looked_ns;
    // The possible errors it gave for time away, per axis (apart from the decoder's own).
    std::uint32_t away_marks[axis_count];
};
namespace reader {
extern reader_record poll;
extern reader_record irq_reader GUARDED_BY(platform::interrupt_flag);
extern bool handler_counting;  // [main] installed with its line unmasked
}  // namespace reader

// Both records back to a fresh process's (all zero), with no handler installed.
void reset_readers();

// Samples the port until a key is waiting or it has been quiet for more than
// 10 x time_display samples.
void poll_encoders(int16 time_display_value);

void encoder_interrupt();
// Installing and disabling also hand the counting over to the reader that takes over.
void install_encoder_interrupt();
void disable_encoder_interrupt();
void restore_interrupt_vectors();

// Shared by the two readers, each on its own record.
// Keeps a rotary axis (0..2) within one turn: the count becomes the position's place in
// its turn and the revolutions its whole turns (floor), whatever path led there.
void rotary_bookkeeping(int axis) REQUIRES(platform::interrupt_flag);
// A data-register byte that differs from the reader's last one: every axis whose state
// changed is flagged for redraw, stepped through the decoder and, when rotary, kept within
// its turn.
void decode_sample(unsigned byte, reader_record& reader) REQUIRES(platform::interrupt_flag);

// The reader looks at the clock (`now`, from platform::now_ns) right after a read: every
// axis that could have changed twice since its last look (its fastest_rate bounds how often
// it changes), whatever it did before, gets a possible error, unless the machine knows that
// axis changed at most once meanwhile. Two changes unseen show as both phases changed, three
// as a step back and four as nothing.
void note_time_away(reader_record& reader, std::int64_t now) REQUIRES(platform::interrupt_flag);
// Whether axis a (0..2) could have changed twice in `away_ns`: two changes come at least a
// second over its fastest_rate apart.
bool could_change_twice(int a, std::int64_t away_ns);

// The reader that counts next starts from the states the decoder last saw, and its watch
// on the time away goes on from the decoder's last look, whichever reader took it: a switch
// between polling and interrupt reading counts no error, and a time nobody read the port
// in between is seen as any other. Takes the interrupt guard itself.
void hand_over_reader();

// The readout loop counts again after a time away from the port that it knew of (the menu,
// a dialog, a setup screen, with the polling reader and no handler counting meanwhile).
// True when counts may have been missed meanwhile (an axis could have changed twice and the
// machine cannot say nothing was lost): the readout says so once, and the watch starts again
// instead of marking every axis. Takes the interrupt guard itself.
bool port_reading_resumes();

// The decoder history and both readers start from the port's present reading, as if each
// axis had just made a clean step there: the first move then counts in full. For start-up
// and after the port or the interrupt line changed. Takes the interrupt guard itself.
void restart_decoder_history();

// After an axis's count direction was reversed the readers exchange its two phase bits, so
// its decoder history and both readers' last states are exchanged the same way: the next
// sample then sees no phantom change, and the next move counts, the other way, from where
// the axis stood. Call with the encoder interrupt held off.
void exchange_phase_history(int axis) REQUIRES(platform::interrupt_flag);
