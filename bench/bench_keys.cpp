// Keys shown at once, frames kept to their pace: dro-sim on a pseudo-terminal of its own,
// driven as an operator would (keys written to the terminal, the drawing read back with
// timestamps).
// - Key to screen: from writing a key that changes the screen to the last byte of the drawing
//   it causes, at the main menu and in the readout (polling and interrupt mode), nothing
//   moving. Targets: median 2 ms and at most 5 ms; as ratios of the frame interval measured
//   moving in the same run (at most 0.12 and 0.30 of a 60 Hz frame).
// - Frames moving: all three axes at constant rates, polling and interrupt mode; the frame
//   interval against the 60 Hz the renderer paces to (50 to 60 frames a second: a ratio of
//   0.83 to 1.00).
// - A bare echo program on the same kind of terminal, for the host's own delays.
// - Processor use of each of dro-sim's threads, idle and moving; the renderer's idle use at
//   most 3% of a core.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ratio_report.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_between(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A gap this long in the output ends one drawing (a frame takes well under a millisecond
// to write; frames come about 17 ms apart).
constexpr auto burst_gap = 4ms;
constexpr int key_presses = 40;

// --- dro-sim on a pseudo-terminal, its output recorded with the time each read came ---
class session {
public:
    // False (with a message) when dro-sim cannot be started.
    bool start(const std::vector<std::string>& options) {
        const std::string program = program_folder() + "/dro-sim";
        if (::access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "bench_keys: no dro-sim beside this benchmark (%s)\n", program.c_str());
            return false;
        }
        std::vector<std::string> args{program, "--link", "bench-keys-" + std::to_string(::getpid())};
        args.insert(args.end(), options.begin(), options.end());
        if (!spawn(args)) return false;
        // No encode.cfg: the message, then the main menu after a key ("Read Encoders" with
        // its red R drawn apart).
        if (!wait_for("Press any key")) return false;
        press("\r");
        return wait_for("ead Encoders");
    }

    // The baseline: a program that only sends each byte it reads straight back, on the same
    // kind of terminal, so the host's own delays show beside the readout's.
    bool start_echo() {
        return spawn({"/bin/sh", "-c", "stty raw -echo && echo ready && exec cat"}) && wait_for("ready");
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        stop_.store(true);
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) ::close(master_);
        master_ = -1;
        if (!dir_.empty()) {
            std::remove((dir_ + "/encode.cfg").c_str());
            ::rmdir(dir_.c_str());
        }
    }

    // Where the output is now: a later search or burst starts here.
    std::size_t mark() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_.size();
    }

    clock_type::time_point press(const char* keys) {
        const auto at = clock_type::now();
        (void)!::write(master_, keys, std::strlen(keys));
        return at;
    }

    // Waits until the output since `from` holds the text.
    bool wait_for(const std::string& text, std::size_t from = 0, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = clock_type::now() + timeout;
        while (clock_type::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                std::string seen;
                for (std::size_t i = from; i < reads_.size(); ++i) seen += reads_[i].bytes;
                if (seen.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        std::fprintf(stderr, "bench_keys: timed out waiting for \"%s\"\n", text.c_str());
        return false;
    }

    // Waits until nothing has come for `quiet`.
    void wait_quiet(std::chrono::milliseconds quiet = 60ms) {
        for (;;) {
            const std::size_t before = mark();
            std::this_thread::sleep_for(quiet);
            if (mark() == before) return;
        }
    }

    // The end of the first drawing that starts after `from`: the time of its last read,
    // or none when nothing was drawn within the timeout.
    bool burst_end(std::size_t from, clock_type::time_point& end, std::chrono::milliseconds timeout = 200ms) {
        const auto deadline = clock_type::now() + timeout;
        for (;;) {
            const auto now = clock_type::now();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (reads_.size() > from && now - reads_.back().at >= burst_gap) {
                    end = reads_[from].at;
                    for (std::size_t i = from + 1; i < reads_.size() && reads_[i].at - end < burst_gap; ++i)
                        end = reads_[i].at;
                    return true;
                }
            }
            if (now > deadline) return false;
            std::this_thread::sleep_for(200us);
        }
    }

    // The start times of the drawings after `from`.
    std::vector<clock_type::time_point> bursts(std::size_t from) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<clock_type::time_point> starts;
        for (std::size_t i = from; i < reads_.size(); ++i)
            if (i == from || reads_[i].at - reads_[i - 1].at >= burst_gap) starts.push_back(reads_[i].at);
        return starts;
    }

    pid_t pid() const { return pid_; }

private:
    bool spawn(std::vector<std::string> args) {
        char dir_template[] = "/tmp/bench-keys-XXXXXX";
        if (!::mkdtemp(dir_template)) return fail("mkdtemp");
        dir_ = dir_template;
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) return fail("forkpty");
        if (pid_ == 0) {
            if (::chdir(dir_.c_str()) != 0) ::_exit(127);
            ::setenv("TERM", "xterm-256color", 1);
            ::setenv("LANG", "C.UTF-8", 1);
            ::unsetenv("LC_ALL");
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        reader_ = std::thread([this] { read_output(); });
        return true;
    }

    struct output_read {
        clock_type::time_point at;
        std::string bytes;
    };

    static std::string program_folder() {
        char path[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0) return ".";
        std::string s(path, std::size_t(n));
        return s.substr(0, s.rfind('/'));
    }

    static bool fail(const char* what) {
        std::perror((std::string("bench_keys: ") + what).c_str());
        return false;
    }

    void read_output() {
        char buf[65536];
        while (!stop_.load()) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            const auto at = clock_type::now();
            if (n <= 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            reads_.push_back(output_read{at, std::string(buf, std::size_t(n))});
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string dir_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<output_read> reads_;
};

// --- processor time of each thread of a process, from /proc ---
struct thread_time {
    std::string name;
    double seconds = 0;
};

std::map<int, thread_time> thread_times(pid_t pid) {
    std::map<int, thread_time> times;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return times;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoul(field);
            if (i == 15) stime = std::stoul(field);
        }
        const int tid = std::atoi(e->d_name);
        std::string name = line.substr(open + 1, close - open - 1);
        if (tid == pid) name = "main";
        times[tid] = thread_time{name, double(utime + stime) / tick};
    }
    ::closedir(dir);
    return times;
}

// Per thread, the share of a core used over `span`; the renderer's and the simulated card's
// interrupt thread's shares are returned (-1 for a thread not there).
struct idle_shares {
    double renderer = -1;
    double interrupts = -1;
};

idle_shares show_processor_use(const char* what, pid_t pid, std::chrono::milliseconds span) {
    const auto before = thread_times(pid);
    const auto t0 = clock_type::now();
    std::this_thread::sleep_for(span);
    const auto after = thread_times(pid);
    const double wall = ms_between(t0, clock_type::now()) / 1e3;
    idle_shares shares;
    std::printf("processor use, %s:", what);
    for (const auto& [tid, t] : after) {
        const auto b = before.find(tid);
        const double share = (t.seconds - (b == before.end() ? 0 : b->second.seconds)) / wall;
        std::printf(" %s %.1f%%", t.name.c_str(), 100 * share);
        if (t.name == "renderer") shares.renderer = share;
        if (t.name == "interrupts") shares.interrupts = share;
    }
    std::printf("\n");
    std::fflush(stdout);
    return shares;
}

// Key presses that each change the screen: their median and longest time to the screen.
struct latency {
    double median_ms = -1;
    double max_ms = -1;
    int undrawn = 0;
};

latency measure_keys(session& s, const char* const* keys, int count) {
    std::vector<double> ms;
    latency l;
    for (int i = 0; i < count; ++i) {
        s.wait_quiet(30ms);
        const std::size_t from = s.mark();
        const auto pressed = s.press(keys[i % 2]);
        clock_type::time_point end;
        if (s.burst_end(from, end)) ms.push_back(ms_between(pressed, end));
        else ++l.undrawn;
    }
    if (ms.empty()) return l;
    std::sort(ms.begin(), ms.end());
    l.median_ms = ms[ms.size() / 2];
    l.max_ms = ms.back();
    return l;
}

// The mean interval between drawings over `span`.
double frame_interval_ms(session& s, std::chrono::milliseconds span) {
    const std::size_t from = s.mark();
    std::this_thread::sleep_for(span);
    const auto starts = s.bursts(from);
    if (starts.size() < 3) return -1;
    return ms_between(starts[1], starts.back()) / double(starts.size() - 2);
}

// From the main menu into the readout, interrupt reading switched on first if asked.
void open_readout(session& s, bool interrupt) {
    if (interrupt) {
        s.press("o");  // IRQ OFF becomes IRQ ON: only the changed cells are drawn
        s.wait_quiet();
    }
    const std::size_t from = s.mark();
    s.press("r");
    s.wait_for("Ｍａｓｔｅｒ", from);
}

void set(benchmark::State& state, const char* name, double value) { state.counters[name] = value; }

void run_still(benchmark::State& state) {
    for (auto _ : state) {
        session s;
        if (!s.start({"--motion", "still"})) {
            state.SkipWithError("dro-sim did not start");
            s.stop();
            return;
        }
        const auto t0 = clock_type::now();
        s.wait_quiet();
        const idle_shares menu_idle = show_processor_use("main menu, nothing typed", s.pid(), 2s);
        set(state, "menu_renderer_idle", menu_idle.renderer);
        set(state, "menu_interrupts_idle", menu_idle.interrupts);
        // The About box and back: two screens that differ.
        const char* menu_keys[] = {"a", "\r"};
        const latency menu = measure_keys(s, menu_keys, key_presses);
        set(state, "menu_median_ms", menu.median_ms);
        set(state, "menu_max_ms", menu.max_ms);
        set(state, "menu_undrawn", menu.undrawn);
        for (const bool interrupt : {false, true}) {
            const std::string mode = interrupt ? "interrupt" : "polling";
            open_readout(s, interrupt);
            s.wait_quiet();
            // Master Mode, Mode A, B, C, D and round again: each press changes the title.
            const char* mode_keys[] = {"m", " "};
            const latency readout = measure_keys(s, mode_keys, key_presses);
            set(state, (mode + "_median_ms").c_str(), readout.median_ms);
            set(state, (mode + "_max_ms").c_str(), readout.max_ms);
            set(state, (mode + "_undrawn").c_str(), readout.undrawn);
            const std::string what = "readout, " + mode + ", nothing moving";
            const idle_shares idle = show_processor_use(what.c_str(), s.pid(), 2s);
            set(state, (mode + "_renderer_idle").c_str(), idle.renderer);
            set(state, (mode + "_interrupts_idle").c_str(), idle.interrupts);
            const std::size_t from = s.mark();
            s.press("\x1b");
            s.wait_for("ead Encoders", from);
            s.wait_quiet();
        }
        state.SetIterationTime(ms_between(t0, clock_type::now()) / 1e3);
        s.stop();
    }
}

void run_echo(benchmark::State& state) {
    for (auto _ : state) {
        session s;
        if (!s.start_echo()) {
            state.SkipWithError("sh did not start");
            s.stop();
            return;
        }
        const auto t0 = clock_type::now();
        const char* keys[] = {"m", " "};
        const latency echo = measure_keys(s, keys, key_presses);
        set(state, "echo_median_ms", echo.median_ms);
        set(state, "echo_max_ms", echo.max_ms);
        state.SetIterationTime(ms_between(t0, clock_type::now()) / 1e3);
        s.stop();
    }
}

void run_moving(benchmark::State& state) {
    for (auto _ : state) {
        session s;
        if (!s.start({"--rate", "2000,-1500,700"})) {
            state.SkipWithError("dro-sim did not start");
            s.stop();
            return;
        }
        const auto t0 = clock_type::now();
        for (const bool interrupt : {false, true}) {
            const std::string mode = interrupt ? "interrupt" : "polling";
            open_readout(s, interrupt);
            std::this_thread::sleep_for(300ms);
            set(state, (mode + "_frame_ms").c_str(), frame_interval_ms(s, 3s));
            const std::string what = "readout, " + mode + ", three axes moving";
            (void)show_processor_use(what.c_str(), s.pid(), 2s);
            const std::size_t from = s.mark();
            s.press("\x1b");
            s.wait_for("ead Encoders", from);
        }
        state.SetIterationTime(ms_between(t0, clock_type::now()) / 1e3);
        s.stop();
    }
}

// A figure that was not measured (a negative ratio) fails its verdict either way.
void verdict(const std::string& name, const std::string& detail, double ratio, double target, bool at_most) {
    const bool measured = ratio >= 0;
    bench::verdict(name.c_str(), measured ? ratio : std::numeric_limits<double>::infinity(), target, !at_most, "%s%s",
                   detail.c_str(), measured ? "" : " (not measured)");
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[200];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("keys/echo", run_echo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("keys/still", run_still)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("keys/moving", run_moving)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    bench::collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    constexpr double nominal_frame_ms = 1000.0 / 60;
    // The frame the renderer keeps while moving, polling: the baseline of the key times.
    const double frame = reporter.counter("keys/moving/iterations:1/manual_time", "polling_frame_ms");
    for (const char* mode : {"polling", "interrupt"}) {
        const double f = reporter.counter("keys/moving/iterations:1/manual_time", (std::string(mode) + "_frame_ms").c_str());
        const std::string name = std::string("frames moving, ") + mode;
        const double ratio = f > 0 ? nominal_frame_ms / f : -1;
        const std::string detail = format("%.2f ms a frame (%.1f a second) against 60 a second", f, f > 0 ? 1000 / f : 0);
        verdict(name, detail, ratio, 50.0 / 60, false);
        verdict(name, detail, ratio, 1.00, true);
    }
    const double echo_median = reporter.counter("keys/echo/iterations:1/manual_time", "echo_median_ms");
    const double echo_max = reporter.counter("keys/echo/iterations:1/manual_time", "echo_max_ms");
    std::printf("a bare echo on the same kind of terminal, the host's own share: median %.2f ms, longest %.2f ms\n",
                echo_median, echo_max);
    for (const char* where : {"menu", "polling", "interrupt"}) {
        const std::string key = where;
        const std::string run = "keys/still/iterations:1/manual_time";
        const double median = reporter.counter(run, key + "_median_ms");
        const double longest = reporter.counter(run, key + "_max_ms");
        const double undrawn = reporter.counter(run, key + "_undrawn");
        const std::string place = key == "menu" ? "main menu" : "readout, " + key;
        const std::string base = format("of a %.2f ms frame measured moving", frame);
        std::string name = "key to screen median, " + place;
        verdict(name, format("%.2f ms", median) + " " + base, frame > 0 ? median / frame : -1,
                2.0 / nominal_frame_ms, true);
        name = "key to screen longest, " + place;
        verdict(name, format("%.2f ms (%.0f keys not drawn)", longest, undrawn) + " " + base,
                frame > 0 && undrawn == 0 ? longest / frame : -1, 5.0 / nominal_frame_ms, true);
        const double idle = reporter.counter(run, key + "_renderer_idle");
        name = "renderer idle, " + place;
        verdict(name, format("%.1f%% of a core", 100 * idle), idle, 0.03, true);
        // With the card off (the menu, polling) the simulated card's thread has nothing to do.
        if (key != "interrupt") {
            const double card = reporter.counter(run, key + "_interrupts_idle");
            name = "simulated card idle, " + place;
            verdict(name, format("interrupt thread %.1f%% of a core", 100 * card), card, 0.03, true);
        }
    }
    benchmark::Shutdown();
    return 0;
}
