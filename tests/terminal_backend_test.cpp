// The backend plugged in behind the screen model with one call, and taken out again.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "console/console.h"

namespace {

// Counts calls instead of keeping a flag, so that a second start without a stop between would
// show.
struct recording_display final : console::display_device {
    int starts = 0, stops = 0;
    void start() override { ++starts; }
    void stop() override { ++stops; }
};

struct recording_plain final : console::plain_console {
    std::string written;
    int waits = 0;
    void write(std::string_view text) override { written += text; }
    void wait_key() override { ++waits; }
};

// Kept outside the fixture because counting_idle is a plain function with no object to write to.
// Only idles is cleared before each test, so last_may_sleep means something only after an idle
// call.
int idles = 0;
bool last_may_sleep = false;
void counting_idle(bool may_sleep) {
    ++idles;
    last_may_sleep = may_sleep;
}
// Queues a key when asked to wait, which lets get_key return 'k' with nobody typing.
void pushing_waiter() { console::push_key('k'); }

class backend : public ::testing::Test {
protected:
    void SetUp() override {
        console::reset();
        idles = 0;
    }
    void TearDown() override { console::reset(); }
};

TEST_F(backend, one_call_plugs_in_every_part_and_an_empty_record_takes_them_out) {
    recording_display display;
    recording_plain plain;
    console::set_backend(console::backend{&display, pushing_waiter, counting_idle, &plain});

    // The display starts once, at the first text mode, and stops when the mode is restored.
    console::set_text_mode(80);
    // Going from 80 to 40 columns changes the mode of a display already running, so starts stays
    // at 1 until restore_mode has stopped it.
    console::set_text_mode(40);
    EXPECT_EQ(display.starts, 1);
    console::restore_mode();
    EXPECT_EQ(display.stops, 1);
    console::set_text_mode(80);
    EXPECT_EQ(display.starts, 2);

    EXPECT_EQ(console::get_key(), 'k');
    console::idle(true);
    EXPECT_EQ(idles, 1);
    EXPECT_TRUE(last_may_sleep);
    console::plain_write("message");
    console::plain_wait_key();
    EXPECT_EQ(plain.written, "message");
    EXPECT_EQ(plain.waits, 1);

    console::set_backend(console::backend{});
    // The display was started twice and stopped once, so a console still holding it would stop it
    // here and raise stops to 2.
    console::restore_mode();
    EXPECT_EQ(display.stops, 1) << "a display taken out was still stopped";
    // With no waiter and no key queued, get_key must throw instead of waiting for a key that
    // cannot come.
    EXPECT_THROW(console::get_key(), std::runtime_error);
    console::idle(true);
    EXPECT_EQ(idles, 1);
}

TEST_F(backend, a_test_may_replace_one_part_and_keep_the_others) {
    recording_display display;
    console::set_backend(console::backend{&display, nullptr, counting_idle, nullptr});
    // Fills the waiter the record left null; the idle and display checks that follow show that the
    // other parts survive.
    console::set_key_waiter(pushing_waiter);
    EXPECT_EQ(console::get_key(), 'k');
    console::idle(false);
    EXPECT_EQ(idles, 1);
    console::set_text_mode(80);
    EXPECT_EQ(display.starts, 1);
}

}  // namespace
