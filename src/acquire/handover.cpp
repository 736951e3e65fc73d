// Where the readers start from: the decoder history seeded from the port as counting starts,
// and the readers following the decoder when one hands over to the other.
#include "acquire/port.h"
#include "acquire/readers.h"
#include "platform/platform.h"

namespace {

// Both readers compare their next sample with the decoder's last states; -1 is no byte, so
// the next sample is decoded whatever the last one was. Their watch on the time away starts
// again: neither was reading in between.
void readers_follow_decoder() REQUIRES(platform::interrupt_flag) {
    for (reader_record* r : {&reader::poll, &reader::irq_reader}) {
        r->last_byte = -1;
        r->looked_ns = 0;
        for (int a = 0; a < axis_count; ++a) r->change_ns[a] = r->change_interval_ns[a] = 0;
        for (int a = 0; a < axis_count; ++a) r->last_state[a] = channel[a].laststate;
    }
}

}  // namespace

void hand_over_reader() {
    platform::interrupts_off guard;
    readers_follow_decoder();
}

void restart_decoder_history() {
    platform::interrupts_off guard;
    const unsigned byte = read_data();
    for (int a = 0; a < axis_count; ++a) {
        channel_record& ch = channel[a];
        const int16 s = axis_state(byte, a, ch.count_dir);
        // s after a neighbour after s: a clean window for a step either way.
        ch.laststate = s;
        ch.laststate2 = static_cast<int16>(s ^ 1);
        ch.laststate3 = s;
    }
    readers_follow_decoder();
}

void prepare_port() {
    write_data(0);
    write_control(control_inputs);
    restart_decoder_history();
}
