// The counter adapter's counts arrive on the count source's thread as an interrupt would:
// held off by interrupts_off like the encoder interrupt, and taking turns with it.
#include <atomic>
#include <chrono>
#include <thread>

#include "acquire/readers.h"
#include "acquire/whole_counts.h"
#include "platform/counter/count_source.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "support/pty_adapter.h"

namespace {

using namespace std::chrono_literals;

class counter_delivery : public harness::dro_test {};

TEST_F(counter_delivery, no_count_changes_while_the_main_loop_holds_interrupts_off) {
    pty_adapter dev(dir + "/adapter");
    counter::count_source source(dev.link_path());
    source.set_handler(&apply_whole_counts);
    attach_count_source(&source);
    unit_X = 1.0L;
    source.start();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (dev.take_received().find('?') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    dev.send_banner(9);
    ASSERT_TRUE(source.wait_for_banner(5s));
    // The adapter moves X one step a frame as fast as the line takes them.
    std::atomic<bool> stop{false};
    std::atomic<std::int32_t> sent{0};
    std::thread adapter_side([&] {
        std::int32_t c[3] = {0, 0, 0};
        while (!stop.load()) {
            dev.send_frame(c);
            sent.store(c[0]);
            ++c[0];
            std::this_thread::sleep_for(100us);
        }
    });
    int holds_seen_moving = 0;
    real80 before_hold = 0;
    for (int i = 0; i < 300; ++i) {
        {
            platform::interrupts_off guard;
            const real80 first = encoder_X.count;
            // Frames keep arriving meanwhile; none is applied inside the hold.
            const auto until = std::chrono::steady_clock::now() + 300us;
            while (std::chrono::steady_clock::now() < until) platform::cpu_relax();
            ASSERT_EQ(encoder_X.count, first);
            if (first != before_hold) ++holds_seen_moving;
            before_hold = first;
            channel_X.changed = 0;
        }
        std::this_thread::sleep_for(200us);
    }
    stop.store(true);
    adapter_side.join();
    // Every frame sent is applied in the end: the last count is the last frame's.
    const std::int32_t last = sent.load();
    const auto until = std::chrono::steady_clock::now() + 5s;
    real80 now = -1;
    while (std::chrono::steady_clock::now() < until) {
        {
            platform::interrupts_off guard;
            now = encoder_X.count;
        }
        if (now == static_cast<real80>(last)) break;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(now, static_cast<real80>(last));
    EXPECT_GT(holds_seen_moving, 10);
    source.stop();
}

TEST_F(counter_delivery, the_adapter_and_the_card_deliver_in_turn) {
    // Two delivering threads: neither ever finds the other inside its delivery.
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::atomic<bool> stop{false};
    auto deliverer = [&] {
        while (!stop.load()) {
            if (!platform::begin_delivery()) continue;
            if (inside.fetch_add(1) != 0) overlap.store(true);
            platform::cpu_relax();
            inside.fetch_sub(1);
            platform::end_delivery();
        }
    };
    std::thread a(deliverer), b(deliverer);
    for (int i = 0; i < 2000; ++i) {
        platform::interrupts_off guard;
        if (inside.load() != 0) overlap.store(true);  // nor inside the main thread's hold
    }
    stop.store(true);
    a.join();
    b.join();
    EXPECT_FALSE(overlap.load());
}

}  // namespace
