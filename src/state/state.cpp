#include "state/state.h"

#include "platform/lpt_registers.h"
#include "state/settings.h"

int16 lpt_data_port;
int16 lpt_status_port;
int16 lpt_control_port;
int16 irq_vector;
int16 irq_mask_bit;
int16 irq_on;
int16 time_display;
int16 display_mode;
int16 debug_backlash;
saved_handler_record saved_irq_handler_13;
saved_handler_record saved_irq_handler_15;

encoder_record encoder[axis_count];
real80 unit[axis_count];
channel_record channel[axis_count];
backlash_record backlash[axis_count];
backlash_history_record backlash_history[axis_count];
rotary_record rotary[axis_count];
int16 restart_at_zero[axis_count];
int16 restart_at_count[axis_count];
real80 mode_zero[5][axis_count];
int16 lathe_diameter[axis_count];
int32 fastest_rate[axis_count];

// The pointer leads to the global record itself, so what a caller writes through it stays. Callers
// must be ready for null.
saved_handler_record* saved_irq_handler(int vector) {
    if (vector == lpt::irq5.vector) return &saved_irq_handler_13;
    if (vector == lpt::irq7.vector) return &saved_irq_handler_15;
    return nullptr;
}

void set_defaults() {
    display_mode = 0;
    debug_backlash = 0;
    for (int a = 0; a < axis_count; ++a) {
        encoder[a] = encoder_record{0.0L};
        channel[a] = channel_record{};
        backlash[a] = backlash_record{};
        backlash[a].rightleft = 1;
        backlash_history[a] = backlash_history_record{};
        rotary[a] = rotary_record{};
        restart_at_zero[a] = 0;
        restart_at_count[a] = 0;
        lathe_diameter[a] = 0;
        fastest_rate[a] = default_fastest_rate;
    }
    for (auto& row : mode_zero)
        for (auto& z : row) z = 0.0L;
    // The 45 numbers of encode.cfg, from its table.
    set_setting_defaults();
}
