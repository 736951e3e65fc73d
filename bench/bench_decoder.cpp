// Time per quadrature_step against a minimal 256-entry table decoder on an 80-bit count, the
// count the readout keeps (the verdict); the same table on a 64-bit integer count, for
// information: the gap between the two is the cost of the 80-bit add alone.
#include <array>
#include <cstdint>
#include <cstdio>

#include "support/reset.h"
#include "acquire/decoder.h"
#include "ratio_report.h"
#include "state/state.h"

namespace {

// A walk with a reversal now and then, valid throughout.
std::array<int16, 4096> make_walk() {
    static const int up[4] = {2, 0, 3, 1};
    static const int down[4] = {1, 3, 0, 2};
    std::array<int16, 4096> w{};
    int s = 0;
    bool forward = true;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (i % 37 == 36) forward = !forward;
        s = forward ? up[s] : down[s];
        w[i] = static_cast<int16>(s);
    }
    return w;
}
const std::array<int16, 4096> walk = make_walk();

// The baseline: one table of +1 / -1 / 0 over the byte (h3, h2, h1, new).
std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    auto nb = [](int a, int b) { return (a ^ b) == 1 || (a ^ b) == 2; };
    static const int up[4] = {2, 0, 3, 1};
    for (int i = 0; i < 256; ++i) {
        const int h3 = i >> 6 & 3, h2 = i >> 4 & 3, h1 = i >> 2 & 3, n = i & 3;
        if (nb(h3, h2) && nb(h2, h1) && nb(h1, n)) t[i] = up[h1] == n ? 1 : -1;
    }
    return t;
}
const std::array<std::int8_t, 256> table = make_table();
unsigned table_history = 0;

// Out of line like quadrature_step, so both are measured as the readers call them.
inline std::int64_t table_step(int new_state, std::int64_t count) {
    table_history = ((table_history << 2) | static_cast<unsigned>(new_state)) & 0xFFu;
    return count + table[table_history];
}

// The same table with the readout's count: one unit added or taken, in 80 bits.
inline real80 table_step80(int new_state, real80 unit, real80 count) {
    table_history = ((table_history << 2) | static_cast<unsigned>(new_state)) & 0xFFu;
    const int step = table[table_history];
    return step > 0 ? count + unit : step < 0 ? count - unit : count;
}

void BM_table_decoder_80bit(benchmark::State& state) {
    table_history = 0x34;
    real80 count = 0;
    for (auto _ : state) {
        for (int16 s : walk) count = table_step80(s, 0.001L, count);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * walk.size()));
}
BENCHMARK(BM_table_decoder_80bit)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_table_decoder(benchmark::State& state) {
    table_history = 0x34;  // (0, 3, 1, 0): a clean walk ending in 0
    std::int64_t count = 0;
    for (auto _ : state) {
        for (int16 s : walk) count = table_step(s, count);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * walk.size()));
}
BENCHMARK(BM_table_decoder)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_quadrature_step(benchmark::State& state) {
    reset_program_state();
    channel_X.laststate3 = 3;
    channel_X.laststate2 = 1;
    channel_X.laststate = 0;
    real80 count = 0;
    for (auto _ : state) {
        for (int16 s : walk) count = quadrature_step(s, 0.001L, count, 1);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * walk.size()));
    if (channel_X.errors != 0) state.SkipWithError("the walk produced errors");
}
BENCHMARK(BM_quadrature_step)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// Each is run five times and judged by its median: one slow stretch of the host does not
// decide the verdict.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.ns_per_item("BM_quadrature_step/repeats:5_median");
    const double base = reporter.ns_per_item("BM_table_decoder_80bit/repeats:5_median");
    const double base64 = reporter.ns_per_item("BM_table_decoder/repeats:5_median");
    if (ours > 0 && base > 0)
        bench::verdict("decoder", ours / base, 1.15, false, "quadrature_step %.2f ns, table decoder on an 80-bit count %.2f ns",
                       ours, base);
    if (ours > 0 && base64 > 0)
        std::printf("decoder (information): table decoder on a 64-bit integer count %.2f ns: quadrature_step at %.2f "
                    "of it\n",
                    base64, ours / base64);
    benchmark::Shutdown();
    return 0;
}
