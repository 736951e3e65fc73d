// The counter adapter path against the parallel port's, as the PC meets them.
//
// - stalls: the machine moves all three axes at 50 k steps/s while the reading program (a
//   process of its own) is stopped with SIGSTOP for 50 ms and for 500 ms. On the adapter
//   path an adapter process of its own counts the machine (worked out from the clock, as the
//   free-running machine is) and sends frames into a pseudo-terminal; on the port path the
//   program's polling reader reads the free-running machine. Steps lost: the machine's
//   final position against the program's counts.
// - frame to screen: the real readout loop (read_encoders) on the screen model, the count
//   source on a pseudo-terminal; from a frame's write into the line to its value in the
//   screen's cells.
// - processor use: the real dro --counter on a pseudo-terminal, in the readout, with the
//   adapter still (heartbeats) and moving (frames at the fast rate).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "acquire/port.h"
#include "acquire/readers.h"
#include "acquire/whole_counts.h"
#include "common/protocol.h"
#include "console/console.h"
#include "platform/counter/count_source.h"
#include "platform/platform.h"
#include "platform/sim/board.h"
#include "ratio_report.h"
#include "support/child_process.h"
#include "setup/frame.h"
#include "shell/shell.h"
#include "sim/free_running.h"
#include "state/state.h"
#include "support/harness.h"
#include "support/pty_adapter.h"
#include "support/reset.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double stall_rate = 50000;  // steps a second on each axis
constexpr double motion_seconds = 1.5;

std::string temp_folder() {
    char name[] = "/tmp/bench_counter.XXXXXX";
    return ::mkdtemp(name) ? name : "/tmp";
}

// The child's counts, written to `fd` as three whole numbers.
void report_counts(int fd) {
    long long c[3];
    {
        platform::interrupts_off guard;
        for (int a = 0; a < 3; ++a) c[a] = std::llround(encoder[a].count);
    }
    char text[96];
    const int n = std::snprintf(text, sizeof text, "%lld %lld %lld\n", c[0], c[1], c[2]);
    [[maybe_unused]] const ssize_t w = ::write(fd, text, static_cast<std::size_t>(n));
}

bool read_counts(int fd, long long c[3]) {
    char text[128] = {};
    std::size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    while (got < sizeof text - 1 && ::poll(&p, 1, 10000) > 0) {
        const ssize_t n = ::read(fd, text + got, sizeof text - 1 - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (std::memchr(text, '\n', got)) break;
    }
    return std::sscanf(text, "%lld %lld %lld", &c[0], &c[1], &c[2]) == 3;
}

// Stops `pid` at `when` for `stall`.
void stall_at(pid_t pid, clock_type::time_point when, std::chrono::milliseconds stall) {
    std::this_thread::sleep_until(when);
    ::kill(pid, SIGSTOP);
    std::this_thread::sleep_for(stall);
    ::kill(pid, SIGCONT);
}

struct stall_result {
    long long lost = -1;  // steps over the three axes; -1: not measured
};

const double stall_rates[3] = {stall_rate, -stall_rate, stall_rate};

// The parallel port: the program's polling reader on a free-running machine.
stall_result port_stall(std::chrono::milliseconds stall) {
    int out[2];
    if (::pipe(out) != 0) return {};
    const auto start = clock_type::now() + 300ms;
    const auto end = start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(motion_seconds));
    const pid_t child = ::fork();
    if (child == 0) {
        sim::board rest;
        sim::free_running machine(rest, 888);
        machine.run(start, stall_rates, motion_seconds);
        platform::attach(&machine);
        reset_program_state();
        for (int a = 0; a < 3; ++a) unit[a] = 1.0L;
        prepare_port();
        while (clock_type::now() < end + 200ms) poll_encoders(10);
        report_counts(out[1]);
        ::_exit(0);
    }
    stall_at(child, start + 400ms, stall);
    long long c[3];
    const bool ok = read_counts(out[0], c);
    ::waitpid(child, nullptr, 0);
    ::close(out[0]);
    ::close(out[1]);
    if (!ok) return {};
    sim::board rest;
    sim::free_running machine(rest, 888);
    machine.run(start, stall_rates, motion_seconds);
    stall_result r{0};
    for (int a = 0; a < 3; ++a) r.lost += std::llabs(machine.final_position(a) - c[a]);
    return r;
}

// Frames of the free-running machine's positions into the line at the protocol's rates,
// dropped whole when the line is full as the board drops them; "?" answered.
void play_adapter(pty_adapter& dev, const sim::free_running& machine, const std::atomic<bool>& stop,
                  const std::atomic<std::int32_t>* extra = nullptr) {
    std::uint16_t seq = 0;
    std::int32_t last[3] = {1, 1, 1};
    auto last_frame = clock_type::now() - 1s;
    while (!stop.load()) {
        if (dev.take_received().find('?') != std::string::npos) dev.send_banner(0xBE7C4);
        const auto now = clock_type::now();
        proto::frame f{};
        f.boot = 0xBE7C4;
        f.seq = seq;
        bool moved = false;
        for (int a = 0; a < 3; ++a) {
            f.count[a] = static_cast<std::int32_t>(machine.position(a, now)) + (extra ? extra[a].load() : 0);
            moved = moved || f.count[a] != last[a];
        }
        if (moved || now - last_frame >= std::chrono::microseconds(proto::idle_period_us)) {
            char line[proto::frame_length + 1];
            dev.try_send(std::string(line, static_cast<std::size_t>(proto::format_frame(f, line))));
            ++seq;
            std::copy(f.count, f.count + 3, last);
            last_frame = now;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(proto::fast_period_us));
    }
}

// The adapter: the count source and the whole counts in the reading process.
stall_result adapter_stall(std::chrono::milliseconds stall) {
    const std::string dir = temp_folder();
    pty_adapter dev(dir + "/adapter");
    int out[2], ask[2];
    if (::pipe(out) != 0 || ::pipe(ask) != 0) return {};
    const auto start = clock_type::now() + 800ms;
    const pid_t child = ::fork();
    if (child == 0) {
        reset_program_state();
        for (int a = 0; a < 3; ++a) unit[a] = 1.0L;
        counter::count_source source(dev.link_path());
        source.set_handler(&apply_whole_counts);
        attach_count_source(&source);
        source.start();
        char c;
        [[maybe_unused]] const ssize_t n = ::read(ask[0], &c, 1);  // asleep until asked
        report_counts(out[1]);
        source.stop();
        ::_exit(0);
    }
    sim::board rest;
    sim::free_running machine(rest, 888);
    machine.run(start, stall_rates, motion_seconds);
    std::atomic<bool> stop{false};
    std::thread adapter([&] { play_adapter(dev, machine, stop); });
    stall_at(child, start + 400ms, stall);
    std::this_thread::sleep_until(machine.end() + 400ms);
    [[maybe_unused]] const ssize_t w = ::write(ask[1], "?", 1);
    long long c[3];
    const bool ok = read_counts(out[0], c);
    stop.store(true);
    adapter.join();
    ::waitpid(child, nullptr, 0);
    for (int fd : {out[0], out[1], ask[0], ask[1]}) ::close(fd);
    bench::remove_folder(dir);
    if (!ok) return {};
    stall_result r{0};
    for (int a = 0; a < 3; ++a) r.lost += std::llabs(machine.final_position(a) - c[a]);
    return r;
}

// --- frame to screen ---
struct latency_result {
    double median_ms = -1;
    double longest_ms = -1;
    int missed = 0;
};

// As the terminal's: a short wait for a key when the loop may sleep.
void idle_one_ms(bool may_sleep) {
    if (may_sleep) std::this_thread::sleep_for(1ms);
}

latency_result frame_to_screen(int samples) {
    const std::string dir = temp_folder();
    pty_adapter dev(dir + "/adapter");
    reset_program_state();
    console::reset();
    console::set_idle_hook(&idle_one_ms);
    sim::board board;
    platform::attach(&board);
    counter::count_source source(dev.link_path());
    source.set_handler(&apply_whole_counts);
    attach_count_source(&source);
    source.start();
    for (int i = 0; i < 500 && dev.take_received().find('?') == std::string::npos; ++i) std::this_thread::sleep_for(2ms);
    dev.send_banner(0x5CEE);
    source.wait_for_banner(5s);
    const std::int32_t zero[3] = {0, 0, 0};
    dev.send_frame(zero);
    std::thread program([] { read_encoders(); });
    std::this_thread::sleep_for(200ms);
    std::vector<double> ms;
    latency_result r;
    for (int i = 1; i <= samples; ++i) {
        // X moves i steps: the readout shows i / 1000 at the default unit.
        const std::int32_t c[3] = {i, 0, 0};
        char want[32];
        std::snprintf(want, sizeof want, "%d.%04d", i / 1000, (i % 1000) * 10);
        const auto sent = clock_type::now();
        dev.send_frame(c);
        bool seen = false;
        while (clock_type::now() - sent < 200ms) {
            if (console::text_at(axis_row[0], readout::value_col, 12).rfind(want, 0) == 0) {
                seen = true;
                break;
            }
            std::this_thread::sleep_for(20us);
        }
        if (seen) ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - sent).count());
        else ++r.missed;
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + (i * 7919) % 5000));  // off the loop's beat
    }
    console::push_key(console::key_esc);
    program.join();
    source.stop();
    attach_count_source(nullptr);
    platform::attach(nullptr);
    console::reset();
    bench::remove_folder(dir);
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        r.median_ms = ms[ms.size() / 2];
        r.longest_ms = ms.back();
    }
    return r;
}

// --- processor use of the real dro ---
struct cpu_result {
    double idle = -1;    // fraction of a core
    double moving = -1;
};

cpu_result processor_use(double seconds) {
    const std::string dir = temp_folder();
    harness::write_file(dir + "/encode.cfg", harness::default_config_text);
    pty_adapter dev(dir + "/adapter");
    const std::string dro = bench::program_beside_me("dro");
    int term = -1;
    const pid_t child = bench::start_on_terminal(dir, {dro, "--counter", dir + "/adapter"}, term);
    cpu_result r;
    if (child < 0) return r;
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buffer[4096];
        while (!stop.load()) {
            pollfd p{term, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::read(term, buffer, sizeof buffer) <= 0) break;
        }
    });
    sim::board rest;
    sim::free_running still(rest, 888);  // stands at 0 until its run starts
    const double none[3] = {0, 0, 0};
    still.run(clock_type::now() + 24h, none, 0);
    std::atomic<std::int32_t> moved[3] = {0, 0, 0};
    std::atomic<bool> adapter_stop{false};
    std::thread adapter([&] { play_adapter(dev, still, adapter_stop, moved); });
    std::this_thread::sleep_for(1500ms);
    [[maybe_unused]] ssize_t w = ::write(term, "r", 1);
    std::this_thread::sleep_for(1000ms);
    // Still for twice as long: the clock ticks of a small share are few.
    double before = bench::process_seconds(child);
    std::this_thread::sleep_for(std::chrono::duration<double>(2 * seconds));
    r.idle = (bench::process_seconds(child) - before) / (2 * seconds);
    // Moving: every axis on, 100 steps a frame at the fast rate (50 k steps/s).
    std::atomic<bool> moving_stop{false};
    std::thread mover([&] {
        while (!moving_stop.load()) {
            for (auto& m : moved) m.fetch_add(100);
            std::this_thread::sleep_for(std::chrono::microseconds(proto::fast_period_us));
        }
    });
    std::this_thread::sleep_for(300ms);
    before = bench::process_seconds(child);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    r.moving = (bench::process_seconds(child) - before) / seconds;
    moving_stop.store(true);
    mover.join();
    bench::quit_readout(child, term);
    adapter_stop.store(true);
    adapter.join();
    stop.store(true);
    drain.join();
    ::close(term);
    bench::remove_folder(dir);
    return r;
}

stall_result port_50, port_500, adapter_50, adapter_500;
latency_result latency;
cpu_result cpu;

void run_stalls(benchmark::State& state) {
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        port_50 = port_stall(50ms);
        adapter_50 = adapter_stall(50ms);
        port_500 = port_stall(500ms);
        adapter_500 = adapter_stall(500ms);
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - t0).count());
    }
    state.counters["port_lost_50ms"] = static_cast<double>(port_50.lost);
    state.counters["adapter_lost_50ms"] = static_cast<double>(adapter_50.lost);
    state.counters["port_lost_500ms"] = static_cast<double>(port_500.lost);
    state.counters["adapter_lost_500ms"] = static_cast<double>(adapter_500.lost);
}

void run_latency(benchmark::State& state) {
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        latency = frame_to_screen(300);
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - t0).count());
    }
    state.counters["median_ms"] = latency.median_ms;
    state.counters["longest_ms"] = latency.longest_ms;
}

void run_cpu(benchmark::State& state) {
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        cpu = processor_use(5.0);
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - t0).count());
    }
    state.counters["idle_core"] = cpu.idle;
    state.counters["moving_core"] = cpu.moving;
}

// A figure that was not measured fails its verdict either way.
double measured(double v, double unmeasured) { return v < 0 ? unmeasured : v; }

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("counter/stalls", run_stalls)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("counter/frame_to_screen", run_latency)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("counter/processor", run_cpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    bench::collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n");  // the table's last colour code on a line of its own
    const double inf = 1e9;
    struct stall_row {
        const char* ms;
        const stall_result& port;
        const stall_result& adapter;
    };
    for (const stall_row& s : {stall_row{"50", port_50, adapter_50}, stall_row{"500", port_500, adapter_500}}) {
        // The adapter's lost steps against the port's: 0 is the target, whatever the port lost.
        const double ratio = s.adapter.lost < 0 || s.port.lost < 0
                                 ? inf
                                 : static_cast<double>(s.adapter.lost) / static_cast<double>(std::max(1LL, s.port.lost));
        bench::verdict("counter stall", ratio, 0.0, false,
                       "stopped %s ms at 3 x 50 k steps/s: adapter lost %lld steps, parallel port (free-running) lost %lld",
                       s.ms, s.adapter.lost, s.port.lost);
    }
    bench::verdict("counter frame to screen", measured(latency.median_ms, inf) / 5.0, 1.0, false,
                   "median %.2f ms, longest %.2f ms, %d of 300 not shown within 200 ms, against 5 ms", latency.median_ms,
                   latency.longest_ms, latency.missed);
    // Against 1% of a core.
    bench::verdict("counter processor idle", measured(cpu.idle, inf) / 0.01, 1.0, false,
                   "dro --counter in the readout, adapter still: %.2f%% of a core (moving at 3 x 50 k steps/s: %.2f%%)",
                   100 * cpu.idle, 100 * cpu.moving);
    return 0;
}
