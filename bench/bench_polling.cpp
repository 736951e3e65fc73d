// Samples per second of the polling reader through the simulated port, against a bare
// loop reading the same atomic byte: judged at the default time display of 10 (a call is
// 10 x 10 + 1 quiet samples, as while the readout stands still); at 3000, a long call where
// the loop itself is all that counts, for information.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/reset.h"
#include "acquire/readers.h"
#include "console/console.h"
#include "platform/platform.h"
#include "sim/sim_pc.h"
#include "ratio_report.h"
#include "state/state.h"

namespace {

constexpr int16 default_time_display = 10;
constexpr int16 long_quiet = 3000;

std::int64_t samples_per_call(const benchmark::State& state) { return 10 * state.range(0) + 1; }

sim::pc* machine;

void BM_poll_encoders(benchmark::State& state) {
    reset_program_state();
    console::reset();
    const auto td = static_cast<int16>(state.range(0));
    for (auto _ : state) poll_encoders(td);
    state.SetItemsProcessed(state.iterations() * samples_per_call(state));
}

// The same samples with nothing around them: load, compare, count.
void BM_bare_loop(benchmark::State& state) {
    std::atomic<std::uint8_t>& lines = machine->lines;
    const std::int64_t samples = samples_per_call(state);
    unsigned last = 0;
    for (auto _ : state) {
        int quiet = 0;
        for (std::int64_t i = 0; i < samples; ++i) {
            const unsigned b = lines.load(std::memory_order_relaxed);
            if (b == last) ++quiet;
            else last = b;
        }
        benchmark::DoNotOptimize(quiet);
    }
    state.SetItemsProcessed(state.iterations() * samples);
}

// The bare loop with the keyboard check every sample needs.
void BM_bare_loop_with_key_check(benchmark::State& state) {
    console::reset();
    std::atomic<std::uint8_t>& lines = machine->lines;
    const std::int64_t samples = samples_per_call(state);
    unsigned last = 0;
    for (auto _ : state) {
        int quiet = 0;
        for (std::int64_t i = 0; i < samples; ++i) {
            const unsigned b = lines.load(std::memory_order_relaxed);
            if (b == last) ++quiet;
            else last = b;
            if (console::key_ready()) break;
        }
        benchmark::DoNotOptimize(quiet);
    }
    state.SetItemsProcessed(state.iterations() * samples);
}

// Five runs each, judged by the median.
#define POLLING_BENCH(fn) BENCHMARK(fn)->Arg(default_time_display)->Arg(long_quiet)->Repetitions(5)->ReportAggregatesOnly(true)
POLLING_BENCH(BM_poll_encoders);
POLLING_BENCH(BM_bare_loop);
POLLING_BENCH(BM_bare_loop_with_key_check);

double rate(const bench::collecting_reporter& r, const char* name, int td) {
    return r.counter(std::string(name) + "/" + std::to_string(td) + "/repeats:5_median", "items_per_second");
}

}  // namespace

int main(int argc, char** argv) {
    static sim::pc pc;
    machine = &pc;
    platform::attach(&pc);
    benchmark::Initialize(&argc, argv);
    bench::collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int td : {default_time_display, long_quiet}) {
        const double ours = rate(reporter, "BM_poll_encoders", td);
        const double bare = rate(reporter, "BM_bare_loop", td);
        const double keyed = rate(reporter, "BM_bare_loop_with_key_check", td);
        if (ours <= 0 || bare <= 0) continue;
        if (td == default_time_display)
            bench::verdict("polling", ours / bare, 0.5, true,
                           "time display %d, %.1f M samples/s, bare loop %.1f M/s", td, ours / 1e6, bare / 1e6);
        else
            std::printf("polling (information): time display %d, %.1f M samples/s, bare loop %.1f M/s: ratio %.2f\n", td,
                        ours / 1e6, bare / 1e6, ours / bare);
        if (keyed > 0)
            std::printf("         time display %d, bare loop with the key check %.1f M/s: ratio %.2f\n", td, keyed / 1e6,
                        ours / keyed);
    }
    benchmark::Shutdown();
    return 0;
}
