#include "state/state.h"

#include "platform/lpt_registers.h"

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

saved_handler_record* saved_irq_handler(int vector) {
    if (vector == lpt::irq5.vector) return &saved_irq_handler_13;
    if (vector == lpt::irq7.vector) return &saved_irq_handler_15;
    return nullptr;
}

void set_defaults() {
    lpt_data_port = 888;
    lpt_status_port = 889;
    lpt_control_port = 890;
    irq_vector = lpt::irq7.vector;
    irq_mask_bit = lpt::irq7.mask_bit;
    irq_on = 0;
    time_display = 10;
    display_mode = 0;
    debug_backlash = 0;
    for (int a = 0; a < axis_count; ++a) {
        encoder[a] = encoder_record{0.0L};
        unit[a] = 0.001L;
        channel[a] = channel_record{};
        channel[a].show_errors = 1;
        channel[a].places = 4;
        backlash[a] = backlash_record{};
        backlash[a].distance = 0.01L;
        backlash[a].rightleft = 1;
        backlash_history[a] = backlash_history_record{};
        rotary[a] = rotary_record{};
        rotary[a].counts_per_rev = 720;
        restart_at_zero[a] = 0;
        restart_at_count[a] = 0;
        lathe_diameter[a] = 0;
        fastest_rate[a] = default_fastest_rate;
    }
    for (auto& row : mode_zero)
        for (auto& z : row) z = 0.0L;
}
