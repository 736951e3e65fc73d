// The setup screens change fields that the interrupt handler writes at any moment. A
// stand-in handler fires as often as it can while the screens run; it keeps invariants
// that a half-applied change would break, and under the thread sanitizer any access
// outside the guard is reported as a race even when the timing hid it.
#include <atomic>
#include <thread>

#include "support/reset.h"
#include "platform/platform.h"
#include "rotary/modes.h"
#include "rotary/rotary_settings.h"
#include "setup/master.h"
#include "support/harness.h"

namespace {

using harness::dro_test;

constexpr int esc = console::key_esc;

// Count, errors and revolutions rise together; the three recorded states move together.
void lockstep_handler() {
    encoder_X.count += 1;
    channel_X.errors += 1;
    rotary_X.revolutions = static_cast<int16>(rotary_X.revolutions + 1);
    const int16 next = static_cast<int16>((channel_X.laststate + 1) & 3);
    channel_X.laststate = next;
    channel_X.laststate2 = next;
    channel_X.laststate3 = next;
}

// Steps in the counting direction: the count read in that direction equals the steps taken.
void direction_handler() {
    encoder_X.count += channel_X.count_dir == 0 ? 1 : -1;
    channel_X.errors += 1;
}

class interrupt_source {
public:
    explicit interrupt_source(interrupt_handler h)
        : thread_([this, h] {
              while (!stop_.load()) {
                  platform::deliver_interrupt(h);
                  std::this_thread::yield();
              }
          }) {}
    ~interrupt_source() { stop(); }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class screens_under_interrupts : public dro_test {
protected:
    void SetUp() override {
        dro_test::SetUp();
        console::set_text_mode(40);
        rotary_X.on = 1;
        rotary_X.counts_per_rev = 1 << 20;  // the stand-in never wraps
    }
};

TEST_F(screens_under_interrupts, rotary_zero_undo_and_direction_are_never_half_applied) {
    interrupt_source source(lockstep_handler);
    for (int i = 0; i < 300; ++i) {
        keys({'r', 'r', 'd', 'r', 'd', esc});
        rotary_settings('x');
    }
    source.stop();
    EXPECT_EQ(encoder_X.count, static_cast<long double>(channel_X.errors));
    EXPECT_EQ(rotary_X.revolutions, static_cast<int16>(channel_X.errors));
    EXPECT_EQ(channel_X.laststate2, channel_X.laststate);
    EXPECT_EQ(channel_X.laststate3, channel_X.laststate);
}

// On the Mode B and the Master Mode screen alike.
TEST_F(screens_under_interrupts, linear_direction_reversal_is_never_half_applied) {
    rotary_X.on = 0;
    const struct {
        const char* name;
        int16 mode;
        void (*open)(char);
    } screens[] = {{"Mode B", 2, mode_settings}, {"Master Mode", 0, master_settings}};
    for (const auto& screen : screens) {
        reset_program_state();
        display_mode = screen.mode;
        interrupt_source source(direction_handler);
        for (int i = 0; i < 300; ++i) {
            keys({'c', 'c', 'c', esc});
            screen.open('x');
        }
        source.stop();
        const long double along = channel_X.count_dir == 0 ? encoder_X.count : -encoder_X.count;
        EXPECT_EQ(along, static_cast<long double>(channel_X.errors)) << screen.name;
        EXPECT_EQ(channel_X.count_dir, 0) << screen.name;  // 900 reversals
    }
}

// The zero saves count and errors at one instant and the undo gives both back at one instant:
// the handler's lockstep of the two survives any number of zeros and undos. An undo that gave
// them back in two holds leaves them apart whenever a step lands in between; many openings
// give the stand-in handler the chance.
TEST_F(screens_under_interrupts, master_zero_and_undo_are_never_half_applied) {
    rotary_X.on = 0;
    interrupt_source source(lockstep_handler);
    int apart = 0;
    for (int i = 0; i < 5000; ++i) {
        keys({'r', 'r', esc});  // zero and undo; the next opening zeroes afresh
        master_settings('x');
        platform::interrupts_off guard;
        if (encoder_X.count != static_cast<long double>(channel_X.errors)) ++apart;
    }
    source.stop();
    EXPECT_EQ(apart, 0) << "openings after which count and errors had come apart";
}

}  // namespace
