// The interrupt thread of the parallel-port backend over a fake ppdev: it sleeps until the
// driver counts an interrupt, takes the count, runs the handler of the unmasked line under
// the main loop's guard, and keeps the strobe-to-ACK chain going; masking stops it.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "acquire/readers.h"
#include "support/ppdev_fake.h"
#include "platform/linux/ppdev_machine.h"
#include "platform/platform.h"
#include "support/harness.h"

namespace {

using linux_port::fake_ppdev_system;
using linux_port::ppdev_machine;
using link = fake_ppdev_system::device::link;

constexpr const char* lpt1 = "/dev/parport0";
constexpr const char* lpt2 = "/dev/parport1";

std::atomic<int> runs_7{0};
std::atomic<int> runs_5{0};
std::atomic<int> last_byte{-1};
std::atomic<bool> send_eoi{true};
std::atomic<std::uint16_t> base{888};

// What the encoder handler does with the port: read the data, toggle the strobe, acknowledge.
void service() {
    const std::uint16_t b = base.load();
    last_byte.store(platform::in8(b));
    const std::uint16_t control = static_cast<std::uint16_t>(b + 2);
    platform::out8(control, (platform::in8(control) & 0x01) ? 0x10 : 0x11);
    if (send_eoi.load()) platform::out8(0x20, 0x20);
}
void handler_7() {
    runs_7.fetch_add(1);
    service();
}
void handler_5() {
    runs_5.fetch_add(1);
    service();
}

// Waits for a count the interrupt thread raises; the limit only keeps a broken build from hanging.
bool reaches(const std::atomic<int>& runs, int n) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (runs.load() < n) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

class ppdev_interrupts : public harness::dro_test {
protected:
    void SetUp() override {
        dro_test::SetUp();
        runs_7 = 0;
        runs_5 = 0;
        last_byte = -1;
        send_eoi = true;
        base = 888;
        sys.add_port(0, "888\t1912\n").data = 0x11;
        sys.add_port(1, "632\t1656\n").data = 0x22;
        machine = std::make_unique<ppdev_machine>(sys);
        platform::attach(machine.get());
        platform::out8(888, 0);
        platform::out8(890, 0x20);
    }
    void TearDown() override {
        machine->release();
        platform::attach(nullptr);
        machine.reset();
        dro_test::TearDown();
    }
    // As the program installs its handler: vector, port interrupt on, line unmasked.
    static void install(int vector, interrupt_handler h, std::uint8_t line_bit) {
        platform::interrupts_off guard;
        platform::set_vector(vector, h);
        platform::out8(static_cast<std::uint16_t>(base + 2), 0x10);
        platform::out8(0x21, platform::in8(0x21) & ~line_bit);
    }
    // As the program switches interrupt reading off: under the guard, so that no handler
    // is half-way through its own control write.
    static void port_interrupt_off() {
        platform::interrupts_off guard;
        platform::out8(static_cast<std::uint16_t>(base + 2), 0x00);
    }
    static void mask(std::uint8_t line_bit) {
        platform::interrupts_off guard;
        platform::out8(0x21, platform::in8(0x21) | line_bit);
    }
    static void unmask(std::uint8_t line_bit) {
        platform::interrupts_off guard;
        platform::out8(0x21, platform::in8(0x21) & ~line_bit);
    }

    fake_ppdev_system sys;
    std::unique_ptr<ppdev_machine> machine;
};

TEST_F(ppdev_interrupts, sleeps_until_the_driver_counts_then_runs_the_handler_once_per_count_taken) {
    // Before anything is installed the thread sleeps on its wake-up alone.
    ASSERT_TRUE(sys.sleeping(false));
    install(15, handler_7, 0x80);
    // Switching the port interrupt on raises the line once.
    ASSERT_TRUE(reaches(runs_7, 1));
    ASSERT_TRUE(sys.sleeping(true));
    EXPECT_EQ(runs_7.load(), 1);
    EXPECT_EQ(last_byte.load(), 0x11);

    // Three edges before the thread looks: one request, as the controller latches one.
    sys.dev(lpt1).data = 0x15;
    sys.raise(lpt1, 3);
    ASSERT_TRUE(sys.sleeping(true));
    EXPECT_EQ(runs_7.load(), 2);
    EXPECT_EQ(last_byte.load(), 0x15);
    EXPECT_EQ(sys.pending_irqs(lpt1), 0);
    EXPECT_EQ(runs_5.load(), 0);
}

TEST_F(ppdev_interrupts, the_strobe_pulse_keeps_the_chain_going_on_either_ack_edge_until_the_line_is_masked) {
    for (const link edge : {link::on_set, link::on_clear}) {
        SCOPED_TRACE(edge == link::on_set ? "port interrupts as the strobe bit sets" : "as it clears");
        sys.dev(lpt1).ack = edge;
        const int before = runs_7.load();
        install(15, handler_7, 0x80);
        // Nothing but the handler's own strobe toggles raises these.
        ASSERT_TRUE(reaches(runs_7, before + 200));
        mask(0x80);
        const int after_mask = runs_7.load();
        ASSERT_TRUE(sys.sleeping(false));
        EXPECT_EQ(runs_7.load(), after_mask);
        EXPECT_EQ(sys.locked_dev(lpt1).pins & 0x01, 0);  // the pulse leaves the strobe where it was
        port_interrupt_off();
    }
}

TEST_F(ppdev_interrupts, a_masked_line_holds_the_request_until_it_is_unmasked) {
    platform::set_vector(15, handler_7);
    platform::out8(890, 0x10);
    ASSERT_TRUE(sys.sleeping(false));
    EXPECT_EQ(runs_7.load(), 0);
    unmask(0x80);
    ASSERT_TRUE(reaches(runs_7, 1));
    ASSERT_TRUE(sys.sleeping(true));
    EXPECT_EQ(runs_7.load(), 1);
}

TEST_F(ppdev_interrupts, the_handler_run_is_the_one_on_the_vector_of_the_unmasked_line) {
    platform::set_vector(15, handler_7);
    install(13, handler_5, 0x20);
    ASSERT_TRUE(reaches(runs_5, 1));
    ASSERT_TRUE(sys.sleeping(true));
    EXPECT_EQ(runs_7.load(), 0);

    mask(0x20);
    unmask(0x80);
    sys.raise(lpt1);
    ASSERT_TRUE(reaches(runs_7, 1));
    ASSERT_TRUE(sys.sleeping(true));
    EXPECT_EQ(runs_5.load(), 1);
}

TEST_F(ppdev_interrupts, while_the_main_loop_holds_interrupts_off_the_handler_waits) {
    install(15, handler_7, 0x80);
    ASSERT_TRUE(reaches(runs_7, 1));
    ASSERT_TRUE(sys.sleeping(true));
    {
        platform::interrupts_off guard;
        sys.raise(lpt1);
        // The thread has taken the count and is trying to deliver it.
        ASSERT_TRUE(sys.until([](fake_ppdev_system& f) { return f.locked_dev(lpt1).irqs == 0; }));
        EXPECT_EQ(runs_7.load(), 1);
    }
    ASSERT_TRUE(reaches(runs_7, 2));
    ASSERT_TRUE(sys.sleeping(true));
    EXPECT_EQ(runs_7.load(), 2);
}

TEST_F(ppdev_interrupts, port_interrupt_off_drops_edges_and_on_again_starts_afresh) {
    install(15, handler_7, 0x80);
    ASSERT_TRUE(reaches(runs_7, 1));
    port_interrupt_off();
    ASSERT_TRUE(sys.sleeping(false));
    sys.raise(lpt1, 5);
    ASSERT_TRUE(sys.sleeping(false));
    EXPECT_EQ(runs_7.load(), 1);
    // On again: the stale edges are dropped and the line is raised once.
    install(15, handler_7, 0x80);
    ASSERT_TRUE(reaches(runs_7, 2));
    ASSERT_TRUE(sys.sleeping(true));
    EXPECT_EQ(runs_7.load(), 2);
    EXPECT_EQ(sys.pending_irqs(lpt1), 0);
}

TEST_F(ppdev_interrupts, no_further_interrupt_until_the_last_one_is_acknowledged) {
    send_eoi = false;
    install(15, handler_7, 0x80);
    ASSERT_TRUE(reaches(runs_7, 1));
    sys.raise(lpt1);
    ASSERT_TRUE(sys.sleeping(false));
    EXPECT_EQ(runs_7.load(), 1);
    send_eoi = true;
    platform::out8(0x20, 0x20);
    ASSERT_TRUE(reaches(runs_7, 2));
    ASSERT_TRUE(sys.sleeping(true));
    EXPECT_EQ(runs_7.load(), 2);
}

TEST_F(ppdev_interrupts, a_port_change_while_the_chain_runs_moves_the_chain_to_the_new_port) {
    sys.dev(lpt1).ack = link::on_clear;
    sys.dev(lpt2).ack = link::on_clear;
    install(15, handler_7, 0x80);
    ASSERT_TRUE(reaches(runs_7, 100));
    // The LPT Port dialog: the address changes, then 0 goes to the new data register.
    base = 632;
    platform::out8(632, 0);
    const int moved = runs_7.load();
    ASSERT_TRUE(reaches(runs_7, moved + 100));
    EXPECT_EQ(last_byte.load(), 0x22);
    EXPECT_EQ(machine->device(), lpt2);
    mask(0x80);
    ASSERT_TRUE(sys.sleeping(false));
    EXPECT_FALSE(sys.locked_dev(lpt1).claimed);
    for (const std::string& call : sys.calls()) EXPECT_NE(call, "close of a closed descriptor");
}

TEST_F(ppdev_interrupts, release_stops_a_running_chain_and_closes_everything) {
    sys.dev(lpt1).ack = link::on_set;
    install(15, handler_7, 0x80);
    ASSERT_TRUE(reaches(runs_7, 100));
    machine->release();
    const int stopped = runs_7.load();
    EXPECT_EQ(sys.open_descriptors(), 0);
    EXPECT_FALSE(sys.dev(lpt1).claimed);
    EXPECT_EQ(runs_7.load(), stopped);
}

TEST_F(ppdev_interrupts, the_program_s_handler_counts_each_interrupt_s_sample) {
    // The X encoder walks up (0, 2, 3, 1, ...) one interrupt per step.
    set_defaults();
    irq_on = 1;
    sys.dev(lpt1).data = 0;
    install_encoder_interrupt();
    ASSERT_TRUE(sys.sleeping(true));
    const int walk[] = {2, 3, 1, 0, 2, 3, 1, 0, 2, 3, 1, 0};
    for (int state : walk) {
        sys.dev(lpt1).data = static_cast<std::uint8_t>(state);
        sys.raise(lpt1);
        ASSERT_TRUE(sys.sleeping(true));
    }
    disable_encoder_interrupt();
    ASSERT_TRUE(sys.sleeping(false));
    // A fresh decoder history makes the first two changes invalid; the other ten count.
    real80 expected = 0;
    for (int i = 0; i < 10; ++i) expected += unit[0];
    platform::interrupts_off guard;
    EXPECT_EQ(encoder[0].count, expected);
    EXPECT_EQ(channel[0].errors, 2);
    EXPECT_EQ(encoder[1].count, 0);
    EXPECT_EQ(machine->pic_mask() & 0x80, 0x80);
    EXPECT_EQ(platform::in8(890), 0x00);
}

// The main loop rests in interrupt mode until the handler has found the lines changed: an
// interrupt with a new byte wakes it, one with the same byte does not.
TEST_F(ppdev_interrupts, an_interrupt_that_finds_new_lines_wakes_the_resting_main_loop) {
    set_defaults();
    irq_on = 1;
    sys.dev(lpt1).data = 0;
    install_encoder_interrupt();
    ASSERT_TRUE(sys.sleeping(true));
    (void)platform::rest_main(platform::wake_change, std::chrono::nanoseconds(0));  // the start's
    sys.raise(lpt1);  // the same byte
    ASSERT_TRUE(sys.sleeping(true));
    EXPECT_EQ(platform::rest_main(platform::wake_change, std::chrono::milliseconds(50)), 0u);
    sys.dev(lpt1).data = 2;
    sys.raise(lpt1);
    EXPECT_EQ(platform::rest_main(platform::wake_change, std::chrono::seconds(5)), unsigned(platform::wake_change));
    disable_encoder_interrupt();
}

}  // namespace
