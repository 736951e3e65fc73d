// With the encoders still, interrupt reading must leave the processor free: neither the
// interrupt thread nor the readout loop may spin when nothing moves.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "shell/shell.h"
#include "support/harness.h"
#include "support/sim_lockstep.h"

namespace {

using clock_type = std::chrono::steady_clock;

double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void write_config_with_irq_on() {
    std::ofstream f("encode.cfg", std::ios::binary);
    f << "888\n10\n0.001\n0.001\n0.001\n0.01\n0.01\n0.01\n0\n0\n0\n0\n0\n0\n1\n1\n1\n4\n4\n4\n0\n0\n0\n0\n0\n0\n"
         "888\n889\n890\n15\n128\n0\n0\n0\n0\n0\n0\n720\n720\n720\n0\n0\n0\n1\n10";
}

// As the program waits for the terminal: a key from another thread.
void wait_for_key() {
    if (!harness::wait_for([] { return console::key_ready(); })) throw harness::script_ended();
}
// As dro-sim rests in the readout when nothing is sampled there.
void rest(bool may_sleep) {
    if (may_sleep) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class idle_interrupt_readout : public harness::dro_test {
protected:
    void TearDown() override {
        pc.stop_interrupts();
        dro_test::TearDown();
    }
};

TEST_F(idle_interrupt_readout, uses_little_processor_time_while_nothing_moves) {
    write_config_with_irq_on();
    console::set_key_waiter(wait_for_key);
    console::set_idle_hook(rest);
    pc.start_interrupts();
    double cpu = 0, wall = 0;
    std::uint64_t delivered = 0;
    std::thread operator_thread([&] {
        // The program's own thread runs program_main; this one is the operator.
        console::push_key('r');
        ASSERT_TRUE(harness::wait_for([&] { return pc.interrupts_delivered() > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the start-up
        const double cpu0 = cpu_seconds();
        const std::uint64_t d0 = pc.interrupts_delivered();
        const auto t0 = clock_type::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cpu = cpu_seconds() - cpu0;
        wall = std::chrono::duration<double>(clock_type::now() - t0).count();
        delivered = pc.interrupts_delivered() - d0;
        console::push_key(console::key_esc);
        console::push_key('q');
        console::push_key('y');
    });
    EXPECT_EQ(program_main(), 0);
    operator_thread.join();
    const double share = cpu / wall;
    std::printf("idle interrupt readout: %.3f s of processor time in %.3f s (%.1f%% of one processor), "
                "%llu interrupts\n",
                cpu, wall, 100.0 * share, static_cast<unsigned long long>(delivered));
    // A spinning thread takes a whole processor; resting costs a few percent at most.
    EXPECT_LT(share, 0.5);
}

}  // namespace
