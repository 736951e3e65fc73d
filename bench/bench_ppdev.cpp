// What one sample costs in the program's ppdev layer (the backend and its system-call seam,
// over a fake driver that answers at once, so no system call is made) against the simulated
// bus, in the same run; and beside it one real system call that fails at once, the lower
// bound of a real PPRDATA.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "support/reset.h"
#include "acquire/readers.h"
#include "console/console.h"
#include "support/ppdev_fake.h"
#include "platform/linux/ppdev_machine.h"
#include "platform/linux/ppdev_system.h"
#include "platform/platform.h"
#include "sim/sim_pc.h"
#include "ratio_report.h"
#include "state/state.h"

namespace {

constexpr int samples = 1000;

sim::pc* simulated;
linux_port::ppdev_machine* hardware;

// The data register read the polling reader makes per sample, through the platform.
void read_samples(benchmark::State& state, platform::machine* m) {
    platform::attach(m);
    unsigned sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < samples; ++i) sum += platform::in8(888);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * samples);
}

void BM_sim_bus_read(benchmark::State& state) { read_samples(state, simulated); }
BENCHMARK(BM_sim_bus_read);

void BM_ppdev_read(benchmark::State& state) { read_samples(state, hardware); }
BENCHMARK(BM_ppdev_read);

// The whole polling reader on each machine: 10 x 3000 + 1 quiet samples per call.
constexpr int16 long_quiet = 3000;
void poll_calls(benchmark::State& state, platform::machine* m) {
    platform::attach(m);
    reset_program_state();
    console::reset();
    for (auto _ : state) poll_encoders(long_quiet);
    state.SetItemsProcessed(state.iterations() * (10 * long_quiet + 1));
}
void BM_sim_poll_encoders(benchmark::State& state) { poll_calls(state, simulated); }
BENCHMARK(BM_sim_poll_encoders);
void BM_ppdev_poll_encoders(benchmark::State& state) { poll_calls(state, hardware); }
BENCHMARK(BM_ppdev_poll_encoders);

// A PPRDATA that the kernel refuses at once (on /dev/null): the system call alone.
void BM_refused_ioctl(benchmark::State& state) {
    linux_port::real_ppdev_system real;
    const int fd = real.open("/dev/null");
    unsigned char b = 0;
    for (auto _ : state) {
        for (int i = 0; i < samples; ++i) benchmark::DoNotOptimize(real.ioctl(fd, PPRDATA, &b));
    }
    real.close(fd);
    state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_refused_ioctl);

}  // namespace

int main(int argc, char** argv) {
    static sim::pc pc;
    static linux_port::fake_ppdev_system fake;
    fake.add_port(0, "888\t1912\n");
    static linux_port::ppdev_machine machine(fake);
    simulated = &pc;
    hardware = &machine;
    platform::attach(&machine);
    machine.out8(888, 0);
    machine.out8(890, 0x20);
    if (machine.device().empty()) {
        std::fprintf(stderr, "the fake port was not claimed\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    bench::collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    machine.release();
    platform::attach(nullptr);

    const double sim_ns = reporter.ns_per_item("BM_sim_bus_read");
    const double ppdev_ns = reporter.ns_per_item("BM_ppdev_read");
    const double sim_poll = reporter.ns_per_item("BM_sim_poll_encoders");
    const double ppdev_poll = reporter.ns_per_item("BM_ppdev_poll_encoders");
    const double syscall_ns = reporter.ns_per_item("BM_refused_ioctl");
    // Over the fake driver nothing reaches a kernel: these lines are the program's own layer
    // (the backend, its seam, the polling reader), not the port. A real PPRDATA costs at least
    // the refused system call below, and on a real port a bus cycle as well.
    if (sim_ns > 0 && ppdev_ns > 0)
        std::printf("data register read, the program's ppdev layer over a fake driver (no system call): %.2f ns, "
                    "simulated bus %.2f ns: ratio %.2f\n",
                    ppdev_ns, sim_ns, ppdev_ns / sim_ns);
    if (sim_poll > 0 && ppdev_poll > 0)
        std::printf("polling reader per sample, the program's ppdev layer over a fake driver: %.2f ns, simulated bus "
                    "%.2f ns: ratio %.2f\n",
                    ppdev_poll, sim_poll, ppdev_poll / sim_poll);
    if (syscall_ns > 0 && sim_ns > 0 && ppdev_ns > 0)
        std::printf("one refused ioctl, the lower bound of a real PPRDATA: %.1f ns (%.0f x the layer over the fake "
                    "driver, %.0f x the simulated read); at most %.1f M samples/s through a real port\n",
                    syscall_ns, syscall_ns / ppdev_ns, syscall_ns / sim_ns, 1e3 / (syscall_ns + ppdev_ns));
    return 0;
}
