// The counter adapter's whole counts applied to the records the readers fill, so every
// screen shows them as it shows the port's.
#pragma once
#include <cstdint>

#include "platform/counter/count_source.h"
#include "state/state.h"

// What the readout last took from the adapter.
struct adapter_record {
    bool based GUARDED_BY(platform::interrupt_flag);  // [handler] a reading is the starting point
    std::uint32_t boot_id GUARDED_BY(platform::interrupt_flag);  // [handler] of that reading
    // [handler] the adapter's count and invalid total last applied
    std::int32_t last_count[axis_count] GUARDED_BY(platform::interrupt_flag);
    std::uint32_t last_invalid[axis_count] GUARDED_BY(platform::interrupt_flag);
    // [handler] when last_count was read (steady_clock nanoseconds)
    std::int64_t last_ns[axis_count] GUARDED_BY(platform::interrupt_flag);
    // [handler] A count no machine could have reached since last_count, not applied; a
    // later count that follows on from it says the count is really there.
    bool suspect[axis_count] GUARDED_BY(platform::interrupt_flag);
    std::int32_t suspect_count[axis_count] GUARDED_BY(platform::interrupt_flag);
    std::int64_t suspect_ns[axis_count] GUARDED_BY(platform::interrupt_flag);
    // [handler] restarted_all on every axis when the adapter restarted (its counts began
    // again at 0), jumped on an axis whose count moved further than its rate allows;
    // cleared by the main loop once the operator zeroed or set the axis.
    int16 restarted[axis_count] GUARDED_BY(platform::interrupt_flag);
};
constexpr int16 restarted_all = 1;
constexpr int16 jumped = 2;
extern adapter_record adapter;

// Above this many steps in one reading the move is applied as one multiplication; see the
// definition.
constexpr std::int64_t stepwise_limit = 65536;

// Runs as an interrupt (the count source's thread, excluded by interrupts_off): each
// axis's count moves by the 32-bit difference from the last count applied, one unit a
// step as the decoder moves it; new invalid totals are added to the axis's errors. A move
// beyond the reading's rate is not applied: the axis keeps its position, gets a possible
// error and is marked to be zeroed or set. A loss the adapter flags is a possible error.
void apply_whole_counts(const counter::reading& r);

// The source that counts instead of the parallel port; nullptr (the default): the port.
void attach_count_source(counter::count_source* source);
counter::count_source* attached_count_source();
inline bool counting_by_adapter() { return attached_count_source() != nullptr; }

// False when the adapter counts and cannot count invalid transitions: it has no E count.
bool errors_counted();

// The operator zeroed or set axis a: its count is trusted again. Takes the guard itself.
void counter_axis_trusted(int a);
// Whether any axis is still to be zeroed or set after a restart, and which (guarded).
bool counter_restarted(bool axes[axis_count]);
// The same for axes marked for an impossible jump alone.
bool counter_jumped(bool axes[axis_count]);

// Back to a fresh process's (tests).
void reset_adapter();
