// One run of a reader against a machine, and what runs add up to.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "acquire/port.h"
#include "acquire/readers.h"
#include "console/console.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "sim/sim_pc.h"
#include "state/state.h"
#include "support/reset.h"
#include "support/sim_lockstep.h"
#include "tracking/tracking.h"

namespace tracking {

free_plan plan;

void read_plan() {
    const char* q = std::getenv("DRO_BENCH_QUICK");
    if (!q || !*q || std::string(q) == "0") return;
    plan.quick = true;
    plan.run_s = 0.5;
    plan.turns = 8;
    plan.planted_turns = 5;
    plan.ladder_s = 0.5;
    plan.ladder_runs = 1;
    plan.sustained_s = 8.0;
    plan.stall_runs = 6;
    plan.stall_run_s = 0.5;
    plan.stop_runs = 6;
    plan.demo_rounds = 1;
}

std::string mode_name(bool interrupt) { return interrupt ? "interrupt" : "polling"; }

std::string round_rate(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", r);
    return buf;
}

double two_figures(double r) {
    if (r <= 0) return 0;
    const double scale = std::pow(10.0, std::floor(std::log10(r)) - 1);
    return std::floor(r / scale) * scale;
}

void add(const std::string& name, std::function<void(benchmark::State&)> run) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(run))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

double free_run::silent() const {
    double n = 0;
    for (int a = 0; a < 3; ++a) n += std::max(0.0, lost[a] - 2 * errors[a]);
    return n;
}

double run_set::clean_runs() const {
    int n = 0;
    for (const free_run& r : runs) n += r.clean();
    return runs.empty() ? 0 : static_cast<double>(n) / static_cast<double>(runs.size());
}

double run_set::clean_windows() const {
    double w = 0, lossy = 0;
    for (const free_run& r : runs) {
        w += r.windows;
        lossy += r.lossy_windows;
    }
    return w > 0 ? (w - lossy) / w : 0;
}

double run_set::seconds() const {
    double s = 0;
    for (const free_run& r : runs) s += r.seconds;
    return s;
}

double run_set::longest_gap_us() const {
    double g = 0;
    for (const free_run& r : runs) g = std::max(g, r.gap_us);
    return g;
}

double run_set::median_gap_us() const {
    std::vector<double> g;
    for (const free_run& r : runs) g.push_back(r.gap_us);
    if (g.empty()) return 0;
    std::sort(g.begin(), g.end());
    return g[g.size() / 2];
}

double run_set::gaps_per_s(int bin) const {
    double n = 0;
    for (const free_run& r : runs) n += static_cast<double>(r.gaps_over[bin]);
    const double s = seconds();
    return s > 0 ? n / s : 0;
}

double run_set::lossy_gaps_per_s() const {
    double n = 0;
    for (const free_run& r : runs) n += static_cast<double>(r.lossy_gaps);
    const double s = seconds();
    return s > 0 ? n / s : 0;
}

double run_set::silent() const {
    double n = 0;
    for (const free_run& r : runs) n += r.silent();
    return n;
}

int run_set::count(bool (free_run::*test)() const) const {
    int n = 0;
    for (const free_run& r : runs) n += (r.*test)();
    return n;
}

int run_set::unfair() const {
    int n = 0;
    for (const free_run& r : runs) n += r.leftover > 0;
    return n;
}

void run_set::marks(int& lossy, int& marked, int& unflagged) const {
    for (const free_run& r : runs)
        for (int a = 0; a < 3; ++a)
            if (r.lost[a] > 0) {
                ++lossy;
                marked += r.away_marks[a] > 0;
                unflagged += r.errors[a] == r.away_marks[a];
            }
}

void run_set::false_marks(int& axes, int& marked, int& owed) const {
    for (const free_run& r : runs)
        for (int a = 0; a < 3; ++a)
            if (r.lost[a] == 0) {
                ++axes;
                if (r.errors[a] == 0) continue;
                // The axis's fastest rate was stated as its rate: a longer gap is one to mark.
                const bool long_gap = r.gap_us * 1e-6 * std::fabs(r.rate * axis_share[a]) > 1.0;
                ++(long_gap ? owed : marked);
            }
}

namespace {

int threads_alive() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}
int threads_between_runs = 0;

// Waits a little for threads still ending; the number left over, 0 when the run is fair.
int leftover_threads() {
    for (int i = 0; i < 100; ++i) {
        const int extra = threads_alive() - threads_between_runs;
        if (extra <= 0) return 0;
        if (i == 99) return extra;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

// The count as whole steps of the unit.
double steps_of(int a) { return static_cast<double>(std::llround(encoder[a].count / unit[a])); }

void start_axes(sim::free_running& machine, double rate, double seconds) {
    const double r[3] = {rate * axis_share[0], rate * axis_share[1], rate * axis_share[2]};
    machine.set_window(window_ns);
    machine.run(clock::now() + lead_in, r, seconds);
}

void finish(free_run& out, const sim::free_running& machine) {
    out.lossy_gaps = machine.lossy_gaps();
    out.windows = machine.windows();
    out.lossy_windows = machine.lossy_windows();
    out.gap_us = machine.longest_gap_ns() / 1e3;
    for (int i = 0; i < sim::free_running::gap_bins; ++i) out.gaps_over[i] = machine.gaps_over(i);
}

// The program state of a fresh start on `pc`, every axis at 0 as the machines start, each
// axis's fastest rate stated.
void fresh_program(sim::pc& pc, const std::int32_t fastest[3], bool interrupt) {
    reset_program_state();  // the defaults: time display 10, unit 0.001, errors shown, port 888
    platform::attach(&pc);
    console::clear_keys();
    harness::settle_at_machine(pc);
    for (int a = 0; a < axis_count; ++a) fastest_rate[a] = fastest[a];
    irq_on = interrupt ? 1 : 0;
}

// The readout loop until Esc comes at `until`.
void read_until(clock::time_point until) {
    std::thread stopper([until] {
        std::this_thread::sleep_until(until);
        console::push_key(console::key_esc);
    });
    read_encoders();
    stopper.join();
}

void take_counts(free_run& out, const std::int64_t at[3]) {
    platform::interrupts_off guard;
    for (int a = 0; a < axis_count; ++a) {
        out.lost[a] = std::fabs(static_cast<double>(at[a]) - steps_of(a));
        out.errors[a] = channel[a].errors;
        out.away_marks[a] = static_cast<double>(reader::poll.away_marks[a]) + reader::irq_reader.away_marks[a];
    }
}

// The bare reader's handler and what it counted (one bare run at a time).
namespace bare {
constexpr int bare_up[4] = {2, 0, 3, 1};
// A plain quadrature decoder over one axis's (old state, new state): +1, -1, or 2 for
// both phases changed.
struct table {
    int step[16]{};
    constexpr table() {
        for (int was = 0; was < 4; ++was)
            for (int now = 0; now < 4; ++now)
                step[was << 2 | now] = was == now ? 0 : bare_up[was] == now ? 1 : bare_up[now] == was ? -1 : 2;
    }
};
constexpr table steps;
unsigned last = 0;
std::int64_t count[3], errors[3];

void decode(unsigned byte) {
    if (byte == last) return;
    for (int a = 0; a < 3; ++a) {
        const int s = steps.step[(last >> (2 * a) & 3u) << 2 | (byte >> (2 * a) & 3u)];
        if (s == 2) ++errors[a];
        else count[a] += s;
    }
    last = byte;
}

void handler() {
    decode(platform::in8(lpt::lpt1_base));
    const std::uint8_t control = platform::in8(lpt::lpt1_base + lpt::control_offset);
    platform::out8(lpt::lpt1_base + lpt::control_offset,
                   (control & lpt::control_strobe) ? lpt::control_irq_enable
                                                   : static_cast<std::uint8_t>(lpt::control_irq_enable | lpt::control_strobe));
    platform::out8(lpt::pic_command_port, lpt::pic_end_of_interrupt);
}
}  // namespace bare

}  // namespace

void count_threads_between_runs() { threads_between_runs = threads_alive(); }

free_run program_run(bool interrupt, double rate, double seconds, bool stalls) {
    free_run out;
    out.rate = rate;
    out.seconds = seconds;
    out.leftover = leftover_threads();
    sim::pc pc;  // the registers, the interrupt controller and the vectors
    sim::free_running machine(pc, lpt::lpt1_base);
    if (stalls) machine.inject_stalls(20'000'000, {30'000, 60'000, 120'000, 250'000, 500'000, 1'000'000, 2'000'000});
    pc.attach_lines(&machine);
    std::int32_t fastest[3];
    for (int a = 0; a < 3; ++a) fastest[a] = static_cast<std::int32_t>(std::ceil(std::fabs(rate * axis_share[a])));
    fresh_program(pc, fastest, interrupt);
    start_axes(machine, rate, seconds);
    if (interrupt) pc.start_interrupts();
    read_until(machine.end() + run_out);
    if (interrupt) disable_encoder_interrupt();
    pc.stop_interrupts();
    std::int64_t at[3];
    for (int a = 0; a < 3; ++a) at[a] = machine.final_position(a);
    take_counts(out, at);
    finish(out, machine);
    pc.attach_lines(nullptr);
    platform::attach(nullptr);
    return out;
}

free_run bare_run(bool interrupt, double rate, double seconds) {
    free_run out;
    out.rate = rate;
    out.seconds = seconds;
    out.leftover = leftover_threads();
    sim::pc pc;
    sim::free_running machine(pc, lpt::lpt1_base);
    pc.attach_lines(&machine);
    platform::attach(&pc);
    start_axes(machine, rate, seconds);
    bare::last = 0;
    for (int a = 0; a < 3; ++a) bare::count[a] = bare::errors[a] = 0;
    const clock::time_point until = machine.end() + run_out;
    if (interrupt) {
        // On the card's interrupt thread, with its latency, as the program's handler runs.
        pc.set_vector(lpt::irq7.vector, &bare::handler);
        pc.out8(lpt::lpt1_base + lpt::control_offset, lpt::control_irq_enable);
        pc.out8(lpt::pic_mask_port, static_cast<std::uint8_t>(pc.in8(lpt::pic_mask_port) & ~lpt::irq7.mask_bit));
        pc.start_interrupts();
        std::this_thread::sleep_until(until);
        pc.out8(lpt::lpt1_base + lpt::control_offset, 0);
        pc.stop_interrupts();
    } else {
        while (clock::now() < until) bare::decode(pc.in8(lpt::lpt1_base));
    }
    for (int a = 0; a < 3; ++a) {
        out.lost[a] = std::fabs(static_cast<double>(machine.final_position(a) - bare::count[a]));
        out.errors[a] = static_cast<double>(bare::errors[a]);
    }
    finish(out, machine);
    pc.attach_lines(nullptr);
    platform::attach(nullptr);
    return out;
}

free_run planned_run(bool interrupt, const sim::motion_plan& motion, double seconds, const std::int32_t fastest[3]) {
    free_run out;
    out.seconds = seconds;
    out.leftover = leftover_threads();
    sim::pc pc;
    fresh_program(pc, fastest, interrupt);
    pc.start_motion(motion);  // a held plan (the demo) begins as the readout opens
    if (interrupt) pc.start_interrupts();
    read_until(clock::now() + lead_in + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds)) +
               run_out);
    if (interrupt) disable_encoder_interrupt();
    pc.stop_interrupts();
    pc.stop_motion();
    std::int64_t at[3];
    for (int a = 0; a < 3; ++a) at[a] = pc.position(a);
    take_counts(out, at);
    for (const sim::segment& s : motion.segments) out.rate = std::max(out.rate, std::fabs(s.rate[0]));
    platform::attach(nullptr);
    return out;
}

}  // namespace tracking
