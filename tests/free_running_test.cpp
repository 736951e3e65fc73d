#include "sim/free_running.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "sim/machine_model.h"

namespace {

using clock = sim::free_running::clock;
using std::chrono::nanoseconds;

// Everything that is not the encoders' data register: a byte per port and a log of writes.
class register_file final : public platform::machine {
public:
    std::uint8_t in8(std::uint16_t port) override { return static_cast<std::uint8_t>(port ^ 0x5A); }
    void out8(std::uint16_t port, std::uint8_t value) override { written.push_back({port, value}); }
    interrupt_handler get_vector(int vector) override { return vector == 15 ? handler : nullptr; }
    void set_vector(int vector, interrupt_handler h) override {
        if (vector == 15) handler = h;
    }
    struct write {
        std::uint16_t port;
        std::uint8_t value;
    };
    std::vector<write> written;
    interrupt_handler handler = nullptr;
};

void some_handler() {}

class free_machine : public ::testing::Test {
protected:
    register_file rest;
    sim::free_running machine{rest};
    clock::time_point t0 = clock::now() + std::chrono::hours(1);  // far off: no read disturbs it
    // X up at 1000/s, Y down at 500/s, Z up at 250/s, for 1 s.
    void start() {
        const double rate[3] = {1000, -500, 250};
        machine.run(t0, rate, 1.0);
    }
    clock::time_point at_us(std::int64_t us) const { return t0 + std::chrono::microseconds(us); }
};

TEST_F(free_machine, each_axis_steps_at_its_own_rate_a_third_of_a_step_behind_the_one_before) {
    start();
    struct {
        std::int64_t us;
        std::int64_t x, y, z;
    } const cases[] = {
        {-1, 0, 0, 0},          // before the start
        {0, 0, 0, 0},
        {999, 0, 0, 0},         // X's first step at 1 ms
        {1000, 1, 0, 0},
        {2665, 2, 0, 0},        // Y's first at (1 + 1/3) x 2 ms
        {2667, 2, -1, 0},
        {6665, 6, -2, 0},       // Z's first at (1 + 2/3) x 4 ms
        {6667, 6, -3, 1},
        {500'000, 500, -249, 124},
        {999'999, 999, -499, 249},
        {1'000'000, 1000, -499, 249},
        {1'002'000, 1000, -500, 249},  // Y's last step, staggered past the second
        {1'002'666, 1000, -500, 249},
        {1'002'667, 1000, -500, 250},  // Z's last
        {5'000'000, 1000, -500, 250},  // and then they stand
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.us);
        const clock::time_point t = at_us(c.us);
        EXPECT_EQ(machine.position(0, t), c.x);
        EXPECT_EQ(machine.position(1, t), c.y);
        EXPECT_EQ(machine.position(2, t), c.z);
        const std::int64_t p[3] = {c.x, c.y, c.z};
        EXPECT_EQ(machine.lines_at(t), sim::lines_for(p));
    }
    EXPECT_EQ(machine.final_position(0), 1000);
    EXPECT_EQ(machine.final_position(1), -500);
    EXPECT_EQ(machine.final_position(2), 250);
    EXPECT_EQ(machine.position(2, machine.end()), 250);
    EXPECT_EQ(machine.position(2, machine.end() - nanoseconds(2)), 249);
}

// Sampled finely enough, the lines never change two phases of an axis at once and a plain
// quadrature decoder counts every step, both ways: the byte and the position agree.
TEST_F(free_machine, finely_sampled_lines_decode_to_the_positions) {
    const double rate[3] = {3000, -2000, 1100};
    machine.run(t0, rate, 0.2);
    static const int up[4] = {2, 0, 3, 1};  // the state after 0, 1, 2, 3 moving up
    unsigned last = machine.lines_at(t0);
    std::int64_t count[3] = {0, 0, 0};
    int double_changes = 0;
    for (clock::time_point t = t0; t <= machine.end() + std::chrono::milliseconds(1); t += std::chrono::microseconds(20)) {
        const unsigned byte = machine.lines_at(t);
        for (int a = 0; a < 3; ++a) {
            const unsigned was = last >> (2 * a) & 3u, now = byte >> (2 * a) & 3u;
            if (was == now) continue;
            if (static_cast<unsigned>(up[was]) == now) ++count[a];
            else if (static_cast<unsigned>(up[now]) == was) --count[a];
            else ++double_changes;
        }
        last = byte;
    }
    EXPECT_EQ(double_changes, 0);
    EXPECT_EQ(count[0], 600);
    EXPECT_EQ(count[1], -400);
    EXPECT_EQ(count[2], 220);
    for (int a = 0; a < 3; ++a) EXPECT_EQ(count[a], machine.final_position(a));
}

TEST_F(free_machine, only_the_data_register_is_its_own) {
    start();
    EXPECT_EQ(machine.in8(888), 0);  // at rest before the start, not the register file's 888 ^ 0x5A
    EXPECT_EQ(machine.in8(890), static_cast<std::uint8_t>(890 ^ 0x5A));
    EXPECT_EQ(machine.in8(0x21), 0x21 ^ 0x5A);
    machine.out8(890, 0x11);
    machine.out8(888, 0x07);
    ASSERT_EQ(rest.written.size(), 2u);
    EXPECT_EQ(rest.written[0].port, 890);
    EXPECT_EQ(rest.written[0].value, 0x11);
    EXPECT_EQ(rest.written[1].port, 888);
    machine.set_vector(15, &some_handler);
    EXPECT_EQ(rest.handler, &some_handler);
    EXPECT_EQ(machine.get_vector(15), &some_handler);

    register_file other;
    sim::free_running on_632(other, 632);
    EXPECT_EQ(on_632.in8(632), 0);
    EXPECT_EQ(on_632.in8(888), static_cast<std::uint8_t>(888 ^ 0x5A));
}

TEST_F(free_machine, a_read_finds_the_encoders_where_the_clock_says) {
    const double rate[3] = {2000, 0, 0};
    const clock::time_point began = clock::now() - std::chrono::milliseconds(50);
    machine.run(began, rate, 0.01);  // long over: X stands at 20
    const std::int64_t p[3] = {20, 0, 0};
    EXPECT_EQ(machine.in8(888), sim::lines_for(p));
    EXPECT_EQ(machine.reads(), 1u);
}

// Only time in which the encoders move counts as a gap; the first read after the start is
// timed from the start.
TEST_F(free_machine, the_longest_gap_is_the_longest_unread_stretch_of_motion) {
    const double rate[3] = {1000, 1000, 1000};
    const auto gap_ms = [](const sim::free_running& m) { return m.longest_gap_ns() / 1e6; };

    machine.run(clock::now() + std::chrono::hours(1), rate, 1.0);  // not started
    machine.in8(888);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    machine.in8(888);
    EXPECT_EQ(machine.longest_gap_ns(), 0);

    machine.run(clock::now() - std::chrono::seconds(10), rate, 1.0);  // long stood still
    machine.in8(888);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    machine.in8(888);
    EXPECT_GE(gap_ms(machine), 1000.0);  // the whole motion went by unread before the first read
    EXPECT_LT(gap_ms(machine), 1010.0);  // and the stand after it does not count

    machine.run(clock::now(), rate, 10.0);  // moving
    machine.in8(888);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    machine.in8(888);
    machine.in8(888);
    EXPECT_GE(gap_ms(machine), 3.0);
    EXPECT_EQ(machine.reads(), 3u);
}

// A clock of the test's own: it stands where the test puts it, and goes on by `tick` at
// every look (so a stall, which waits on it, ends).
clock::time_point test_now;
nanoseconds test_tick{0};
clock::time_point test_clock() { return test_now += test_tick; }

// The machine tells the gaps in which any reader must have lost: two steps of an axis
// between two reads. X steps every 10 ms, so reads 1 ms apart lose nothing, and a read 25 ms
// after the one before has missed two steps at least.
TEST_F(free_machine, a_gap_that_held_two_steps_of_an_axis_is_a_loss_in_its_window) {
    const double rate[3] = {100, 0, 0};
    test_now = clock::now();
    test_tick = nanoseconds(0);
    machine.use_clock(test_clock);
    machine.set_window(100'000'000);  // windows of 100 ms
    machine.run(test_now, rate, 1.0);
    EXPECT_EQ(machine.windows(), 10);  // X alone moves: its last step at 1 s
    for (int i = 0; i < 20; ++i) {
        test_now += std::chrono::milliseconds(1);
        machine.in8(888);
    }
    EXPECT_EQ(machine.lossy_gaps(), 0u);
    EXPECT_EQ(machine.lossy_windows(), 0);
    test_now += std::chrono::milliseconds(25);
    machine.in8(888);
    EXPECT_EQ(machine.lossy_gaps(), 1u);
    EXPECT_EQ(machine.lossy_windows(), 1);
    EXPECT_EQ(machine.gaps_over(9), 1u);   // over 1 ms: the 25 ms gap alone
    EXPECT_EQ(machine.gaps_over(0), 21u);  // every gap over 1 us
}

// An injected stall holds the reader inside its read, and the gap it makes is the machine's
// to tell like any other.
TEST_F(free_machine, an_injected_stall_holds_the_read_and_loses_steps) {
    const double rate[3] = {2000, 0, 0};
    test_now = clock::now();
    test_tick = std::chrono::microseconds(10);
    machine.use_clock(test_clock);
    machine.inject_stalls(5'000'000, {3'000'000});
    machine.run(test_now, rate, 1.0);
    test_now += std::chrono::milliseconds(6);
    const clock::time_point before = test_now;
    machine.in8(888);  // the first stall is due
    EXPECT_GE(test_now - before, std::chrono::milliseconds(3));
    EXPECT_EQ(machine.lossy_gaps(), 1u);
    const clock::time_point again = test_now;
    machine.in8(888);  // the next is 5 ms on
    EXPECT_LT(test_now - again, std::chrono::milliseconds(1));
    EXPECT_EQ(machine.lossy_gaps(), 1u);
}

}  // namespace
