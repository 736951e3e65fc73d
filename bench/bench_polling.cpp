// Samples per second of the polling reader through the simulated port, against a bare
// loop reading the same atomic byte.
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "acquire/readers.h"
#include "console/console.h"
#include "platform/platform.h"
#include "platform/sim/sim_pc.h"
#include "ratio_report.h"
#include "shell/state.h"

namespace {

// 10 x 3000 + 1 unchanged samples per call.
constexpr int16 long_quiet = 3000;
constexpr std::int64_t samples_per_call = 10 * long_quiet + 1;

sim::pc* machine;

void BM_poll_encoders(benchmark::State& state) {
    reset_program_state();
    console::reset();
    for (auto _ : state) poll_encoders(long_quiet);
    state.SetItemsProcessed(state.iterations() * samples_per_call);
}
BENCHMARK(BM_poll_encoders);

// The same samples with nothing around them: load, compare, count.
void BM_bare_loop(benchmark::State& state) {
    std::atomic<std::uint8_t>& lines = machine->lines;
    unsigned last = 0;
    for (auto _ : state) {
        int quiet = 0;
        for (std::int64_t i = 0; i < samples_per_call; ++i) {
            const unsigned b = lines.load(std::memory_order_relaxed);
            if (b == last) ++quiet;
            else last = b;
        }
        benchmark::DoNotOptimize(quiet);
    }
    state.SetItemsProcessed(state.iterations() * samples_per_call);
}
BENCHMARK(BM_bare_loop);

// The bare loop with the keyboard check every sample needs.
void BM_bare_loop_with_key_check(benchmark::State& state) {
    console::reset();
    std::atomic<std::uint8_t>& lines = machine->lines;
    unsigned last = 0;
    for (auto _ : state) {
        int quiet = 0;
        for (std::int64_t i = 0; i < samples_per_call; ++i) {
            const unsigned b = lines.load(std::memory_order_relaxed);
            if (b == last) ++quiet;
            else last = b;
            if (console::key_ready()) break;
        }
        benchmark::DoNotOptimize(quiet);
    }
    state.SetItemsProcessed(state.iterations() * samples_per_call);
}
BENCHMARK(BM_bare_loop_with_key_check);

}  // namespace

int main(int argc, char** argv) {
    static sim::pc pc;
    machine = &pc;
    platform::attach(&pc);
    benchmark::Initialize(&argc, argv);
    bench::collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.counter("BM_poll_encoders", "items_per_second");
    const double bare = reporter.counter("BM_bare_loop", "items_per_second");
    const double keyed = reporter.counter("BM_bare_loop_with_key_check", "items_per_second");
    if (ours > 0 && bare > 0) {
        std::printf("polling: %.1f M samples/s, bare loop %.1f M/s: ratio %.2f (target at least 0.50) %s\n",
                    ours / 1e6, bare / 1e6, ours / bare, ours / bare >= 0.5 ? "MET" : "NOT MET");
        if (keyed > 0) std::printf("         bare loop with the key check %.1f M/s: ratio %.2f\n", keyed / 1e6, ours / keyed);
    }
    benchmark::Shutdown();
    return 0;
}
