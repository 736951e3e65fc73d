// Positions, the datums of Modes A to D and the active tool kept across a restart of the
// program, where the counter adapter kept counting meanwhile: same adapter boot, same counts.
#pragma once
#include <cstdint>

#include "state/state.h"

namespace fn {

struct kept_axis {
    std::int32_t raw;  // the adapter's count at the moment the rest was taken
    real80 count;
    real80 position;
    int16 revolutions;
    backlash_history_record history;
    real80 zero[4];  // Modes A to D
};

struct kept_record {
    bool present;           // the file held kept positions
    std::uint32_t boot_id;  // of the adapter they were counted on
    // steady_clock nanoseconds when they were taken: the machine may have moved for as long
    // since, at the adapter's rate, before the next reading.
    std::int64_t taken_ns;
    kept_axis axis[axis_count];
    int16 tool;
};

// [main] What the file gave, or what the next save writes.
extern kept_record kept;

// Takes the present positions into `kept` when an adapter with a banner counts; else marks
// it absent. A save takes it first.
void take_kept_positions();

// At start-up, after the file was read: brings the kept positions back when the adapter
// that counts now has the boot id they were counted on, else says on the readout why not.
void restore_kept_positions();

}  // namespace fn
