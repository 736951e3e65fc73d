#include <atomic>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "setup/frame.h"
#include "shell/display.h"
#include "support/harness.h"

namespace {

using harness::dro_test;

// Stands for the interrupt handler: one step on X and its redraw flag.
void step_x() {
    encoder_X.count += 1;
    channel_X.changed = 1;
}

class readout_display_interrupt : public dro_test {};

// Steps arrive while the readout draws; clearing the flag before reading the count means the
// last step is always drawn, and the guard keeps the count whole.
TEST_F(readout_display_interrupt, no_step_is_left_undrawn) {
    channel_X.places = 0;
    draw_readout_frame();
    constexpr int steps = 200000;
    std::atomic<bool> done{false};
    std::thread interrupts([&] {
        for (int delivered = 0; delivered < steps;)
            if (platform::deliver_interrupt(step_x)) ++delivered;
            else std::this_thread::yield();
        done.store(true);
    });
    while (!done.load()) display_pass();
    interrupts.join();
    display_pass();
    EXPECT_EQ(text(10, 16, 8), "200000  ");
    EXPECT_EQ(channel_X.changed, 0);
}

}  // namespace
