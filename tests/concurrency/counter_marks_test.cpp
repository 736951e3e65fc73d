// The readout's marks for the counter adapter on the screen model: a link that is not live,
// and a restart until each axis is zeroed, in colours that stand out.
#include <atomic>
#include <chrono>
#include <thread>

#include "acquire/whole_counts.h"
#include "acquire/zero.h"
#include "platform/counter/count_source.h"
#include "setup/frame.h"
#include "shell/display.h"
#include "support/harness.h"
#include "support/pty_adapter.h"

namespace {

using namespace std::chrono_literals;

class counter_marks : public harness::dro_test {
protected:
    // Display passes until row `row` holds `text` (narrow cells), for up to 5 s.
    bool shows(int row, const std::string& text) {
        for (int i = 0; i < 2500; ++i) {
            display_pass();
            if (console::row_text(row).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    bool blank(int row) { return shows(row, std::string(39, ' ')); }
};

TEST_F(counter_marks, not_live_and_restarted_are_marked_until_put_right) {
    pty_adapter dev(dir + "/adapter");
    counter::count_source source(dev.link_path());
    source.set_handler(&apply_whole_counts);
    attach_count_source(&source);
    source.start();
    draw_readout_frame();
    ASSERT_TRUE(shows(counter_mark_row[0], "COUNTER NOT LIVE"));
    const int col = console::row_text(counter_mark_row[0]).find("COUNTER") + 1;
    EXPECT_TRUE(colors(counter_mark_row[0], col, 16, 14, 4));
    for (int i = 0; i < 2500 && dev.take_received().find('?') == std::string::npos; ++i) std::this_thread::sleep_for(2ms);
    dev.send_banner(1);
    const std::int32_t c[3] = {0, 0, 0};
    std::thread heartbeat([&] {
        for (int i = 0; i < 400; ++i) {
            dev.send_frame(c);
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_TRUE(blank(counter_mark_row[0]));
    dev.send_banner(2);  // restarted without being unplugged
    EXPECT_TRUE(shows(counter_mark_row[1], "COUNTER RESTARTED: ZERO OR SET X Y Z"));
    zero_axis('y');
    EXPECT_TRUE(shows(counter_mark_row[1], "COUNTER RESTARTED: ZERO OR SET X Z"));
    // Drawn again with the frame.
    draw_readout_frame();
    EXPECT_TRUE(shows(counter_mark_row[1], "COUNTER RESTARTED: ZERO OR SET X Z"));
    zero_axis('x');
    zero_axis('z');
    EXPECT_TRUE(blank(counter_mark_row[1]));
    heartbeat.join();
    source.stop();
}

// Where a machinist looks while moving: frames skipped on the adapter's line, a lost step as
// a possible error on its axis, an impossible jump as an axis to zero or set.
TEST_F(counter_marks, skipped_frames_losses_and_jumps_are_marked_on_the_readout) {
    pty_adapter dev(dir + "/adapter");
    counter::count_source source(dev.link_path());
    source.set_handler(&apply_whole_counts);
    attach_count_source(&source);
    source.start();
    draw_readout_frame();
    for (int i = 0; i < 2500 && dev.take_received().find('?') == std::string::npos; ++i) std::this_thread::sleep_for(2ms);
    dev.send_banner(1);
    std::int32_t c[3] = {0, 0, 0};
    dev.send_frame(c);
    EXPECT_TRUE(blank(counter_mark_row[0]));
    dev.send_frame(c, nullptr, proto::flag_frames_skipped | proto::flag_lost(2));
    EXPECT_TRUE(shows(counter_mark_row[0], "COUNTER SKIPPING FRAMES"));
    EXPECT_TRUE(shows(axis_row[2], "E1"));
    c[1] = 1 << 30;
    dev.send_frame(c);
    EXPECT_TRUE(shows(counter_mark_row[1], "COUNTER JUMPED: ZERO OR SET Y"));
    EXPECT_TRUE(shows(axis_row[1], "E1"));
    zero_axis('y');
    EXPECT_TRUE(blank(counter_mark_row[1]));
    // A second still after the skip, the line is clear again while frames come.
    std::atomic<bool> stop{false};
    std::thread heartbeat([&] {
        while (!stop.load()) {
            dev.send_frame(c);
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_TRUE(blank(counter_mark_row[0]));
    stop.store(true);
    heartbeat.join();
    source.stop();
}

}  // namespace
