// The clocked and the paced machines, each for what it measures:
// - clocked: moved by the reads themselves; at each data read it takes its next step if
//   that step's time has come. It cannot be outrun and no second thread is in the way, so
//   the rate it reaches is the software's own (per sample), with no host gap in it. The host
//   can only slow it, so a run that falls short with nothing lost is run again (three at most).
// - paced: on a thread of its own, each change of the lines waits until a data read has
//   seen the one before. It never outruns the reader, so it measures the round trip of a
//   change between two processors; a bare reader of the same machine shows that bound.
// And the two pieces of the polling loop between two reads of a moving port.
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include "acquire/port.h"
#include "acquire/readers.h"
#include "console/console.h"
#include "platform/platform.h"
#include "setup/frame.h"
#include "shell/display.h"
#include "shell/shell.h"
#include "sim/sim_pc.h"
#include "state/state.h"
#include "support/reset.h"
#include "support/sim_lockstep.h"
#include "tracking/tracking.h"

namespace tracking {
namespace {

// The count as whole steps of the unit.
double steps_of(int a) { return static_cast<double>(std::llround(encoder[a].count / unit[a])); }


constexpr double seconds_per_rate = 1.0;
constexpr double rates[] = {1e3, 1e4, 1e5, 1e6, 2e6, 4e6, 8e6};
constexpr int paced_rates = 5;  // to 2 M; the clocked machine goes on to 8 M
constexpr double paced_top = 2e6;
constexpr double clocked_goal = 8e6;
constexpr int clocked_tries = 3;

enum kind { paced, clocked };
constexpr int kinds = 2;
const char* const kind_names[kinds] = {"paced", "clocked"};

struct outcome {
    bool ran = false;
    bool tracked = false;
    double achieved = 0;
    double lost = 0;
    double errors = 0;
    double longest_gap_us = 0;  // clocked only
    double gaps_over_100us = 0;
    int tries = 1;  // clocked only: the runs it took
};
outcome results[2][kinds][std::size(rates)];  // [interrupt][kind][rate]

// The processor's time-stamp counter, in nanoseconds from a rate measured once against the
// steady clock: a read of it costs a few nanoseconds where the clock's call costs tens,
// and the clocked machine looks at the time at every read.
struct cycle_clock {
    double ticks_per_ns = 0;
    void calibrate() {
        const auto t0 = clock::now();
        const std::uint64_t c0 = __rdtsc();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::uint64_t c1 = __rdtsc();
        const double ns = std::chrono::duration<double, std::nano>(clock::now() - t0).count();
        ticks_per_ns = static_cast<double>(c1 - c0) / ns;
    }
    double ns_between(std::uint64_t from, std::uint64_t to) const { return static_cast<double>(to - from) / ticks_per_ns; }
};
cycle_clock cycles;

// The machine of the clocked runs: X and Z up, Y down, all at once, as constant_rate moves.
// It is the board's probe and nothing else is: the program's writes are not logged, so the
// rate it reaches is the program's and the board's, not the instruments'.
struct read_clocked_machine final : sim::probe {
    sim::pc* pc = nullptr;
    clock::time_point start;
    std::uint64_t start_tick = 0;
    double ticks_per_step = 0;
    std::int64_t steps = 0;
    std::int64_t done = 0;
    double next_tick = 0;
    std::int64_t position[3] = {0, 0, 0};
    std::uint64_t last_step_tick = 0;
    std::uint64_t last_read_tick = 0;
    std::uint64_t longest_gap_ticks = 0;
    std::uint64_t gap_100us_ticks = 0;
    std::int64_t gaps_over_100us = 0;
    std::atomic<bool> finished{false};

    void begin(sim::pc& p, double rate, double seconds) {
        pc = &p;
        ticks_per_step = 1e9 / rate * cycles.ticks_per_ns;
        gap_100us_ticks = static_cast<std::uint64_t>(1e5 * cycles.ticks_per_ns);
        steps = std::llround(rate * seconds);
        done = 0;
        next_tick = ticks_per_step;
        for (auto& x : position) x = 0;
        longest_gap_ticks = 0;
        gaps_over_100us = 0;
        finished.store(false);
        start = clock::now();
        start_tick = last_step_tick = last_read_tick = __rdtsc();
    }
    double elapsed_s() const { return cycles.ns_between(start_tick, last_step_tick) / 1e9; }
    double longest_gap_us() const { return static_cast<double>(longest_gap_ticks) / cycles.ticks_per_ns / 1e3; }

    void wrote(std::uint16_t, std::uint8_t) override {}
    // On the reading thread, before the byte is read.
    void before_read(std::uint64_t) override {
        if (done == steps) return;
        const std::uint64_t now = __rdtsc();
        const std::uint64_t gap = now - last_read_tick;
        last_read_tick = now;
        if (gap > longest_gap_ticks) longest_gap_ticks = gap;
        if (gap > gap_100us_ticks) ++gaps_over_100us;
        if (static_cast<double>(now - start_tick) < next_tick) return;
        position[0] += 1;
        position[1] -= 1;
        position[2] += 1;
        pc->lines.store(sim::lines_for(position), std::memory_order_release);
        next_tick += ticks_per_step;
        last_step_tick = now;
        if (++done == steps) finished.store(true, std::memory_order_release);
    }
};
read_clocked_machine clock_machine;

// One run at one rate; elapsed and the bytes drawn come back beside the outcome.
// The clocked machine waits for its reader: no time away loses a step, so its clock stands.
struct read_moved_pc final : sim::pc {
    std::int64_t now_ns() override { return 0; }
};

outcome run_once(bool interrupt, kind machine, double rate, double& elapsed, double& drawn) {
    read_moved_pc pc;
    platform::attach(&pc);
    reset_program_state();  // the defaults: time display 10, unit 0.001, errors shown
    console::clear_keys();
    // As after a clean walk into the machine's position: the first change counts.
    harness::settle_at_machine(pc);
    irq_on = interrupt ? 1 : 0;
    const std::uint64_t drawn_before = bytes_drawn();
    elapsed = 0;
    std::function<bool()> finished;
    clock::time_point start;
    if (machine == clocked) {
        clock_machine.begin(pc, rate, seconds_per_rate);
        pc.attach_probe(&clock_machine);
        pc.count_reads();
        start = clock_machine.start;
        finished = [] { return clock_machine.finished.load(std::memory_order_acquire); };
    } else {
        sim::motion_plan plan = sim::constant_rate(rate, seconds_per_rate);
        plan.paced = true;
        start = clock::now();
        pc.start_motion(plan);
        finished = [&pc] { return pc.motion_finished(); };
    }
    if (interrupt) pc.start_interrupts();
    std::thread stopper([&] {
        while (!finished()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
        std::this_thread::sleep_for(run_out);  // a few frames of the last position
        console::push_key(console::key_esc);
    });
    read_encoders();
    stopper.join();
    drawn = static_cast<double>(bytes_drawn() - drawn_before);
    if (interrupt) disable_encoder_interrupt();
    pc.stop_interrupts();
    pc.stop_motion();
    pc.attach_probe(nullptr);
    if (machine == clocked)  // the last step's own time, not the stopper's look at it
        elapsed = clock_machine.elapsed_s();
    double lost = 0, errors = 0;
    for (int a = 0; a < axis_count; ++a) {
        const double at = machine == clocked ? static_cast<double>(clock_machine.position[a])
                                             : static_cast<double>(pc.position(a));
        lost += std::fabs(at - steps_of(a));
        errors += channel[a].errors;
    }
    const double steps = static_cast<double>(std::llround(rate * seconds_per_rate));
    const double achieved = steps / elapsed;
    // A machine that waits cannot lose a step: one held back noticeably is the failure.
    const bool ok = lost == 0 && errors == 0 && achieved >= 0.98 * rate;
    outcome o{true, ok, achieved, lost, errors};
    if (machine == clocked) {
        o.longest_gap_us = clock_machine.longest_gap_us();
        o.gaps_over_100us = static_cast<double>(clock_machine.gaps_over_100us);
    }
    platform::attach(nullptr);
    return o;
}

void track(benchmark::State& state, bool interrupt, kind machine, int rate_index) {
    const double rate = rates[rate_index];
    {
        // Short of a lower rate already (interrupt mode, bounded by its chain): a higher one
        // can only fall shorter, and at a few tens of thousands of reads a second its run
        // would take minutes. Each ladder stops at the first rate it fell short of.
        for (int below = 0; below < rate_index; ++below) {
            const outcome& o = results[interrupt][machine][below];
            if (o.ran && !o.tracked) {
                for (auto _ : state) state.SetIterationTime(1e-9);
                state.counters["skipped"] = 1;
                return;
            }
        }
    }
    for (auto _ : state) {
        double elapsed = 0, drawn = 0;
        outcome o;
        // The clocked machine measures what the software can do, and a host that holds its
        // thread off can only slow it: a run that merely fell short, nothing lost and no
        // error, is tried again. A lost step or an error is the software's and stands.
        const int allowed = machine == clocked ? clocked_tries : 1;
        for (int t = 1; t <= allowed; ++t) {
            o = run_once(interrupt, machine, rate, elapsed, drawn);
            o.tries = t;
            if (o.tracked || o.lost != 0 || o.errors != 0) break;
        }
        results[interrupt][machine][rate_index] = o;
        if (machine == clocked) {
            state.counters["longest_gap_us"] = o.longest_gap_us;
            state.counters["gaps>100us"] = o.gaps_over_100us;
            state.counters["tries"] = o.tries;
        }
        state.counters["steps/s/axis"] = o.achieved;
        state.counters["lost"] = o.lost;
        state.counters["errors"] = o.errors;
        state.counters["ok"] = o.tracked;
        state.counters["tty_kB/s"] = drawn / 1e3 / elapsed;
        state.SetIterationTime(elapsed);
    }
}

// The paced machine read by the least a reader can do: no decoder, no display, no terminal.
// The rate it reaches is the ceiling of the cross-thread handshake (one round trip between
// two processors per change of the lines), whatever the reader does.
std::atomic<unsigned> bare_seen{0};
void bare_interrupt() {
    bare_seen.store(platform::in8(888), std::memory_order_relaxed);
    const std::uint8_t control = platform::in8(890);
    platform::out8(890, (control & 1) ? 0x10 : 0x11);
    platform::out8(0x20, 0x20);
}

double paced_bare_achieved[2] = {-1, -1};  // [interrupt]

void paced_bare(benchmark::State& state, bool interrupt) {
    for (auto _ : state) {
        sim::pc pc;
        platform::attach(&pc);
        if (interrupt) {
            pc.set_vector(15, &bare_interrupt);
            pc.out8(890, 0x10);
            pc.out8(0x21, static_cast<std::uint8_t>(pc.in8(0x21) & ~0x80));
            pc.start_interrupts();
        }
        sim::motion_plan plan = sim::constant_rate(paced_top, seconds_per_rate);
        plan.paced = true;
        const auto start = clock::now();
        pc.start_motion(plan);
        unsigned last = 0;
        // At most a few seconds: a bare chain of interrupts takes a minute for 2 M changes.
        const auto give_up = start + std::chrono::seconds(2);
        while (!pc.motion_finished() && clock::now() < give_up) {
            if (interrupt) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            const unsigned b = pc.in8(888);
            if (b != last) last = b;
        }
        const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
        pc.stop_interrupts();
        pc.stop_motion();
        // One change of the lines a step: the three axes step together.
        paced_bare_achieved[interrupt] = static_cast<double>(pc.line_changes()) / elapsed;
        state.counters["steps/s/axis"] = paced_bare_achieved[interrupt];
        state.SetIterationTime(elapsed);
        platform::attach(nullptr);
    }
}

// The two pieces of the polling loop between two reads of a moving port, with the terminal
// drawing on its own thread: the display pass with all three axes changed, and the quiet
// exit of poll_encoders (10 x time display unchanged samples) on a bare port.
void display_pass_three_axes(benchmark::State& state) {
    sim::pc pc;
    platform::attach(&pc);
    reset_program_state();
    draw_readout_frame();
    for (auto _ : state) {
        for (int a = 0; a < axis_count; ++a) {
            platform::interrupts_off guard;
            encoder[a].count += unit[a];
            channel[a].changed = 1;
        }
        display_pass();
    }
    state.SetItemsProcessed(state.iterations());
    platform::attach(nullptr);
}

void poll_quiet_exit(benchmark::State& state) {
    sim::pc pc;
    platform::attach(&pc);
    reset_program_state();
    for (auto _ : state) poll_encoders(time_display);
    state.SetItemsProcessed(state.iterations());
    platform::attach(nullptr);
}

const char* const kind_notes[kinds] = {
    "the machine on its own thread, each change waiting for a read to see the one before: the round trip "
    "between two processors",
    "the machine moved by the reads, no second thread in the way: the software's own rate, no host gap in it",
};

// The highest rate of a run of rates with every one up to it clean.
double highest_tracked(bool interrupt, kind machine) {
    double best = 0;
    for (std::size_t i = 0; i < std::size(rates); ++i) {
        const outcome& o = results[interrupt][machine][i];
        if (!o.ran || !o.tracked) break;
        best = rates[i];
    }
    return best;
}

void summary(bool interrupt, kind machine) {
    if (!results[interrupt][machine][0].ran) return;
    std::printf("tracking %s, %s machine (%s):\n ", mode_name(interrupt).c_str(), kind_names[machine],
                kind_notes[machine]);
    for (std::size_t i = 0; i < std::size(rates); ++i) {
        const outcome& o = results[interrupt][machine][i];
        if (!o.ran) continue;
        std::printf(" %.0fk %s", rates[i] / 1e3, o.tracked ? "ok" : "FAIL");
        if (!o.tracked) std::printf(" (%.0f/s, %.0f lost, %.0f errors)", o.achieved, o.lost, o.errors);
        if (o.tries > 1) std::printf(" [%d runs]", o.tries);
    }
    std::printf("\n");
    const double best = highest_tracked(interrupt, machine);
    if (machine == clocked) {
        double gap = 0, gaps = 0;
        int runs = 0;
        for (const outcome& o : results[interrupt][machine]) {
            gap = std::max(gap, o.longest_gap_us);
            gaps += o.gaps_over_100us;
            runs += o.ran;
        }
        std::printf("  longest wait between two reads %.0f us; waits over 100 us %.0f in %d runs (the machine waits "
                    "for them)\n",
                    gap, gaps, runs);
        // It takes at most one step a read and waits for the reader, so it cannot lose one:
        // what it reaches is reads per second, not tracking.
        std::printf("tracking/%s/clocked: reads per second with a change at each, at least %.0f (the highest rate "
                    "tried that kept up, of %.0f; information, not a verdict)\n",
                    mode_name(interrupt).c_str(), best, clocked_goal);
        return;
    }
    const outcome& top = results[interrupt][machine][paced_rates - 1];
    const double bare_rate = paced_bare_achieved[interrupt];
    std::printf("  highest rate with every change seen in time %.0f steps/s per axis", best);
    if (top.ran && bare_rate > 0)
        std::printf("; at %.0f: %.0f steps/s, a bare reader of the same machine %.0f steps/s (ratio %.2f, "
                    "information: the handshake bounds both)",
                    paced_top, top.achieved, bare_rate, top.achieved / bare_rate);
    std::printf("\n");
}

}  // namespace

void register_clocked() {
    cycles.calibrate();
    benchmark::RegisterBenchmark("readout/display_pass/three_axes_changed", display_pass_three_axes);
    benchmark::RegisterBenchmark("readout/poll_encoders/quiet_exit", poll_quiet_exit);
    for (kind machine : {clocked, paced})
        for (bool interrupt : {false, true}) {
            const int count = machine == clocked ? static_cast<int>(std::size(rates)) : paced_rates;
            for (int i = 0; i < count; ++i)
                add("tracking/" + mode_name(interrupt) + "/" + kind_names[machine] + "/" +
                        std::to_string(static_cast<long>(rates[i])),
                    [=](benchmark::State& s) { track(s, interrupt, machine, i); });
            // Next to the paced top rate: the host's state drifts.
            if (machine == paced)
                add("tracking/" + mode_name(interrupt) + "/paced_bare_reader/" + std::to_string(long(paced_top)),
                    [=](benchmark::State& s) { paced_bare(s, interrupt); });
        }
}

void clocked_summary() {
    for (kind machine : {paced, clocked})
        for (bool interrupt : {false, true}) summary(interrupt, machine);
}

}  // namespace tracking
