// All three axes moving at once, counted by the real readout loop (read_encoders: the
// frame, the display pass and the polling or interrupt reader, default time display) while
// the real terminal renderer draws the screen into a pseudo-terminal, as in use.
//
// The verdicts come from a free-running machine (sim::free_running): the encoders' lines
// are worked out from the clock at every read, each axis at its own rate with its steps
// between the others', and nothing waits for the reader. Steps are lost whenever the reader
// is away from the port for longer than a step, for whatever reason: the loop's own work or
// the host holding its thread off. The machine itself tells every gap between two reads
// that held two steps of an axis (a loss for any reader), so each run gives how often its
// reader lost, beside whether its count came out right.
//
// Per mode: a bare reader (a thread that only reads the same port and decodes) climbs a
// ladder of rates to the highest where it loses in few windows of a run; at that rate the
// program and two bare readers take turns, twenty times, several seconds a run, and the
// verdict is the median turn's ratio of the bare readers' losses a second to the program's
// (A/A: one bare reader against the other, measured the same way, printed beside). Then one sustained run of each reader, a
// minute, and program runs with stalls injected into the reads: every axis that lost steps
// must show a possible error, and an axis that lost nothing must show none. A second
// executable built from this source plants a stall in every display pass and must fail.
// DRO_BENCH_QUICK=1: fewer and shorter runs.
//
// In interrupt mode the card's interrupts come from the board's own thread when it drives
// the strobe-to-ACK link by itself, else from a thread here that delivers as soon as the
// handler toggled the strobe; the summary says which.
//
// Two more machines, each for what it measures:
// - clocked: moved by the reads themselves; at each data read it takes its next step if
//   that step's time has come. It cannot be outrun and no second thread is in the way, so
//   the rate it reaches is the software's own (per sample), with no host gap in it. The host
//   can only slow it, so a run that falls short with nothing lost is run again (three at most).
// - paced: on a thread of its own, each change of the lines waits until a data read has
//   seen the one before. It never outruns the reader, so it measures the round trip of a
//   change between two processors; a bare reader of the same machine shows that bound.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
#include <x86intrin.h>

#include "support/reset.h"
#include "acquire/port.h"
#include "acquire/readers.h"
#include "console/console.h"
#include "terminal/terminal.h"
#include "platform/platform.h"
#include "sim/free_running.h"
#include "sim/sim_pc.h"
#include "ratio_report.h"
#include "setup/frame.h"
#include "shell/display.h"
#include "shell/shell.h"
#include "state/state.h"
#include "support/sim_lockstep.h"

#ifdef DRO_BENCH_PLANTED_STALL
// The benchmark's self-test: this build is linked with --wrap for display_pass, so every
// display pass of the readout loop first waits here. The program's own build has no such
// seam; only this second benchmark executable does.
namespace {
constexpr std::int64_t planted_stall_ns = 30'000;
}
extern "C" void __real__Z12display_passv();
extern "C" void __wrap__Z12display_passv() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(planted_stall_ns);
    while (std::chrono::steady_clock::now() < until) platform::cpu_relax();
    __real__Z12display_passv();
}
#endif

namespace {

using clock = std::chrono::steady_clock;

// --- the terminal: a pseudo-terminal on standard input and output for the whole run ---
class pseudo_terminal {
public:
    // False (with a message) when no pseudo-terminal can be had.
    bool open() {
        winsize size{};
        size.ws_row = console::rows;
        size.ws_col = console::max_columns;
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
            std::perror("bench_tracking: openpty");
            return false;
        }
        std::fflush(stdout);
        saved_in_ = ::dup(STDIN_FILENO);
        saved_out_ = ::dup(STDOUT_FILENO);
        ::dup2(slave_, STDIN_FILENO);
        ::dup2(slave_, STDOUT_FILENO);
        drain_ = std::thread([this] { drain(); });
        return true;
    }
    // Standard input and output as they were; the renderer must be gone by now.
    void close() {
        std::fflush(stdout);
        ::dup2(saved_in_, STDIN_FILENO);
        ::dup2(saved_out_, STDOUT_FILENO);
        ::close(saved_in_);
        ::close(saved_out_);
        stop_.store(true);
        drain_.join();
        ::close(slave_);
        ::close(master_);
    }
    int saved_stdout() const { return saved_out_; }
    std::uint64_t bytes_drawn() const { return bytes_.load(); }

private:
    // Reads and drops everything the renderer writes, so it never blocks on a full terminal.
    void drain() {
        char buf[65536];
        while (!stop_.load()) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) bytes_.fetch_add(static_cast<std::uint64_t>(n));
            else if (n == 0 || (p.revents & (POLLHUP | POLLERR))) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int master_ = -1, slave_ = -1, saved_in_ = -1, saved_out_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> bytes_{0};
    std::thread drain_;
};

pseudo_terminal tty;

// The count as whole steps of the unit.
double steps_of(int a) { return static_cast<double>(std::llround(encoder[a].count / unit[a])); }

std::string mode_name(bool interrupt) { return interrupt ? "interrupt" : "polling"; }

void add(const std::string& name, std::function<void(benchmark::State&)> run) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(run))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// The card's interrupt as the strobe-to-ACK wire gives it: the next one as soon as the
// handler has toggled the strobe and acknowledged, never a rest. The handler asks for the
// next one before it returns, so a delivery fails only while the main loop holds interrupts
// off (or the card is off): then the link gives way, since on a shared processor spinning
// would keep the holder from letting go, which a processor's own interrupt flag never does.
class strobe_link {
public:
    void start(sim::pc& pc) {
        stop_.store(false);
        thread_ = std::thread([this, &pc] {
            while (!stop_.load(std::memory_order_relaxed))
                if (!pc.deliver_pending()) std::this_thread::yield();
        });
    }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    ~strobe_link() { stop(); }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ===== the verdict: encoders running free on the clock =====

// The shape of the measurement. DRO_BENCH_QUICK=1 gives a short look of the same shape:
// fewer and shorter runs, so rougher verdicts.
struct free_plan {
    bool quick = false;
    double run_s = 3.0;         // a verdict run
    int triplets = 20;          // bare reader A, program, bare reader B at the verdict rate
    double ladder_s = 1.0;      // a run of the bare reader's ladder
    int ladder_runs = 2;        // at each rate
    double sustained_s = 60.0;  // one run of each reader
    int stall_runs = 20;        // program runs with stalls injected
    double stall_run_s = 1.0;
};
free_plan plan;

void read_plan() {
    const char* q = std::getenv("DRO_BENCH_QUICK");
    if (!q || !*q || std::string(q) == "0") return;
    plan.quick = true;
    plan.run_s = 1.0;
    plan.triplets = 6;
    plan.ladder_s = 0.5;
    plan.ladder_runs = 1;
    plan.sustained_s = 10.0;
    plan.stall_runs = 6;
    plan.stall_run_s = 0.5;
}

// Each axis at its own rate, as fractions of X's; Y down.
constexpr double axis_share[3] = {1.0, -0.73, 0.41};
// A run is cut into windows of this length: a window is clean when no gap ending in it held
// two steps of an axis (what any reader must lose there). On a shared host no run of
// several seconds is clean at a rate where a reader's own tens of microseconds matter, but
// a few milliseconds are: the windows and the losses a second weigh how often a reader
// loses, where a whole run's outcome only says whether it ever did.
constexpr std::int64_t window_ns = 5'000'000;
// The verdict rate: the highest of these at which the bare reader's windows are clean at
// least ladder_goal of the time (the lowest if none is).
constexpr double ladder_rates[] = {1000,  1400,  2000,  2800,  4000,  5600,  8000,  11000,
                                   16000, 22000, 32000, 45000, 64000, 90000, 128000};
constexpr double ladder_goal = 0.95;
// The verdict: at that rate the program loses (a gap between its reads held two steps of an
// axis) at most 1 / goal times as often as the bare reader does in the same turns.
constexpr double goal = 0.8;
// Stalls injected into the reader's data reads, in turn, once every stall_every_ns.
constexpr std::int64_t stall_every_ns = 20'000'000;
const std::vector<std::int64_t> stall_lengths_ns = {30'000, 60'000, 120'000, 250'000, 500'000, 1'000'000, 2'000'000};
// Time for read_encoders to draw its frame before the encoders move, and to show the last
// position after.
constexpr auto lead_in = std::chrono::milliseconds(30);
constexpr auto run_out = std::chrono::milliseconds(20);

// The process's threads now: a run must start with none of an earlier run's left.
int threads_alive() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}
int threads_between_runs = 0;  // the renderer, the terminal's drain and this one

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

struct free_run {
    double rate = 0;  // X's, steps per second
    double seconds = 0;
    double lost[3] = {0, 0, 0};    // the machine's position against the count, per axis
    double errors[3] = {0, 0, 0};  // E
    std::uint64_t lossy_gaps = 0;  // gaps that held two steps of an axis
    int windows = 0;
    int lossy_windows = 0;
    double gap_us = 0;  // the longest gap between reads
    std::uint64_t gaps_over[sim::free_running::gap_bins] = {};
    int leftover = 0;  // threads of an earlier run alive at the start
    double total_lost() const { return lost[0] + lost[1] + lost[2]; }
    double total_errors() const { return errors[0] + errors[1] + errors[2]; }
    bool clean() const { return total_lost() == 0 && total_errors() == 0; }
    // Lost steps with nothing any reader had to lose: the reader's own fault.
    bool decoding_fault() const { return lossy_gaps == 0 && total_lost() > 0; }
    // Lost steps beyond what the error marks stand for (two each).
    double silent() const {
        double n = 0;
        for (int a = 0; a < 3; ++a) n += std::max(0.0, lost[a] - 2 * errors[a]);
        return n;
    }
};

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

// Which thread delivers the card's interrupts in these runs: the board's own interrupt
// thread when it raises the line from the strobe-to-ACK link by itself (encoders that run
// on the clock never change the board's lines, so only that link can drive it), else a
// thread of this benchmark that delivers as soon as the strobe was toggled.
bool board_delivers = false;
double board_still_rate = 0;  // interrupts a second the board's thread gave with the lines still

std::atomic<unsigned> probe_seen{0};
void probe_interrupt() {
    probe_seen.store(platform::in8(888), std::memory_order_relaxed);
    const std::uint8_t control = platform::in8(890);
    platform::out8(890, (control & 1) ? 0x10 : 0x11);
    platform::out8(0x20, 0x20);
}

void choose_interrupt_source() {
    sim::pc pc;
    platform::attach(&pc);
    pc.set_vector(15, &probe_interrupt);
    pc.out8(890, 0x10);
    pc.out8(0x21, static_cast<std::uint8_t>(pc.in8(0x21) & ~0x80));
    pc.start_interrupts();
    const auto begin = clock::now();
    const std::uint64_t before = pc.interrupts_delivered();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double s = std::chrono::duration<double>(clock::now() - begin).count();
    board_still_rate = static_cast<double>(pc.interrupts_delivered() - before) / s;
    pc.out8(890, 0x00);
    pc.stop_interrupts();
    platform::attach(nullptr);
    board_delivers = board_still_rate >= 20000;
}

std::string interrupt_source() {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  board_delivers ? "the board's interrupt thread (%.0f interrupts/s through the strobe-to-ACK link)"
                                 : "the benchmark's strobe-link thread (the board's own gave %.0f interrupts/s with "
                                   "the lines still)",
                  board_still_rate);
    return buf;
}

// The whole program: the readout loop with its display passes, the renderer drawing.
free_run program_run(bool interrupt, double rate, double seconds, bool stalls = false) {
    free_run out;
    out.rate = rate;
    out.seconds = seconds;
    out.leftover = leftover_threads();
    sim::pc pc;  // the registers, the interrupt controller and the vectors
    reset_program_state();  // the defaults: time display 10, unit 0.001, errors shown, port 888
    sim::free_running machine(pc, data_port());
    if (stalls) machine.inject_stalls(stall_every_ns, stall_lengths_ns);
    platform::attach(&machine);
    console::clear_keys();
    harness::settle_at_machine(pc);  // every axis at 0, as the free machine starts
    irq_on = interrupt ? 1 : 0;
    start_axes(machine, rate, seconds);
    strobe_link link;
    if (interrupt) {
        if (board_delivers) pc.start_interrupts();
        else link.start(pc);
    }
    std::thread stopper([&] {
        std::this_thread::sleep_until(machine.end() + run_out);
        console::push_key(console::key_esc);
    });
    read_encoders();
    stopper.join();
    if (interrupt) disable_encoder_interrupt();
    link.stop();
    pc.stop_interrupts();
    for (int a = 0; a < axis_count; ++a) {
        out.lost[a] = std::fabs(static_cast<double>(machine.final_position(a)) - steps_of(a));
        out.errors[a] = channel[a].errors;
    }
    finish(out, machine);
    platform::attach(nullptr);
    return out;
}

// A plain quadrature decoder over one axis's (old state, new state): +1, -1, or 2 for
// both phases changed.
constexpr int bare_up[4] = {2, 0, 3, 1};
struct bare_table {
    int step[16]{};
    constexpr bare_table() {
        for (int was = 0; was < 4; ++was)
            for (int now = 0; now < 4; ++now)
                step[was << 2 | now] = was == now ? 0 : bare_up[was] == now ? 1 : bare_up[now] == was ? -1 : 2;
    }
};
constexpr bare_table bare_steps;

// A reader that only reads the same port and decodes, on the kind of thread the program
// reads on: the main thread in polling, a thread started for the run in interrupt mode (as
// the interrupt thread is), so both meet the host the same way.
free_run bare_run(bool interrupt, double rate, double seconds) {
    free_run out;
    out.rate = rate;
    out.seconds = seconds;
    out.leftover = leftover_threads();
    sim::pc pc;
    sim::free_running machine(pc, 888);
    start_axes(machine, rate, seconds);
    std::atomic<bool> stop{false};
    std::int64_t count[3] = {0, 0, 0};
    std::int64_t errors[3] = {0, 0, 0};
    std::thread stopper([&] {
        std::this_thread::sleep_until(machine.end() + run_out);
        stop.store(true);
    });
    const auto read = [&] {
        unsigned last = machine.in8(888);
        while (!stop.load(std::memory_order_relaxed)) {
            const unsigned byte = machine.in8(888);
            if (byte == last) continue;
            for (int a = 0; a < 3; ++a) {
                const int s = bare_steps.step[(last >> (2 * a) & 3u) << 2 | (byte >> (2 * a) & 3u)];
                if (s == 2) ++errors[a];
                else count[a] += s;
            }
            last = byte;
        }
    };
    if (interrupt) std::thread(read).join();
    else read();
    stopper.join();
    for (int a = 0; a < 3; ++a) {
        out.lost[a] = std::fabs(static_cast<double>(machine.final_position(a)) - static_cast<double>(count[a]));
        out.errors[a] = static_cast<double>(errors[a]);
    }
    finish(out, machine);
    return out;
}

// Runs of one reader, and what they add up to.
struct run_set {
    std::vector<free_run> runs;
    void add(const free_run& r) { runs.push_back(r); }
    double clean_runs() const {
        int n = 0;
        for (const free_run& r : runs) n += r.clean();
        return runs.empty() ? 0 : static_cast<double>(n) / static_cast<double>(runs.size());
    }
    // The fraction of all windows with nothing lost, over all runs or runs [from, to).
    double clean_windows() const { return clean_windows(0, runs.size()); }
    double clean_windows(std::size_t from, std::size_t to) const {
        double w = 0, lossy = 0;
        for (auto r = runs.begin() + static_cast<std::ptrdiff_t>(from); r != runs.begin() + static_cast<std::ptrdiff_t>(to); ++r) {
            w += r->windows;
            lossy += r->lossy_windows;
        }
        return w > 0 ? (w - lossy) / w : 0;
    }
    double seconds() const {
        double s = 0;
        for (const free_run& r : runs) s += r.seconds;
        return s;
    }
    double longest_gap_us() const {
        double g = 0;
        for (const free_run& r : runs) g = std::max(g, r.gap_us);
        return g;
    }
    double median_gap_us() const {
        std::vector<double> g;
        for (const free_run& r : runs) g.push_back(r.gap_us);
        if (g.empty()) return 0;
        std::sort(g.begin(), g.end());
        return g[g.size() / 2];
    }
    // Gaps over gap_bounds_us[bin] a second.
    double gaps_per_s(int bin) const {
        double n = 0;
        for (const free_run& r : runs) n += static_cast<double>(r.gaps_over[bin]);
        const double s = seconds();
        return s > 0 ? n / s : 0;
    }
    double lossy_gaps_per_s() const {
        double n = 0;
        for (const free_run& r : runs) n += static_cast<double>(r.lossy_gaps);
        const double s = seconds();
        return s > 0 ? n / s : 0;
    }
    double silent() const {
        double n = 0;
        for (const free_run& r : runs) n += r.silent();
        return n;
    }
    int count(bool (free_run::*test)() const) const {
        int n = 0;
        for (const free_run& r : runs) n += (r.*test)();
        return n;
    }
    int unfair() const {
        int n = 0;
        for (const free_run& r : runs) n += r.leftover > 0;
        return n;
    }
    run_set slice(std::size_t from, std::size_t to) const {
        run_set s;
        for (std::size_t i = from; i < std::min(to, runs.size()); ++i) s.add(runs[i]);
        return s;
    }
    // Axis-runs that lost steps, and how many of them showed a possible error.
    void marks(int& lossy, int& marked) const {
        for (const free_run& r : runs)
            for (int a = 0; a < 3; ++a)
                if (r.lost[a] > 0) {
                    ++lossy;
                    marked += r.errors[a] > 0;
                }
    }
    // Axis-runs that lost nothing, and the possible errors shown on them.
    void false_marks(int& axes, double& marks) const {
        for (const free_run& r : runs)
            for (int a = 0; a < 3; ++a)
                if (r.lost[a] == 0) {
                    ++axes;
                    marks += r.errors[a];
                }
    }
};

// How much less often `b` loses than `a`: a's losses a second over b's, one loss added to
// each so that none is no division by zero.
double loss_ratio(const run_set& a, const run_set& b) {
    double na = 0, nb = 0;
    for (const free_run& r : a.runs) na += static_cast<double>(r.lossy_gaps);
    for (const free_run& r : b.runs) nb += static_cast<double>(r.lossy_gaps);
    const double sa = a.seconds(), sb = b.seconds();
    if (sa <= 0 || sb <= 0) return 0;
    return ((na + 1) / sa) / ((nb + 1) / sb);
}

// Turn by turn: loss_ratio of the turn's runs of `a` (and `a2`, when given) against its run
// of `b`, sorted. The host's state drifts between turns, and a burst of it in one turn
// weighs only that turn.
std::vector<double> turn_ratios(const run_set& a, const run_set* a2, const run_set& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < b.runs.size() && i < a.runs.size(); ++i) {
        run_set top = a.slice(i, i + 1);
        if (a2 && i < a2->runs.size()) top.add(a2->runs[i]);
        r.push_back(loss_ratio(top, b.slice(i, i + 1)));
    }
    std::sort(r.begin(), r.end());
    return r;
}

double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    return sorted[static_cast<std::size_t>(std::lround(q * static_cast<double>(sorted.size() - 1)))];
}

struct free_results {
    bool ran = false;
    double ladder_rate = 0;  // the verdict rate
    std::vector<std::pair<double, double>> ladder;  // rate, the bare reader's clean windows
    run_set program, bare_a, bare_b;
    run_set bare_sustained, program_sustained, program_stalled;
    double sustained_rate = 0;
};
free_results free[2];  // [interrupt]

run_set both_bare(const free_results& f) {
    run_set s = f.bare_a;
    for (const free_run& r : f.bare_b.runs) s.add(r);
    return s;
}

std::string round_rate(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", r);
    return buf;
}

// Down to two figures.
[[maybe_unused]] double two_figures(double r) {
    if (r <= 0) return 0;
    const double scale = std::pow(10.0, std::floor(std::log10(r)) - 1);
    return std::floor(r / scale) * scale;
}

void free_running_verdict(benchmark::State& state, bool interrupt) {
    for (auto _ : state) {
        free_results& f = free[interrupt];
        f = free_results{};
        threads_between_runs = threads_alive();
        const auto began = clock::now();
        // The bare reader's ladder: the verdict rate.
        f.ladder_rate = ladder_rates[0];
        for (double rate : ladder_rates) {
            run_set at;
            for (int i = 0; i < plan.ladder_runs; ++i) at.add(bare_run(interrupt, rate, plan.ladder_s));
            f.ladder.emplace_back(rate, at.clean_windows());
            if (at.clean_windows() < ladder_goal) break;
            f.ladder_rate = rate;
        }
        // Side by side, each of the three first in turn.
        for (int i = 0; i < plan.triplets; ++i)
            for (int k = 0; k < 3; ++k) switch ((i + k) % 3) {
                    case 0: f.bare_a.add(bare_run(interrupt, f.ladder_rate, plan.run_s)); break;
                    case 1: f.program.add(program_run(interrupt, f.ladder_rate, plan.run_s)); break;
                    default: f.bare_b.add(bare_run(interrupt, f.ladder_rate, plan.run_s)); break;
                }
#ifndef DRO_BENCH_PLANTED_STALL
        // Sustained: at a rate whose step time is twice the longest gap the bare reader met
        // in all its runs at the verdict rate.
        const double gap = both_bare(f).longest_gap_us();
        f.sustained_rate = std::min(f.ladder_rate, std::max(100.0, two_figures(0.5e6 / std::max(gap, 1.0))));
        f.bare_sustained.add(bare_run(interrupt, f.sustained_rate, plan.sustained_s));
        f.program_sustained.add(program_run(interrupt, f.sustained_rate, plan.sustained_s));
        // Stalls injected: every lossy axis must show its possible error.
        for (int i = 0; i < plan.stall_runs; ++i)
            f.program_stalled.add(program_run(interrupt, f.ladder_rate, plan.stall_run_s, true));
#endif
        f.ran = true;
        const run_set bare = both_bare(f);
        state.counters["rate"] = f.ladder_rate;
        state.counters["program_clean_windows"] = f.program.clean_windows();
        state.counters["bare_clean_windows"] = bare.clean_windows();
        state.counters["program_clean_runs"] = f.program.clean_runs();
        state.counters["bare_clean_runs"] = bare.clean_runs();
        state.SetIterationTime(std::chrono::duration<double>(clock::now() - began).count());
    }
}

void print_set(const char* who, const run_set& s) {
    std::printf("  %-13s %2zu runs: clean runs %.2f, clean windows %.3f, lossy gaps %.1f/s; longest gap median %.0f "
                "us, max %.0f us; gaps/s over 10 us %.0f, 20 us %.0f, 50 us %.1f, 100 us %.2f, 1 ms %.3f",
                who, s.runs.size(), s.clean_runs(), s.clean_windows(), s.lossy_gaps_per_s(), s.median_gap_us(),
                s.longest_gap_us(), s.gaps_per_s(3), s.gaps_per_s(4), s.gaps_per_s(5), s.gaps_per_s(6),
                s.gaps_per_s(9));
    if (s.silent() > 0) std::printf("; lost beyond the marks %.0f", s.silent());
    if (s.unfair() > 0) std::printf(" {UNFAIR: %d runs began with a thread of an earlier run alive}", s.unfair());
    std::printf("\n");
}

#ifndef DRO_BENCH_PLANTED_STALL
void print_sustained(const char* who, const run_set& s) {
    if (s.runs.empty()) return;
    const free_run& r = s.runs.front();
    std::printf("  %-13s %.0f s at %s steps/s: %s (lost %.0f, E %.0f), longest gap %.0f us: would run clean to %s "
                "steps/s per axis\n",
                who, r.seconds, round_rate(r.rate).c_str(), r.clean() ? "clean" : "NOT clean", r.total_lost(),
                r.total_errors(), r.gap_us, round_rate(two_figures(1e6 / std::max(r.gap_us, 1.0))).c_str());
}
#endif

// True unless a verdict that must hold did not (the planted build's self-test).
bool free_summary(bool interrupt) {
    const free_results& f = free[interrupt];
    if (!f.ran) return true;
    const run_set bare = both_bare(f);
    std::printf("tracking %s, free-running machine (X at the rate, Y at %.2f of it down, Z at %.2f; windows of %.0f "
                "ms)%s%s:\n",
                mode_name(interrupt).c_str(), -axis_share[1], axis_share[2], window_ns / 1e6,
                interrupt ? "; interrupts from " : "", interrupt ? interrupt_source().c_str() : "");
    std::printf("  bare reader's ladder (clean windows, %d x %.1f s a rate):", plan.ladder_runs, plan.ladder_s);
    for (const auto& [rate, w] : f.ladder) std::printf(" %sk %.2f", round_rate(rate / 1e3).c_str(), w);
    std::printf(" => %s steps/s\n", round_rate(f.ladder_rate).c_str());
    std::printf("  at %s steps/s, %d turns of bare reader A, program, bare reader B, %.1f s a run:\n",
                round_rate(f.ladder_rate).c_str(), plan.triplets, plan.run_s);
    print_set("program", f.program);
    print_set("bare reader A", f.bare_a);
    print_set("bare reader B", f.bare_b);
    const std::string name = "tracking/" + mode_name(interrupt) + "/free_running";
    // The median turn: the bare readers' losses a second against the program's.
    const std::vector<double> turns = turn_ratios(f.bare_a, &f.bare_b, f.program);
    const double ratio = quantile(turns, 0.5);
#ifdef DRO_BENCH_PLANTED_STALL
    const bool met = ratio >= goal;
    std::printf("tracking_selftest: planted %.0f us stall in every display pass, %s at %s steps/s: losses a second, "
                "bare reader %.1f, program %.1f; clean windows %.3f against %.3f; the median turn's ratio: ratio %.2f "
                "(target at least %.2f) %s\n",
                planted_stall_ns / 1e3, mode_name(interrupt).c_str(), round_rate(f.ladder_rate).c_str(),
                bare.lossy_gaps_per_s(), f.program.lossy_gaps_per_s(), bare.clean_windows(), f.program.clean_windows(),
                ratio, goal,
                met ? "MET (the planted stall went unseen: this benchmark cannot fail)"
                    : "NOT MET (expected: the planted stall was detected)");
#else
    bench::verdict(name.c_str(), ratio, goal, true,
                   "at %s steps/s (the bare reader's highest with %.2f of its windows clean), losses a second (gaps "
                   "between reads that held two steps of an axis), bare reader %.1f, program %.1f (ratio of the "
                   "totals %.2f); clean windows %.3f against %.3f; clean runs %.2f against %.2f; the median turn's "
                   "ratio",
                   round_rate(f.ladder_rate).c_str(), ladder_goal, bare.lossy_gaps_per_s(),
                   f.program.lossy_gaps_per_s(), loss_ratio(bare, f.program), bare.clean_windows(),
                   f.program.clean_windows(), bare.clean_runs(), f.program.clean_runs());
#endif
    // The control: one bare reader against the other, measured the same way.
    const std::vector<double> aa = turn_ratios(f.bare_b, nullptr, f.bare_a);
    std::printf("%s A/A: bare reader B against bare reader A, losses a second %.1f and %.1f (ratio of the totals "
                "%.2f); the median turn's ratio %.2f, turns' quartiles %.2f to %.2f (information: the noise beside the "
                "verdict)\n",
                name.c_str(), f.bare_b.lossy_gaps_per_s(), f.bare_a.lossy_gaps_per_s(), loss_ratio(f.bare_b, f.bare_a),
                quantile(aa, 0.5), quantile(aa, 0.25), quantile(aa, 0.75));
    int faults = f.program.count(&free_run::decoding_fault) + f.program_sustained.count(&free_run::decoding_fault);
    bench::verdict((name + "/own_losses").c_str(), faults, 0, false,
                   "program runs that lost steps where no gap between reads held two of an axis's steps %d", faults);
#ifdef DRO_BENCH_PLANTED_STALL
    return !met;
#else
    std::printf("  sustained:\n");
    print_sustained("bare reader", f.bare_sustained);
    print_sustained("program", f.program_sustained);
    std::printf("  with stalls injected into the data reads (%.0f us to %.0f us, one every %.0f ms), %s steps/s, %.1f "
                "s a run:\n",
                stall_lengths_ns.front() / 1e3, stall_lengths_ns.back() / 1e3, stall_every_ns / 1e6,
                round_rate(f.ladder_rate).c_str(), plan.stall_run_s);
    print_set("program", f.program_stalled);
    int lossy_stalled = 0, marked_stalled = 0;
    f.program_stalled.marks(lossy_stalled, marked_stalled);
    int lossy = lossy_stalled, marked = marked_stalled;
    f.program.marks(lossy, marked);
    f.program_sustained.marks(lossy, marked);
    bench::verdict((name + "/marks").c_str(), lossy > 0 ? static_cast<double>(marked) / lossy : 0, 1.0, true,
                   "axes that lost steps in a run and show a possible error, %d of %d (with stalls injected %d of %d)",
                   marked, lossy, marked_stalled, lossy_stalled);
    int axes = 0;
    double marks = 0;
    f.program_sustained.false_marks(axes, marks);
    int all_axes = 0;
    double all_marks = 0;
    for (const run_set* s : {&f.program, &f.program_sustained, &f.program_stalled}) s->false_marks(all_axes, all_marks);
    bench::verdict((name + "/false_marks").c_str(), marks, 0, false,
                   "possible errors on axes that lost nothing in %.0f s at %s steps/s (in all program runs: %.0f on %d "
                   "axis-runs)",
                   plan.sustained_s, round_rate(f.sustained_rate).c_str(), all_marks, all_axes);
    return true;
#endif
}

// ===== the clocked and the paced machines =====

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
    const std::uint64_t drawn_before = tty.bytes_drawn();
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
    drawn = static_cast<double>(tty.bytes_drawn() - drawn_before);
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
    if (machine == clocked && rate_index > 0) {
        // Short of a lower rate already (interrupt mode, bounded by its chain): a higher one
        // can only fall shorter, and at a few tens of thousands of reads a second its run
        // would take minutes.
        const outcome& below = results[interrupt][machine][rate_index - 1];
        if (below.ran && !below.tracked) {
            for (auto _ : state) state.SetIterationTime(1e-9);
            state.counters["skipped"] = 1;
            return;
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
        while (!pc.motion_finished()) {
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
        paced_bare_achieved[interrupt] = static_cast<double>(std::llround(paced_top * seconds_per_rate)) / elapsed;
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

void register_all() {
    benchmark::RegisterBenchmark("readout/display_pass/three_axes_changed", display_pass_three_axes);
#ifdef DRO_BENCH_PLANTED_STALL
    // The self-test: polling, whose reader waits for every display pass.
    add("tracking/polling/free_running", [](benchmark::State& s) { free_running_verdict(s, false); });
    return;
#endif
    benchmark::RegisterBenchmark("readout/poll_encoders/quiet_exit", poll_quiet_exit);
    for (bool interrupt : {false, true})
        add("tracking/" + mode_name(interrupt) + "/free_running",
            [=](benchmark::State& s) { free_running_verdict(s, interrupt); });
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

int main(int argc, char** argv) {
    read_plan();
    register_all();
    benchmark::Initialize(&argc, argv);
    cycles.calibrate();
    choose_interrupt_source();
    const bool color = ::isatty(STDOUT_FILENO);
    // The terminal is ours: a known type, and the Unicode glyphs the renderer prefers.
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    if (!tty.open()) return 1;
    bench::collecting_reporter reporter(color ? benchmark::ConsoleReporter::OO_Defaults
                                              : benchmark::ConsoleReporter::OO_Tabular);
    {
        // The table goes where standard output was; the renderer has the pseudo-terminal.
        __gnu_cxx::stdio_filebuf<char> out_buf(::dup(tty.saved_stdout()), std::ios::out);
        std::ostream out(&out_buf);
        reporter.SetOutputStream(&out);
        terminal::install();
        benchmark::RunSpecifiedBenchmarks(&reporter);
        console::restore_mode();
        terminal::shutdown();
        out.flush();
        reporter.SetOutputStream(&std::cout);
    }
    tty.close();
    for (kind machine : {paced, clocked})
        for (bool interrupt : {false, true}) summary(interrupt, machine);
    const double pass = reporter.ns_per_item("readout/display_pass/three_axes_changed");
    const double quiet = reporter.ns_per_item("readout/poll_encoders/quiet_exit");
    if (pass > 0 && quiet > 0)
        std::printf("polling loop between two reads while moving, default time display: display pass %.0f ns + quiet "
                    "exit %.0f ns = %.0f ns (simulated port)\n",
                    pass, quiet, pass + quiet);
    std::printf("terminal output over all runs: %.1f MB\n", static_cast<double>(tty.bytes_drawn()) / 1e6);
    if (plan.quick) std::printf("DRO_BENCH_QUICK: a short look, fewer and shorter runs than the verdicts want\n");
    bool ok = true;
    for (bool interrupt : {false, true}) ok = free_summary(interrupt) && ok;
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
