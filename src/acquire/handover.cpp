// Where the readers start from: the decoder history seeded from the port as counting starts,
// and the readers following the decoder when one hands over to the other.
#include <algorithm>
#include <cstdint>

#include "acquire/port.h"
#include "acquire/readers.h"
#include "platform/platform.h"

namespace {

// Both readers compare their next sample with the decoder's last states; -1 is no byte, so
// the next sample is decoded whatever the last one was.
void readers_follow_decoder() REQUIRES(platform::interrupt_flag) {
    for (reader_record* r : {&reader::poll, &reader::irq_reader}) {
        r->last_byte = -1;
        for (int a = 0; a < axis_count; ++a) r->last_state[a] = channel[a].laststate;
    }
}

// Both readers' watch on the time away starts again from `looked` (0: from their next look).
void restart_watch(std::int64_t looked) REQUIRES(platform::interrupt_flag) {
    for (reader_record* r : {&reader::poll, &reader::irq_reader}) r->looked_ns = looked;
}

// The decoder's last look at the port, whichever reader took it.
std::int64_t decoder_looked() REQUIRES(platform::interrupt_flag) {
    return std::max(reader::poll.looked_ns, reader::irq_reader.looked_ns);
}

}  // namespace

void hand_over_reader() {
    platform::interrupts_off guard;
    readers_follow_decoder();
    restart_watch(decoder_looked());
}

bool port_reading_resumes() {
    if (reader::handler_counting) return false;  // it counted all along
    platform::interrupts_off guard;
    const std::int64_t looked = decoder_looked();
    if (looked == 0) return false;  // nothing counted yet: counting starts here
    const std::int64_t now = platform::now_ns();
    bool could = false, missed = false;
    for (int a = 0; a < axis_count; ++a)
        if (could_change_twice(a, now - looked)) {
            could = true;
            missed = missed || !platform::nothing_hidden(a, looked, now);
        }
    if (!could) return false;  // back too soon to have missed anything: the watch goes on
    restart_watch(0);
    return missed;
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
    restart_watch(0);
}

void prepare_port() {
    write_data(0);
    write_control(control_inputs);
    restart_decoder_history();
}
