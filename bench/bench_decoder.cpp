// Time per quadrature_step against a minimal 256-entry table decoder on a 64-bit count.
#include <array>
#include <cstdint>
#include <cstdio>

#include "acquire/decoder.h"
#include "ratio_report.h"
#include "shell/state.h"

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

void BM_table_decoder(benchmark::State& state) {
    table_history = 0x34;  // (0, 3, 1, 0): a clean walk ending in 0
    std::int64_t count = 0;
    for (auto _ : state) {
        for (int16 s : walk) count = table_step(s, count);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * walk.size()));
}
BENCHMARK(BM_table_decoder);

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
BENCHMARK(BM_quadrature_step);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.ns_per_item("BM_quadrature_step");
    const double base = reporter.ns_per_item("BM_table_decoder");
    if (ours > 0 && base > 0)
        std::printf("decoder: quadrature_step %.2f ns, table decoder %.2f ns: ratio %.2f (target at most 2.00) %s\n",
                    ours, base, ours / base, ours / base <= 2.0 ? "MET" : "NOT MET");
    benchmark::Shutdown();
    return 0;
}
