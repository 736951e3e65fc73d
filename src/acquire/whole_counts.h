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
    // [handler] Set on every axis when the adapter restarted (a new boot id: its counts
    // began again at 0); cleared by the main loop once the operator zeroed or set the axis.
    int16 restarted[axis_count] GUARDED_BY(platform::interrupt_flag);
};
extern adapter_record adapter;

// Above this many steps in one reading the move is applied as one multiplication; see the
// definition.
constexpr std::int64_t stepwise_limit = 65536;

// Runs as an interrupt (the count source's thread, excluded by interrupts_off): each
// axis's count moves by the 32-bit difference from the last count applied, one unit a
// step as the decoder moves it; new invalid totals are added to the axis's errors.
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

// Back to a fresh process's (tests).
void reset_adapter();
