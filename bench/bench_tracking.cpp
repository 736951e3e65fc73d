// All three axes moving at rising step rates for 2 s each, counted by the readout loop in
// polling and in interrupt mode: the highest rate with no lost step and no error.
//
// Two kinds of machine: a paced one waits until a data read has seen each change of the
// lines (what the reader can follow); a free-running one does not, so it also measures
// how long the host keeps the reading thread off its processor.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "acquire/readers.h"
#include "console/console.h"
#include "platform/platform.h"
#include "platform/sim/sim_pc.h"
#include "ratio_report.h"
#include "shell/shell.h"
#include "shell/state.h"

namespace {

constexpr double seconds_per_rate = 2.0;
constexpr double rates[] = {1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5, 1e6, 2e6};

struct outcome {
    bool ran = false;
    bool tracked = false;
};
outcome results[2][2][std::size(rates)];  // [interrupt][paced][rate]

void track(benchmark::State& state, bool interrupt, bool paced, int rate_index) {
    const double rate = rates[rate_index];
    for (int r = 0; r < rate_index; ++r)
        if (results[interrupt][paced][r].ran && !results[interrupt][paced][r].tracked) {
            state.SkipWithError("a lower rate already lost steps");
            for (auto _ : state) {
            }
            return;
        }
    for (auto _ : state) {
        sim::pc pc;
        platform::attach(&pc);
        reset_program_state();
        console::reset();
        for (int a = 0; a < axis_count; ++a) {
            unit[a] = 1.0L;
            // As after a clean walk into position 0: the first change counts.
            channel[a].laststate3 = 3;
            channel[a].laststate2 = 1;
        }
        irq_on = interrupt ? 1 : 0;
        if (interrupt) pc.start_interrupts();
        sim::motion_plan plan = sim::constant_rate(rate, seconds_per_rate);
        plan.paced = paced;
        const auto start = std::chrono::steady_clock::now();
        pc.start_motion(plan);
        double elapsed = 0;
        std::thread stopper([&] {
            while (!pc.motion_finished()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            console::push_key(console::key_esc);
        });
        read_encoders();
        stopper.join();
        if (interrupt) disable_encoder_interrupt();
        pc.stop_interrupts();
        pc.stop_motion();
        double lost = 0, errors = 0;
        for (int a = 0; a < axis_count; ++a) {
            lost += std::fabs(static_cast<double>(pc.position(a)) - static_cast<double>(encoder[a].count));
            errors += channel[a].errors;
        }
        const double steps = std::llround(rate * seconds_per_rate);
        const double achieved = steps / elapsed;
        // Paced: the machine must not have been held back noticeably either.
        const bool ok = lost == 0 && errors == 0 && (!paced || achieved >= 0.98 * rate);
        results[interrupt][paced][rate_index] = {true, ok};
        state.counters["steps/s/axis"] = achieved;
        state.counters["lost"] = lost;
        state.counters["errors"] = errors;
        state.counters["ok"] = ok;
        state.SetIterationTime(elapsed);
        platform::attach(nullptr);
    }
}

void register_all() {
    for (bool interrupt : {false, true})
        for (bool paced : {true, false})
            for (int i = 0; i < static_cast<int>(std::size(rates)); ++i) {
                const std::string name = std::string("tracking/") + (interrupt ? "interrupt" : "polling") +
                                         (paced ? "/paced/" : "/free/") + std::to_string(static_cast<long>(rates[i]));
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { track(s, interrupt, paced, i); })
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    bench::collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (bool interrupt : {false, true})
        for (bool paced : {true, false}) {
            double best = 0;
            bool all = true;
            for (std::size_t i = 0; i < std::size(rates); ++i) {
                const outcome& o = results[interrupt][paced][i];
                if (o.ran && o.tracked && all) best = rates[i];
                if (!o.ran || !o.tracked) all = false;
            }
            std::printf("tracking %-9s %-5s machine: highest rate with no lost step and no error %8.0f steps/s per "
                        "axis, %.2f of 2000000 %s\n",
                        interrupt ? "interrupt" : "polling", paced ? "paced" : "free", best, best / 2e6,
                        paced ? (best >= 2e6 ? "(target MET)" : "(target NOT MET)") : "(host scheduling bound)");
        }
    benchmark::Shutdown();
    return 0;
}
