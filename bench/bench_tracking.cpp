// All three axes moving at once at 1,000 to 2,000,000 steps per second for 2 s each,
// counted by the real readout loop (read_encoders: the frame, the display pass and the
// polling or interrupt reader, default time display) while the real terminal renderer draws
// the screen into a pseudo-terminal, as in use. Per rate and reading mode: the rate the
// machine reached, lost steps and decoder errors; then the highest rate with no lost step
// and no error.
//
// Three kinds of machine:
// - paced: on a thread of its own, each change of the lines waits until a data read has
//   seen the one before. It never outruns the reader, so a rate the software cannot take
//   shows as a machine held back, not as lost steps; but every change costs a round trip
//   between two processors, which bounds the rate whatever the reader does (a bare reader
//   of the same machine measures that bound in the same run).
// - clocked: moved by the reads themselves; at each data read it takes its next step if
//   that step's time has come. It never outruns the reader either, and no second thread is
//   in the way, so the rate it reaches is the software's own. It also times the longest
//   wait between two reads.
// - free: on its own thread, not waiting. Steps are lost whenever the host keeps the
//   reading thread off its processor for longer than a step or two, which a PC running the
//   program alone never did: a figure of the host as much as of the program.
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

#include "acquire/readers.h"
#include "console/console.h"
#include "console/terminal.h"
#include "platform/platform.h"
#include "platform/sim/sim_pc.h"
#include "ratio_report.h"
#include "setup/frame.h"
#include "shell/display.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "support/sim_lockstep.h"
#include "support/test_pc.h"

namespace {

constexpr double seconds_per_rate = 2.0;
constexpr double rates[] = {1e3, 1e4, 1e5, 1e6, 2e6, 4e6, 8e6};
constexpr int target_rates = 5;  // up to the target; the clocked machine goes on, for the margin
constexpr double target = 2e6;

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

enum kind { paced, clocked, free_running };
constexpr int kinds = 3;
const char* const kind_names[kinds] = {"paced", "clocked", "free"};

struct outcome {
    bool ran = false;
    bool tracked = false;
    double achieved = 0;
    double lost = 0;
    double errors = 0;
    double longest_gap_us = 0;  // clocked only
    double gaps_over_100us = 0;
};
outcome results[2][kinds][std::size(rates)];  // [interrupt][kind][rate]

// The machine of the clocked runs: X and Z up, Y down, all at once, as constant_rate moves.
struct read_clocked_machine {
    sim::pc* pc = nullptr;
    std::chrono::steady_clock::time_point start;
    double interval_ns = 0;
    std::int64_t steps = 0;
    std::int64_t done = 0;
    double next_ns = 0;
    std::int64_t position[3] = {0, 0, 0};
    std::chrono::steady_clock::time_point last_step;
    std::chrono::steady_clock::time_point last_read;
    double longest_gap_ns = 0;
    std::int64_t gaps_over_100us = 0;
    std::atomic<bool> finished{false};

    void begin(sim::pc& p, double rate, double seconds) {
        pc = &p;
        interval_ns = 1e9 / rate;
        steps = std::llround(rate * seconds);
        done = 0;
        next_ns = interval_ns;
        for (auto& x : position) x = 0;
        longest_gap_ns = 0;
        gaps_over_100us = 0;
        finished.store(false);
        start = last_step = last_read = std::chrono::steady_clock::now();
    }
    // On the reading thread, before the byte is read.
    void on_read() {
        if (done == steps) return;
        const auto now = std::chrono::steady_clock::now();
        const double gap = std::chrono::duration<double, std::nano>(now - last_read).count();
        last_read = now;
        if (gap > longest_gap_ns) longest_gap_ns = gap;
        if (gap > 1e5) ++gaps_over_100us;
        if (std::chrono::duration<double, std::nano>(now - start).count() < next_ns) return;
        position[0] += 1;
        position[1] -= 1;
        position[2] += 1;
        pc->lines.store(sim::lines_for(position), std::memory_order_release);
        next_ns += interval_ns;
        last_step = now;
        if (++done == steps) finished.store(true, std::memory_order_release);
    }
};
read_clocked_machine clock_machine;

// The count as whole steps of the unit.
double steps_of(int a) { return static_cast<double>(std::llround(encoder[a].count / unit[a])); }

void track(benchmark::State& state, bool interrupt, kind machine, int rate_index) {
    const double rate = rates[rate_index];
    for (auto _ : state) {
        harness::test_pc pc;
        platform::attach(&pc);
        reset_program_state();  // the defaults: time display 10, unit 0.001, errors shown
        console::clear_keys();
        // As after a clean walk into the machine's position: the first change counts.
        harness::settle_at_machine(pc);
        irq_on = interrupt ? 1 : 0;
        const std::uint64_t drawn_before = tty.bytes_drawn();
        double elapsed = 0;
        std::function<bool()> finished;
        std::chrono::steady_clock::time_point start;
        if (machine == clocked) {
            clock_machine.begin(pc, rate, seconds_per_rate);
            pc.set_read_hook([](std::uint64_t) { clock_machine.on_read(); });
            start = clock_machine.start;
            finished = [] { return clock_machine.finished.load(std::memory_order_acquire); };
        } else {
            sim::motion_plan plan = sim::constant_rate(rate, seconds_per_rate);
            plan.paced = machine == paced;
            start = std::chrono::steady_clock::now();
            pc.start_motion(plan);
            finished = [&pc] { return pc.motion_finished(); };
        }
        if (interrupt) pc.start_interrupts();
        std::thread stopper([&] {
            while (!finished()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a few frames of the last position
            console::push_key(console::key_esc);
        });
        read_encoders();
        stopper.join();
        const double drawn = static_cast<double>(tty.bytes_drawn() - drawn_before);
        if (interrupt) disable_encoder_interrupt();
        pc.stop_interrupts();
        pc.stop_motion();
        if (machine == clocked)  // the last step's own time, not the stopper's look at it
            elapsed = std::chrono::duration<double>(clock_machine.last_step - clock_machine.start).count();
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
        const bool ok = lost == 0 && errors == 0 && (machine == free_running || achieved >= 0.98 * rate);
        outcome o{true, ok, achieved, lost, errors};
        if (machine == clocked) {
            o.longest_gap_us = clock_machine.longest_gap_ns / 1e3;
            o.gaps_over_100us = static_cast<double>(clock_machine.gaps_over_100us);
            state.counters["longest_gap_us"] = o.longest_gap_us;
            state.counters["gaps>100us"] = o.gaps_over_100us;
        }
        results[interrupt][machine][rate_index] = o;
        state.counters["steps/s/axis"] = achieved;
        state.counters["lost"] = lost;
        state.counters["errors"] = errors;
        state.counters["ok"] = ok;
        state.counters["tty_kB/s"] = drawn / 1e3 / elapsed;
        state.SetIterationTime(elapsed);
        platform::attach(nullptr);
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

double bare_achieved[2] = {-1, -1};  // [interrupt]

void bare(benchmark::State& state, bool interrupt) {
    for (auto _ : state) {
        sim::pc pc;
        platform::attach(&pc);
        if (interrupt) {
            pc.set_vector(15, &bare_interrupt);
            pc.out8(890, 0x10);
            pc.out8(0x21, static_cast<std::uint8_t>(pc.in8(0x21) & ~0x80));
            pc.start_interrupts();
        }
        sim::motion_plan plan = sim::constant_rate(target, seconds_per_rate);
        plan.paced = true;
        const auto start = std::chrono::steady_clock::now();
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
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        pc.stop_interrupts();
        pc.stop_motion();
        bare_achieved[interrupt] = static_cast<double>(std::llround(target * seconds_per_rate)) / elapsed;
        state.counters["steps/s/axis"] = bare_achieved[interrupt];
        state.SetIterationTime(elapsed);
        platform::attach(nullptr);
    }
}

std::string mode_name(bool interrupt) { return interrupt ? "interrupt" : "polling"; }

void add(const std::string& name, std::function<void(benchmark::State&)> run) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(run))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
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
    for (kind machine : {paced, clocked, free_running})
        for (bool interrupt : {false, true}) {
            const int count = machine == clocked ? static_cast<int>(std::size(rates)) : target_rates;
            for (int i = 0; i < count; ++i)
                add("tracking/" + mode_name(interrupt) + "/" + kind_names[machine] + "/" +
                        std::to_string(static_cast<long>(rates[i])),
                    [=](benchmark::State& s) { track(s, interrupt, machine, i); });
            // Next to the paced top rate: the host's state drifts.
            if (machine == paced)
                add("tracking/" + mode_name(interrupt) + "/paced_bare_reader/" + std::to_string(long(target)),
                    [=](benchmark::State& s) { bare(s, interrupt); });
        }
}

const char* const kind_notes[kinds] = {
    "the machine on its own thread, waiting for a read to see each change",
    "the machine moved by the reads, no second thread in the way: the software's own rate",
    "the machine on its own thread, not waiting: also how long the host holds the reader off",
};

void summary(bool interrupt, kind machine) {
    if (!results[interrupt][machine][0].ran) return;
    double best = 0;
    for (std::size_t i = 0; i < std::size(rates); ++i) {
        const outcome& o = results[interrupt][machine][i];
        if (!o.ran || !o.tracked) break;
        best = rates[i];
    }
    std::printf("tracking %-9s %-7s (%s):\n ", mode_name(interrupt).c_str(), kind_names[machine], kind_notes[machine]);
    for (std::size_t i = 0; i < std::size(rates); ++i) {
        const outcome& o = results[interrupt][machine][i];
        if (!o.ran) continue;
        std::printf(" %.0fk %s", rates[i] / 1e3, o.tracked ? "ok" : "FAIL");
        if (!o.tracked) std::printf(" (%.0f/s, %.0f lost, %.0f errors)", o.achieved, o.lost, o.errors);
    }
    std::printf("\n  highest rate with no lost step and no error %.0f steps/s per axis: %.2f of %.0f", best,
                best / target, target);
    if (machine == free_running)
        std::printf(interrupt ? " (bound by host scheduling)\n"
                              : " (bound by host scheduling; at the top rate also by the loop's time between reads, "
                                "last line)\n");
    else std::printf(" %s\n", best >= target ? "(target MET)" : "(target NOT MET)");
    if (machine == clocked) {
        double gap = 0, gaps = 0;
        int runs = 0;
        for (const outcome& o : results[interrupt][machine]) {
            gap = std::max(gap, o.longest_gap_us);
            gaps += o.gaps_over_100us;
            runs += o.ran;
        }
        std::printf("  longest wait between two reads %.0f us; waits over 100 us %.0f in %d runs\n", gap, gaps, runs);
    }
    const outcome& top = results[interrupt][machine][target_rates - 1];
    const double bare_rate = bare_achieved[interrupt];
    if (machine == paced && top.ran && bare_rate > 0) {
        const double ratio = top.achieved / bare_rate;
        const char* why = "";
        if (!top.tracked && bare_rate < 0.98 * target && ratio >= 0.9)
            why = " (the handshake is the limit: the readout keeps up with a reader that does nothing)";
        else if (!top.tracked)
            why = " (the readout is the limit)";
        std::printf("  at %.0f: %.0f steps/s; a bare reader of the same machine %.0f steps/s: ratio %.2f%s\n", target,
                    top.achieved, bare_rate, ratio, why);
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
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
    for (kind machine : {paced, clocked, free_running})
        for (bool interrupt : {false, true}) summary(interrupt, machine);
    const double pass = reporter.ns_per_item("readout/display_pass/three_axes_changed");
    const double quiet = reporter.ns_per_item("readout/poll_encoders/quiet_exit");
    if (pass > 0 && quiet > 0)
        std::printf("polling loop between two reads while moving, default time display: display pass %.0f ns + quiet "
                    "exit %.0f ns = %.0f ns; a change every %.0f ns at %.0f steps/s (a free-running encoder is "
                    "followed only while this stays below it)\n",
                    pass, quiet, pass + quiet, 1e9 / target, target);
    std::printf("terminal output over all runs: %.1f MB\n", static_cast<double>(tty.bytes_drawn()) / 1e6);
    benchmark::Shutdown();
    return 0;
}
