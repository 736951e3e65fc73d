// The readout loop with a tool and a hole pattern in use, against the same loop without:
// each turn one display pass over three axes that all moved (the most a pass draws) and one
// call of the polling reader at the default time display, samples per second compared.
#include <cstdint>
#include <cstdio>
#include <string>

#include "acquire/readers.h"
#include "console/console.h"
#include "functions/functions.h"
#include "platform/platform.h"
#include "ratio_report.h"
#include "setup/frame.h"
#include "shell/display.h"
#include "sim/sim_pc.h"
#include "state/state.h"
#include "support/reset.h"

namespace {

constexpr int16 default_time_display = 10;
constexpr std::int64_t samples_per_turn = 10 * default_time_display + 1;

void readout_turns(benchmark::State& state, bool functions_in_use) {
    reset_program_state();
    console::reset();
    console::set_text_mode(40);
    channel_X.conversion = 1;
    if (functions_in_use) {
        lathe_diameter[0] = 1;
        fn::tools[5] = fn::tool_record{{0.25L, -1.5L, 3}, "end mill"};
        fn::active_tool = 5;
        fn::pattern = fn::pattern_record{fn::pattern_kind::circle, {10, 20}, 100, 15, 360, 0, 10, 8};
        fn::pattern_active = true;
        fn::chosen_hole = 3;
        fn::aim_at_chosen_hole();
    }
    draw_readout_frame();
    for (auto _ : state) {
        {
            // A step on every axis since the last pass, as the readers leave it.
            platform::interrupts_off guard;
            for (int a = 0; a < axis_count; ++a) {
                encoder[a].count = encoder[a].count + unit[a];
                channel[a].changed = 1;
            }
        }
        display_pass();
        poll_encoders(default_time_display);
    }
    state.SetItemsProcessed(state.iterations() * samples_per_turn);
}

void BM_readout_plain(benchmark::State& state) { readout_turns(state, false); }
void BM_readout_with_functions(benchmark::State& state) { readout_turns(state, true); }

// Five runs of each, judged by the medians.
BENCHMARK(BM_readout_plain)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_readout_with_functions)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    static sim::pc pc;
    platform::attach(&pc);
    benchmark::Initialize(&argc, argv);
    bench::collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double plain = reporter.counter("BM_readout_plain/repeats:5_median", "items_per_second");
    const double with = reporter.counter("BM_readout_with_functions/repeats:5_median", "items_per_second");
    int status = 0;
    if (plain > 0 && with > 0) {
        if (!bench::verdict("functions polling", with / plain, 0.95, true,
                            "a tool and a hole pattern in use, %.1f M samples/s, without %.1f M/s", with / 1e6,
                            plain / 1e6))
            status = 1;
    } else {
        std::printf("functions polling: no result\n");
        status = 1;
    }
    benchmark::Shutdown();
    return status;
}
