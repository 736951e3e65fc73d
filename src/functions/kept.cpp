#include "functions/kept.h"

#include <chrono>

#include "acquire/whole_counts.h"
#include "functions/functions.h"
#include "platform/platform.h"

namespace fn {

kept_record kept{};

void take_kept_positions() {
    const counter::count_source* source = attached_count_source();
    kept.present = false;
    if (source == nullptr) return;
    platform::interrupts_off guard;
    // Without a reading the counts stand on nothing the adapter could give back.
    if (!adapter.based) return;
    for (int a = 0; a < axis_count; ++a)
        if (adapter.restarted[a] == 1) return;
    kept.present = true;
    kept.boot_id = adapter.boot_id;
    kept.taken_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    for (int a = 0; a < axis_count; ++a) {
        kept_axis& k = kept.axis[a];
        k.raw = adapter.last_count[a];
        k.count = encoder[a].count;
        k.revolutions = rotary[a].revolutions;
        k.position = backlash[a].position;
        k.history = backlash_history[a];
        for (int m = 0; m < 4; ++m) k.zero[m] = mode_zero[m + 1][a];
    }
    kept.tool = active_tool;
}

void restore_kept_positions() {
    if (!kept.present) return;
    const counter::count_source* source = attached_count_source();
    if (source == nullptr) {
        readout_note = "POSITIONS NOT KEPT: PARALLEL PORT";
        return;
    }
    if (!source->have_banner()) {
        readout_note = "POSITIONS NOT KEPT: ADAPTER SILENT";
        return;
    }
    bool same = false;
    {
        platform::interrupts_off guard;
        same = source->boot_id() == kept.boot_id && (!adapter.based || adapter.boot_id == kept.boot_id);
        if (same) {
            // The adapter's count at the save becomes the base: its next reading moves each
            // axis by what the machine moved while the program was closed.
            adapter.based = true;
            adapter.boot_id = kept.boot_id;
            for (int a = 0; a < axis_count; ++a) {
                const kept_axis& k = kept.axis[a];
                adapter.last_count[a] = k.raw;
                adapter.last_ns[a] = kept.taken_ns;
                adapter.suspect[a] = false;
                adapter.restarted[a] = 0;
                encoder[a].count = k.count;
                rotary[a].revolutions = k.revolutions;
                channel[a].changed = 1;
            }
        }
    }
    if (!same) {
        readout_note = "POSITIONS NOT KEPT: ADAPTER RESTARTED";
        return;
    }
    for (int a = 0; a < axis_count; ++a) {
        const kept_axis& k = kept.axis[a];
        backlash[a].position = k.position;
        backlash_history[a] = k.history;
        for (int m = 0; m < 4; ++m) mode_zero[m + 1][a] = k.zero[m];
    }
    if (kept.tool >= 0 && kept.tool <= tool_count) active_tool = kept.tool;
    readout_note = "POSITIONS KEPT FROM THE LAST RUN";
}

}  // namespace fn
