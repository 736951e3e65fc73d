// The web readout's cost and speed.
// - Polling loop: the readout loop's turns (a display pass and a poll of the simulated port,
//   the axes moving) with the server and 50 clients reading its stream (one of them reading
//   nothing), against the same turns with no server, in alternating slices; target at least
//   0.9.
// - Load: 50 clients for 60 s (DRO_BENCH_QUICK: 10 s), one reading nothing, the axes moving:
//   every reader still served at the end with the last view, the one reading nothing
//   dropped; target: all 49 (a ratio of 1.00).
// - Change to event: from the display pass that shows a new value to its event read off the
//   stream by a client, median and longest; target median at most 20 ms.
// - Processor: dro-sim in the readout in interrupt mode, nothing moving, 10 clients on its
//   stream; target at most 2% of a core, with the share of each thread beside it.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "acquire/readers.h"
#include "console/console.h"
#include "platform/platform.h"
#include "ratio_report.h"
#include "support/child_process.h"
#include "setup/frame.h"
#include "shell/display.h"
#include "sim/machine_model.h"
#include "sim/sim_pc.h"
#include "state/snapshot.h"
#include "support/harness.h"
#include "support/reset.h"
#include "web/server.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool quick() { return std::getenv("DRO_BENCH_QUICK") != nullptr; }

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    static const char request[] = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    return fd;
}

// Stream clients on one thread: each reads all that comes, but for `silent` ones that read
// nothing (with a small receive buffer, so that they fill soon). Counts the views each got
// and keeps the last view's X value.
class stream_clients {
public:
    stream_clients(int port, int readers, int silent) {
        for (int i = 0; i < readers + silent; ++i) {
            client c;
            if (i >= readers) {
                c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const int small = 4096;
                ::setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<std::uint16_t>(port));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                (void)!::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
                static const char request[] = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                (void)!::send(c.fd, request, sizeof request - 1, MSG_NOSIGNAL);
                c.silent = true;
            } else {
                c.fd = connect_to(port);
            }
            clients_.push_back(std::move(c));
        }
        thread_ = std::thread([this] { run(); });
    }
    ~stream_clients() {
        stop_ = true;
        thread_.join();
        for (auto& c : clients_) ::close(c.fd);
    }
    // Readers still connected whose last view shows `x`.
    int readers_showing(const std::string& x) {
        std::lock_guard<std::mutex> hold(mutex_);
        int n = 0;
        for (auto& c : clients_)
            if (!c.silent && !c.closed && c.last_x == x) ++n;
        return n;
    }
    bool silent_closed() {
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto& c : clients_)
            if (c.silent && !c.closed) return false;
        return true;
    }
    long long views() {
        std::lock_guard<std::mutex> hold(mutex_);
        long long n = 0;
        for (auto& c : clients_) n += c.views;
        return n;
    }

private:
    struct client {
        int fd = -1;
        bool silent = false;
        bool closed = false;
        std::string pending;
        std::string last_x;
        long long views = 0;
    };
    void run() {
        std::vector<pollfd> fds;
        char buffer[65536];
        while (!stop_) {
            fds.clear();
            for (auto& c : clients_) fds.push_back({c.fd, static_cast<short>(c.silent ? POLLRDHUP : POLLIN), 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            std::lock_guard<std::mutex> hold(mutex_);
            for (std::size_t i = 0; i < clients_.size(); ++i) {
                client& c = clients_[i];
                if (c.closed || !fds[i].revents) continue;
                if (c.silent) {
                    if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) c.closed = true;
                    continue;
                }
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0) {
                    c.closed = true;
                    continue;
                }
                c.pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end; (end = c.pending.find("\n\n")) != std::string::npos;) {
                    const std::string event = c.pending.substr(0, end);
                    c.pending.erase(0, end + 2);
                    const std::size_t v = event.find("\"value\":\"");
                    if (event.rfind("data: {", 0) != 0 || v == std::string::npos) continue;
                    ++c.views;
                    c.last_x = event.substr(v + 9, event.find('"', v + 9) - v - 9);
                }
            }
        }
    }
    std::vector<client> clients_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

sim::pc* machine;

// The readout loop's turns for `how_long`: a display pass, then the polling reader.
double turns_per_second(std::chrono::duration<double> how_long) {
    long long turns = 0;
    const auto start = clock_type::now();
    const auto end = start + how_long;
    while (clock_type::now() < end) {
        for (int i = 0; i < 16; ++i) {
            display_pass();
            poll_encoders(time_display);
        }
        turns += 16;
    }
    return static_cast<double>(turns) / std::chrono::duration<double>(clock_type::now() - start).count();
}

void set_up_readout() {
    reset_program_state();
    console::reset();
    draw_readout_frame();
    const double rates[3] = {1500, -700, 300};
    machine->start_motion(sim::steady_rates(rates));
    machine->readout_opened();
}

bool start_server(web::server& s) {
    web::web_options o;
    o.asked = true;
    std::string error;
    if (s.start(o, error)) return true;
    std::fprintf(stderr, "bench_web: %s\n", error.c_str());
    return false;
}

struct polling_result {
    double alone = -1, served = -1;  // turns a second, medians of the slices
    long long views = 0;
};
polling_result polling;

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run_polling(benchmark::State& state) {
    for (auto _ : state) {
        set_up_readout();
        std::vector<double> alone, served;
        const auto slice = quick() ? 1s : 2s;
        for (int round = 0; round < 5; ++round) {
            alone.push_back(turns_per_second(slice));
            web::server s;
            if (!start_server(s)) break;
            snapshot::readout_opened();
            {
                stream_clients clients(s.port(), 49, 1);
                while (s.streams() < 50) std::this_thread::sleep_for(1ms);
                served.push_back(turns_per_second(slice));
                polling.views += clients.views();
            }
            s.stop();
        }
        machine->stop_motion();
        polling.alone = median(alone);
        polling.served = median(served);
        state.SetIterationTime(1);
    }
    state.counters["turns_alone"] = polling.alone;
    state.counters["turns_served"] = polling.served;
}

struct load_result {
    int served = -1;  // readers with the last view at the end
    bool silent_dropped = false;
    long long views = 0;
    double seconds = 0;
};
load_result load;

void run_load(benchmark::State& state) {
    for (auto _ : state) {
        set_up_readout();
        web::server s;
        if (!start_server(s)) return;
        snapshot::readout_opened();
        load.seconds = quick() ? 10 : 60;
        {
            stream_clients clients(s.port(), 49, 1);
            const auto end = clock_type::now() + std::chrono::duration<double>(load.seconds);
            while (clock_type::now() < end) turns_per_second(100ms);
            machine->stop_motion();
            // The last view, once the port is still: every reader gets it.
            for (int i = 0; i < 50; ++i) turns_per_second(2ms);
            const std::string last = snapshot::current().axis[0].value;
            const auto wait_end = clock_type::now() + 5s;
            while (clients.readers_showing(last) < 49 && clock_type::now() < wait_end) std::this_thread::sleep_for(5ms);
            load.served = clients.readers_showing(last);
            const auto drop_end = clock_type::now() + 10s;
            while (s.streams() > 49 && clock_type::now() < drop_end) std::this_thread::sleep_for(5ms);
            load.silent_dropped = s.streams() == 49 && clients.silent_closed();
            load.views = clients.views();
        }
        s.stop();
        state.SetIterationTime(load.seconds);
    }
    state.counters["readers_served"] = load.served;
}

struct latency_result {
    double median_ms = -1, longest_ms = -1;
    int missed = 0;
};
latency_result latency;

void run_latency(benchmark::State& state) {
    for (auto _ : state) {
        reset_program_state();
        console::reset();
        draw_readout_frame();
        web::server s;
        if (!start_server(s)) return;
        snapshot::readout_opened();
        display_pass();
        const int fd = connect_to(s.port());
        std::string got;
        char buffer[65536];
        auto read_until = [&](const std::string& text, clock_type::time_point until) {
            while (got.find(text) == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count();
                if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) return false;
                got.append(buffer, static_cast<std::size_t>(n));
            }
            return true;
        };
        read_until("\"value\":\"0.0000\"", clock_type::now() + 5s);
        std::vector<double> ms;
        const int samples = quick() ? 60 : 300;
        for (int i = 1; i <= samples; ++i) {
            got.clear();
            // A change a little more than a screen refresh after the last, as a jog makes.
            std::this_thread::sleep_for(std::chrono::milliseconds(18 + i % 7));
            {
                platform::interrupts_off guard;
                encoder_X.count = i;
                channel_X.changed = 1;
            }
            const auto t0 = clock_type::now();
            display_pass();
            char want[48];
            std::snprintf(want, sizeof want, "\"value\":\"%d.0000\"", i);
            if (!read_until(want, t0 + 1s)) {
                ++latency.missed;
                continue;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
        }
        ::close(fd);
        s.stop();
        std::sort(ms.begin(), ms.end());
        if (!ms.empty()) {
            latency.median_ms = ms[ms.size() / 2];
            latency.longest_ms = ms.back();
        }
        state.SetIterationTime(1);
    }
    state.counters["median_ms"] = latency.median_ms;
    state.counters["longest_ms"] = latency.longest_ms;
}

// --- processor use of dro-sim ---
// Processor seconds of each thread of the process, by name.
std::map<std::string, double> thread_seconds(pid_t pid) {
    std::map<std::string, double> out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(tasks.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string name;
            const double s = bench::stat_seconds(tasks + "/" + e->d_name + "/stat", &name);
            if (s >= 0) out[name] += s;
        }
        ::closedir(d);
    }
    return out;
}

struct cpu_result {
    double with_clients = -1, without = -1;  // fractions of a core
    std::map<std::string, double> threads;   // with clients
};
cpu_result cpu;

void run_cpu(benchmark::State& state) {
    for (auto _ : state) {
        char dir_template[] = "/tmp/bench-web-XXXXXX";
        if (!::mkdtemp(dir_template)) return;
        const std::string dir = dir_template;
        harness::write_file(dir + "/encode.cfg", harness::with_line(44, "1"));  // irq_on: the loop rests
        // A free port for dro-sim, found by binding one and letting it go.
        int port = 0;
        {
            web::server probe;
            if (!start_server(probe)) return;
            port = probe.port();
        }
        const std::string program = bench::program_beside_me("dro-sim");
        const std::string link = "bench-web-" + std::to_string(::getpid());
        int term = -1;
        const pid_t child = bench::start_on_terminal(
            dir, {program, "--motion", "still", "--link", link, "--web", std::to_string(port)}, term, 25, 80,
            {{"XDG_RUNTIME_DIR", dir}});
        if (child < 0) return;
        std::atomic<bool> stop{false};
        std::thread drain([&] {
            char buffer[4096];
            while (!stop.load()) {
                pollfd p{term, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::read(term, buffer, sizeof buffer) <= 0) break;
            }
        });
        std::this_thread::sleep_for(1500ms);
        (void)!::write(term, "\r", 1);  // past the address
        std::this_thread::sleep_for(500ms);
        (void)!::write(term, "r", 1);
        std::this_thread::sleep_for(1000ms);
        const double seconds = quick() ? 3 : 10;
        double before = bench::process_seconds(child);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        cpu.without = (bench::process_seconds(child) - before) / seconds;
        {
            stream_clients clients(port, 10, 0);
            std::this_thread::sleep_for(500ms);
            const auto threads_before = thread_seconds(child);
            before = bench::process_seconds(child);
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            cpu.with_clients = (bench::process_seconds(child) - before) / seconds;
            for (const auto& [name, s] : thread_seconds(child)) {
                const auto b = threads_before.find(name);
                cpu.threads[name] = (s - (b == threads_before.end() ? 0 : b->second)) / seconds;
            }
            if (clients.views() < 10) cpu.with_clients = -1;  // the clients were never served
        }
        (void)!::write(term, "\x1bqy", 3);
        bench::reap_or_kill(child);
        stop.store(true);
        drain.join();
        ::close(term);
        bench::remove_folder(dir);
        state.SetIterationTime(seconds);
    }
    state.counters["core_with_10"] = cpu.with_clients;
}

double measured(double v, double unmeasured) { return v < 0 ? unmeasured : v; }

}  // namespace

int main(int argc, char** argv) {
    static sim::pc pc;
    machine = &pc;
    platform::attach(&pc);
    ::signal(SIGPIPE, SIG_IGN);
    benchmark::RegisterBenchmark("web/polling", run_polling)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("web/load", run_load)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("web/change_to_event", run_latency)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("web/processor", run_cpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    bench::collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n");
    const double inf = 1e9;
    bool met = true;
    met &= bench::verdict("web polling", polling.alone > 0 ? measured(polling.served, 0) / polling.alone : 0, 0.9, true,
                   "readout loop turns, axes moving: %.0f a second with 50 clients on the stream (one reading nothing, "
                   "%lld views sent), %.0f with no server",
                   polling.served, polling.views, polling.alone);
    met &= bench::verdict("web load", measured(load.served, 0) / 49.0, 1.0, true,
                          "50 clients for %.0f s, axes moving: %d of 49 readers had the last view, %lld views read",
                          load.seconds, load.served, load.views);
    met &= bench::verdict("web load stalled", load.silent_dropped ? 1.0 : 0.0, 1.0, true,
                          "the client reading nothing %s", load.silent_dropped ? "was dropped" : "was NOT dropped");
    met &= bench::verdict("web change to event", measured(latency.median_ms, inf) / 20.0, 1.0, false,
                   "median %.2f ms, longest %.2f ms, %d missed, against 20 ms", latency.median_ms, latency.longest_ms,
                   latency.missed);
    std::string threads;
    for (const auto& [name, share] : cpu.threads)
        if (share > 0) threads += " " + name + " " + std::to_string(share * 100).substr(0, 4) + "%";
    met &= bench::verdict("web processor", measured(cpu.with_clients, inf) / 0.02, 1.0, false,
                   "dro-sim in the readout, interrupt mode, still, 10 clients: %.2f%% of a core (no client: %.2f%%;%s)",
                   100 * cpu.with_clients, 100 * cpu.without, threads.empty() ? " no thread measured" : threads.c_str());
    benchmark::Shutdown();
    return met ? 0 : 1;
}
