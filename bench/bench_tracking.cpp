// All three axes moving at once, counted by the real readout loop (read_encoders: the
// frame, the display pass and the polling or interrupt reader, default time display) while
// the real terminal renderer draws the screen into a pseudo-terminal, as in use.
//
// The verdicts come from a free-running machine (sim::free_running): the encoders' lines
// are worked out from the clock at every read, each axis at its own rate with its steps
// between the others', and nothing waits for the reader. Steps are lost whenever the reader
// is away from the port for longer than a step or two, for whatever reason: the loop's
// own work or the host holding its thread off. So in the same run a bare reader (a thread
// that only reads the same port and decodes) meets the same machine at the same rates, and
// the verdict is the program's highest clean rate against the bare reader's, each the median
// of several whole searches, as one host stall decides a run. In interrupt
// mode the card raises the next interrupt as soon as the handler has toggled the strobe,
// as the strobe-to-ACK wire does.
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

constexpr double free_seconds = 1.0;
// Each axis at its own rate, as fractions of X's; Y down.
constexpr double axis_share[3] = {1.0, -0.73, 0.41};
// One search: from the first rate, up by doubling until a rate fails (or down by halving
// until one is clean), then this many geometric halvings of the interval between the last
// clean rate and the first failure. A rate fails when both of two runs at it lose a step or
// count an error: one stall of the host in a run does not decide alone, for either reader.
// A run fails at the first host gap longer than a step or two, so one search's result is
// partly the luck of the draw: the verdict takes the median of several whole searches.
constexpr double first_free_rate = 8000;
constexpr double lowest_free_rate = 250;
constexpr double top_free_rate = 8.192e6;
constexpr int refinements = 3;
constexpr int tries = 2;
constexpr int searches = 3;
constexpr double goal_polling = 0.8;
constexpr double goal_interrupt = 0.5;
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
    double lost = 0;
    double silent = 0;
    double errors = 0;
    double gap_us = 0;
    int leftover = 0;  // threads of an earlier run alive at the start
    bool clean() const { return lost == 0 && errors == 0; }
};

// Lost steps are the machine's true position against the count. An error mark stands for
// at most two of them (the double change it saw); the rest were lost silently, as a whole
// cycle missed is.
void account(free_run& r, double at, double counted, double errors) {
    const double lost = std::fabs(at - counted);
    r.lost += lost;
    r.errors += errors;
    r.silent += std::max(0.0, lost - 2 * errors);
}

void start_axes(sim::free_running& machine, double rate) {
    const double r[3] = {rate * axis_share[0], rate * axis_share[1], rate * axis_share[2]};
    machine.run(clock::now() + lead_in, r, free_seconds);
}

// The whole program: the readout loop with its display passes, the renderer drawing.
free_run program_run(bool interrupt, double rate) {
    free_run out;
    out.rate = rate;
    out.leftover = leftover_threads();
    sim::pc pc;  // the registers, the interrupt controller and the vectors
    reset_program_state();  // the defaults: time display 10, unit 0.001, errors shown, port 888
    sim::free_running machine(pc, data_port());
    platform::attach(&machine);
    console::clear_keys();
    harness::settle_at_machine(pc);  // every axis at 0, as the free machine starts
    irq_on = interrupt ? 1 : 0;
    start_axes(machine, rate);
    strobe_link link;
    if (interrupt) link.start(pc);
    std::thread stopper([&] {
        std::this_thread::sleep_until(machine.end() + run_out);
        console::push_key(console::key_esc);
    });
    read_encoders();
    stopper.join();
    if (interrupt) disable_encoder_interrupt();
    link.stop();
    for (int a = 0; a < axis_count; ++a)
        account(out, static_cast<double>(machine.final_position(a)), steps_of(a), channel[a].errors);
    out.gap_us = machine.longest_gap_ns() / 1e3;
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
// the strobe link is), so both meet the host the same way.
free_run bare_run(bool interrupt, double rate) {
    free_run out;
    out.rate = rate;
    out.leftover = leftover_threads();
    sim::pc pc;
    sim::free_running machine(pc, 888);
    start_axes(machine, rate);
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
    for (int a = 0; a < 3; ++a)
        account(out, static_cast<double>(machine.final_position(a)), static_cast<double>(count[a]),
                static_cast<double>(errors[a]));
    out.gap_us = machine.longest_gap_ns() / 1e3;
    return out;
}

// One reader's search for its highest clean rate.
struct search {
    std::vector<free_run> runs;
    double clean = 0;   // the highest clean rate
    double failed = 0;  // the lowest rate that failed, 0 while none has
    int refined = 0;
    bool finished() const {
        if (failed == 0) return clean >= top_free_rate;
        if (clean == 0) return failed <= lowest_free_rate;
        return refined >= refinements;
    }
    double next() const {
        if (failed == 0) return clean == 0 ? first_free_rate : clean * 2;
        if (clean == 0) return failed / 2;
        const double r = std::sqrt(clean * failed);
        const double scale = std::pow(10.0, std::floor(std::log10(r)) - 2);  // three figures
        return std::round(r / scale) * scale;
    }
    // A run at the rate next() gave; `last_try` when no run at it follows. True when the
    // rate is decided clean.
    bool record(const free_run& r, bool last_try) {
        runs.push_back(r);
        if (!r.clean() && !last_try) return false;
        if (clean > 0 && failed > 0) ++refined;
        if (r.clean()) clean = std::max(clean, r.rate);
        else failed = failed == 0 ? r.rate : std::min(failed, r.rate);
        return r.clean();
    }
};

// Every search of one reader in one mode, and what they add up to.
struct searches_of {
    std::vector<search> each;
    // The median of the searches' highest clean rates.
    double clean() const {
        std::vector<double> rates;
        for (const search& s : each) rates.push_back(s.clean);
        if (rates.empty()) return 0;
        std::sort(rates.begin(), rates.end());
        return rates[rates.size() / 2];
    }
    double longest_gap_us() const {
        double g = 0;
        for (const search& s : each)
            for (const free_run& r : s.runs) g = std::max(g, r.gap_us);
        return g;
    }
    double silent() const {
        double n = 0;
        for (const search& s : each)
            for (const free_run& r : s.runs) n += r.silent;
        return n;
    }
    int unfair_runs() const {
        int n = 0;
        for (const search& s : each)
            for (const free_run& r : s.runs) n += r.leftover > 0;
        return n;
    }
};

searches_of free_program[2], free_bare[2];  // [interrupt]
bool free_ran[2] = {false, false};

// The program and the bare reader take turns at each rate, so both meet the host as it is.
void free_running_verdict(benchmark::State& state, bool interrupt) {
    for (auto _ : state) {
        searches_of& progs = free_program[interrupt];
        searches_of& bares = free_bare[interrupt];
        progs = searches_of{};
        bares = searches_of{};
        threads_between_runs = threads_alive();
        const auto began = clock::now();
        for (int n = 0; n < searches; ++n) {
            search& prog = progs.each.emplace_back();
            search& bare = bares.each.emplace_back();
            while (!prog.finished() || !bare.finished()) {
                const double prog_rate = prog.next(), bare_rate = bare.next();
                bool prog_clean = prog.finished(), bare_clean = bare.finished();
                for (int t = 0; t < tries && (!prog_clean || !bare_clean); ++t) {
                    if (!prog_clean) prog_clean = prog.record(program_run(interrupt, prog_rate), t + 1 == tries);
                    if (!bare_clean) bare_clean = bare.record(bare_run(interrupt, bare_rate), t + 1 == tries);
                }
            }
        }
        free_ran[interrupt] = true;
        state.counters["program_steps/s"] = progs.clean();
        state.counters["bare_steps/s"] = bares.clean();
        state.counters["ratio"] = bares.clean() > 0 ? progs.clean() / bares.clean() : 0;
        state.counters["program_gap_us"] = progs.longest_gap_us();
        state.counters["bare_gap_us"] = bares.longest_gap_us();
        state.counters["program_silent"] = progs.silent();
        state.SetIterationTime(std::chrono::duration<double>(clock::now() - began).count());
    }
}

void print_runs(const char* who, int n, const search& s) {
    std::printf("  %-12s %d:", who, n + 1);
    for (const free_run& r : s.runs) {
        std::printf(" %gk %s", r.rate / 1e3, r.clean() ? "ok" : "FAIL");
        if (!r.clean()) std::printf(" (%.0f lost, %.0f silently, %.0f errors)", r.lost, r.silent, r.errors);
        std::printf(" [%.0f us]", r.gap_us);
        if (r.leftover > 0) std::printf(" {%d threads left over}", r.leftover);
    }
    std::printf(" => %gk\n", s.clean / 1e3);
}

void print_highest(const char* who, const searches_of& s) {
    std::printf(" %s", who);
    for (std::size_t n = 0; n < s.each.size(); ++n) std::printf("%s%gk", n ? ", " : " ", s.each[n].clean / 1e3);
    std::printf(" (median %gk)", s.clean() / 1e3);
}

void free_summary(bool interrupt) {
    if (!free_ran[interrupt]) return;
    const searches_of& prog = free_program[interrupt];
    const searches_of& bare = free_bare[interrupt];
    std::printf("tracking %s, free-running machine (X at the rate, Y at %.2f of it down, Z at %.2f, %.1f s a run; "
                "[the run's longest gap between reads]; %d searches, each => its highest clean rate):\n",
                mode_name(interrupt).c_str(), -axis_share[1], axis_share[2], free_seconds, searches);
    for (std::size_t n = 0; n < prog.each.size(); ++n) {
        print_runs("program", static_cast<int>(n), prog.each[n]);
        print_runs("bare reader", static_cast<int>(n), bare.each[n]);
    }
    std::printf("  highest clean rates:");
    print_highest("program", prog);
    std::printf(";");
    print_highest("bare reader", bare);
    std::printf("\n  longest gap between reads: program %.0f us, bare reader %.0f us; steps lost silently: program "
                "%.0f, bare reader %.0f\n",
                prog.longest_gap_us(), bare.longest_gap_us(), prog.silent(), bare.silent());
    if (prog.unfair_runs() + bare.unfair_runs() > 0)
        std::printf("  UNFAIR: %d program and %d bare reader runs began with a thread of an earlier run alive\n",
                    prog.unfair_runs(), bare.unfair_runs());
    const std::string name = "tracking/" + mode_name(interrupt) + "/free_running";
    bench::verdict(name.c_str(), bare.clean() > 0 ? prog.clean() / bare.clean() : 0,
                   interrupt ? goal_interrupt : goal_polling, true,
                   "median highest rate with no lost step and no error, program %.0f steps/s, bare reader %.0f "
                   "steps/s",
                   prog.clean(), bare.clean());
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
outcome run_once(bool interrupt, kind machine, double rate, double& elapsed, double& drawn) {
    sim::pc pc;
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
        const std::string name = "tracking/" + mode_name(interrupt) + "/clocked";
        bench::verdict(name.c_str(), best / clocked_goal, 1.0, true,
                       "the software's own rate, highest with no lost step and no error %.0f steps/s per axis, of %.0f",
                       best, clocked_goal);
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
    register_all();
    benchmark::Initialize(&argc, argv);
    cycles.calibrate();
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
    for (bool interrupt : {false, true}) free_summary(interrupt);
    benchmark::Shutdown();
    return 0;
}
