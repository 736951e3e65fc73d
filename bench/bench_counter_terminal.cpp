// From the counter adapter's frame to the user's terminal: the real dro --counter on a
// pseudo-terminal as its terminal, the adapter played on another, and what dro writes to its
// terminal read back through a small terminal of our own, as a user's terminal receives it.
//
// - isolated frames: one frame with a new X count after the screen has been still for a
//   while; from the frame's write into the adapter's line to the bytes that show the new
//   value at the terminal. Targets: median at most 2 ms, longest at most 5 ms.
// - moving: a frame every 2 ms, one step more each; for every frame, the time until the
//   terminal shows its value or a later one. Target: at most one refresh interval (16.8 ms)
//   plus 2 ms.
// - idle: dro's processor use in the readout with the adapter still (heartbeats only).
//   Target: at most 1% of a core.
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
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol.h"
#include "ratio_report.h"
#include "support/child_process.h"
#include "support/harness.h"
#include "support/pty_adapter.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double refresh_ms = 16.8;  // the renderer's frame

// Enough of a terminal for what curses writes to an xterm: cursor moves, erasing, repeats,
// UTF-8 with the full-width forms two columns wide. Attributes are read and dropped.
class small_terminal {
public:
    static constexpr int rows = 25, cols = 80;
    small_terminal() { clear(); }
    void feed(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) byte(static_cast<unsigned char>(data[i]));
    }
    // Row r (1-based) as plain ASCII, the full-width forms narrowed, runs of blanks as one.
    std::string row(int r) const {
        std::string s;
        for (char32_t c : cell_[r - 1]) {
            if (c == 0) continue;  // the second column of a wide glyph
            if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
            if (c == 0x3000) c = ' ';
            const char a = c < 0x80 ? static_cast<char>(c) : '?';
            if (a == ' ' && (s.empty() || s.back() == ' ')) continue;
            s.push_back(a);
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

private:
    void clear() {
        for (auto& r : cell_)
            for (auto& c : r) c = U' ';
    }
    void put(char32_t c) {
        const bool wide = (c >= 0xFF01 && c <= 0xFF60) || c == 0x3000 || (c >= 0x1100 && c <= 0x115F) ||
                          (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3);
        if (col_ >= cols) col_ = cols - 1;
        cell_[row_][col_] = c;
        if (wide && col_ + 1 < cols) cell_[row_][col_ + 1] = 0;
        col_ += wide ? 2 : 1;
        last_ = c;
    }
    void byte(unsigned char b) {
        if (utf8_left_ > 0) {
            code_ = code_ << 6 | (b & 0x3F);
            if (--utf8_left_ == 0) put(code_);
            return;
        }
        switch (state_) {
        case 0:
            if (b == 0x1B) state_ = 1;
            else if (b == '\r') col_ = 0;
            else if (b == '\n') row_ = std::min(row_ + 1, rows - 1);
            else if (b == '\b') col_ = std::max(col_ - 1, 0);
            else if (b == '\t') col_ = std::min((col_ / 8 + 1) * 8, cols - 1);
            else if (b >= 0xF0) utf8_left_ = 3, code_ = b & 0x07;
            else if (b >= 0xE0) utf8_left_ = 2, code_ = b & 0x0F;
            else if (b >= 0xC0) utf8_left_ = 1, code_ = b & 0x1F;
            else if (b >= 0x20 && b < 0x7F) put(b);
            return;
        case 1:
            if (b == '[') {
                state_ = 2;
                params_.clear();
            } else if (b == '(' || b == ')' || b == '*' || b == '+' || b == '#') {
                state_ = 3;  // one more byte names the set
            } else {
                state_ = 0;
            }
            return;
        case 3: state_ = 0; return;
        default: break;
        }
        // A control sequence: parameters, then a final byte.
        if ((b >= '0' && b <= '9') || b == ';' || b == '?' || b == '>' || b == '=' || b == '!') {
            params_.push_back(static_cast<char>(b));
            return;
        }
        state_ = 0;
        if (!params_.empty() && (params_[0] == '?' || params_[0] == '>' || params_[0] == '=' || params_[0] == '!')) return;
        std::vector<int> p;
        std::stringstream in(params_);
        std::string part;
        while (std::getline(in, part, ';')) p.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
        const auto arg = [&](std::size_t i, int fallback) { return i < p.size() && p[i] > 0 ? p[i] : fallback; };
        switch (b) {
        case 'H':
        case 'f':
            row_ = std::clamp(arg(0, 1) - 1, 0, rows - 1);
            col_ = std::clamp(arg(1, 1) - 1, 0, cols - 1);
            break;
        case 'G': col_ = std::clamp(arg(0, 1) - 1, 0, cols - 1); break;
        case 'd': row_ = std::clamp(arg(0, 1) - 1, 0, rows - 1); break;
        case 'C': col_ = std::min(col_ + arg(0, 1), cols - 1); break;
        case 'D': col_ = std::max(col_ - arg(0, 1), 0); break;
        case 'A': row_ = std::max(row_ - arg(0, 1), 0); break;
        case 'B': row_ = std::min(row_ + arg(0, 1), rows - 1); break;
        case 'K': {
            const int mode = p.empty() ? 0 : p[0];
            const int from = mode == 0 ? col_ : 0, to = mode == 1 ? col_ : cols - 1;
            for (int c = from; c <= to && c < cols; ++c) cell_[row_][c] = U' ';
            break;
        }
        case 'J': {
            const int mode = p.empty() ? 0 : p[0];
            if (mode == 2 || mode == 3) {
                clear();
            } else {
                for (int c = col_; c < cols; ++c) cell_[row_][c] = U' ';
                for (int r = row_ + 1; r < rows; ++r)
                    for (auto& c : cell_[r]) c = U' ';
            }
            break;
        }
        case 'X':
            for (int c = col_, n = arg(0, 1); n > 0 && c < cols; ++c, --n) cell_[row_][c] = U' ';
            break;
        case 'b':
            for (int n = arg(0, 1); n > 0; --n) put(last_);
            break;
        case '@': {
            const int n = arg(0, 1);
            auto& r = cell_[row_];
            for (int c = cols - 1; c >= col_ + n; --c) r[c] = r[c - n];
            for (int c = col_; c < col_ + n && c < cols; ++c) r[c] = U' ';
            break;
        }
        case 'P': {
            const int n = arg(0, 1);
            auto& r = cell_[row_];
            for (int c = col_; c < cols; ++c) r[c] = c + n < cols ? r[c + n] : U' ';
            break;
        }
        default: break;  // colours, modes, scrolling regions: nothing to see in the text
        }
    }

    char32_t cell_[rows][cols];
    int row_ = 0, col_ = 0;
    int state_ = 0;
    int utf8_left_ = 0;
    char32_t code_ = 0, last_ = U' ';
    std::string params_;
};

// The X axis's value as the terminal shows it, NaN when the row is no axis line.
double shown_x(const small_terminal& t) {
    for (int r = 1; r <= small_terminal::rows; ++r) {
        const std::string line = t.row(r);
        const std::size_t at = line.find("X ");
        if (at == std::string::npos) continue;
        const char* p = line.c_str() + at + 2;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end != p && (*end == ' ' || *end == 0) && std::strchr(p, '.') != nullptr && std::strchr(p, '.') < end) return v;
    }
    return NAN;
}

struct results {
    double median_ms = -1, longest_ms = -1;
    int isolated = 0, unseen = 0;
    double moving_worst_ms = -1, moving_median_ms = -1, moving_p99_ms = -1;
    int moving_frames = 0, moving_unseen = 0;
    double idle = -1, moving_core = -1;
};

results measure(int isolated_frames, double moving_seconds, double idle_seconds) {
    results out;
    char folder[] = "/tmp/bench_counter_terminal.XXXXXX";
    const std::string dir = ::mkdtemp(folder) ? folder : "/tmp";
    harness::write_file(dir + "/encode.cfg", harness::default_config_text);
    pty_adapter dev(dir + "/adapter");
    int term = -1;
    const std::string dro = bench::program_beside_me("dro");
    const pid_t child = bench::start_on_terminal(dir, {dro, "--counter", dir + "/adapter"}, term, small_terminal::rows,
                                                 small_terminal::cols);
    if (child < 0) return out;

    // The terminal's side: every chunk read into the small terminal, with the time it came
    // and the X value shown after it.
    std::mutex m;
    small_terminal screen;
    struct update {
        clock_type::time_point at;
        double x;
    };
    std::vector<update> updates;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buffer[8192];
        while (!stop.load()) {
            pollfd p{term, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(term, buffer, sizeof buffer);
            if (n <= 0) break;
            const auto now = clock_type::now();
            std::lock_guard<std::mutex> lock(m);
            screen.feed(buffer, static_cast<std::size_t>(n));
            updates.push_back({now, shown_x(screen)});
        }
    });
    const auto shows = [&](double x) {
        std::lock_guard<std::mutex> lock(m);
        return !updates.empty() && std::fabs(updates.back().x - x) < 1e-7;
    };
    const auto wait_for = [&](double x, std::chrono::milliseconds limit) {
        const auto end = clock_type::now() + limit;
        while (clock_type::now() < end)
            if (shows(x)) return true;
            else std::this_thread::sleep_for(200us);
        return false;
    };

    // The adapter: heartbeats at its rate while still, frames as the benchmark moves X.
    std::mutex line;
    std::int32_t counts[3] = {0, 0, 0};
    std::atomic<bool> adapter_stop{false};
    std::thread adapter([&] {
        auto last = clock_type::now();
        while (!adapter_stop.load()) {
            {
                std::lock_guard<std::mutex> lock(line);
                if (dev.take_received().find('?') != std::string::npos) dev.send_banner(0x7E57, true);
                if (clock_type::now() - last >= std::chrono::microseconds(proto::idle_period_us)) {
                    dev.send_frame(counts);
                    last = clock_type::now();
                }
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    const auto send_x = [&](std::int32_t x) {
        std::lock_guard<std::mutex> lock(line);
        counts[0] = x;
        const auto t = clock_type::now();
        dev.send_frame(counts);
        return t;
    };

    std::this_thread::sleep_for(1500ms);  // dro's start and the adapter's first frames
    [[maybe_unused]] ssize_t w = ::write(term, "r", 1);
    // The unit as shown: 1000 steps.
    send_x(1000);
    double unit = 0;
    for (int i = 0; i < 5000 && unit == 0; ++i) {
        std::this_thread::sleep_for(1ms);
        std::lock_guard<std::mutex> lock(m);
        if (!updates.empty() && std::isfinite(updates.back().x) && updates.back().x != 0) unit = updates.back().x / 1000;
    }
    if (unit == 0) {
        std::fprintf(stderr, "bench_counter_terminal: the readout never showed X\n");
    } else {
        // Isolated frames.
        std::vector<double> ms;
        std::int32_t x = 1000;
        for (int i = 0; i < isolated_frames; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40 + i % 7));  // the screen still
            x += 7;
            std::size_t seen_before;
            {
                std::lock_guard<std::mutex> lock(m);
                seen_before = updates.size();
            }
            const auto sent = send_x(x);
            if (!wait_for(x * unit, 500ms)) {
                ++out.unseen;
                continue;
            }
            std::lock_guard<std::mutex> lock(m);
            for (std::size_t k = seen_before; k < updates.size(); ++k)
                if (std::fabs(updates[k].x - x * unit) < 1e-7) {
                    ms.push_back(std::chrono::duration<double, std::milli>(updates[k].at - sent).count());
                    break;
                }
        }
        std::sort(ms.begin(), ms.end());
        out.isolated = static_cast<int>(ms.size());
        if (!ms.empty() && out.unseen == 0) {
            out.median_ms = ms[ms.size() / 2];
            out.longest_ms = ms.back();
        }

        // Moving: a step a frame every 2 ms.
        std::this_thread::sleep_for(100ms);
        std::map<std::int32_t, clock_type::time_point> sent_at;
        std::size_t first_update;
        {
            std::lock_guard<std::mutex> lock(m);
            first_update = updates.size();
        }
        const double cpu_before = bench::process_seconds(child);
        const auto start = clock_type::now();
        auto next = start;
        const std::int32_t from = x;
        while (clock_type::now() - start < std::chrono::duration<double>(moving_seconds)) {
            next += std::chrono::microseconds(proto::fast_period_us);
            std::this_thread::sleep_until(next);
            ++x;
            sent_at[x] = send_x(x);
        }
        out.moving_core = (bench::process_seconds(child) - cpu_before) / moving_seconds;
        wait_for(x * unit, 500ms);
        std::vector<update> seen;
        {
            std::lock_guard<std::mutex> lock(m);
            seen.assign(updates.begin() + static_cast<std::ptrdiff_t>(first_update), updates.end());
        }
        // Each frame's wait: until the first update that shows its count or a later one.
        std::vector<double> waits;
        std::size_t k = 0;
        for (const auto& [count, at] : sent_at) {
            while (k < seen.size() && !(std::isfinite(seen[k].x) && std::lround(seen[k].x / unit) >= count && seen[k].at >= at)) ++k;
            if (k == seen.size()) {
                ++out.moving_unseen;
                continue;
            }
            waits.push_back(std::chrono::duration<double, std::milli>(seen[k].at - at).count());
        }
        out.moving_frames = static_cast<int>(x - from);
        std::sort(waits.begin(), waits.end());
        if (!waits.empty() && out.moving_unseen == 0) {
            out.moving_worst_ms = waits.back();
            out.moving_median_ms = waits[waits.size() / 2];
            out.moving_p99_ms = waits[waits.size() * 99 / 100];
        }

        // Idle: heartbeats only.
        std::this_thread::sleep_for(500ms);
        const double before = bench::process_seconds(child);
        std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
        out.idle = (bench::process_seconds(child) - before) / idle_seconds;
    }

    bench::quit_readout(child, term);
    adapter_stop.store(true);
    adapter.join();
    stop.store(true);
    reader.join();
    ::close(term);
    bench::remove_folder(dir);
    return out;
}

results r;

void run(benchmark::State& state) {
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        r = measure(200, 3.0, 5.0);
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - t0).count());
    }
    state.counters["isolated_median_ms"] = r.median_ms;
    state.counters["isolated_longest_ms"] = r.longest_ms;
    state.counters["moving_worst_ms"] = r.moving_worst_ms;
    state.counters["idle_core"] = r.idle;
}

// A figure that was not measured fails its verdict either way.
double measured(double v) { return v < 0 ? 1e9 : v; }

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("counter/frame_to_terminal", run)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    bench::collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    bench::verdict("counter frame to terminal", measured(r.median_ms) / 2.0, 1.0, false,
                   "isolated frames, median %.2f ms of %d (%d not shown within 500 ms), against 2 ms", r.median_ms,
                   r.isolated, r.unseen);
    bench::verdict("counter frame to terminal longest", measured(r.longest_ms) / 5.0, 1.0, false,
                   "isolated frames, longest %.2f ms, against 5 ms", r.longest_ms);
    bench::verdict("counter value age moving", measured(r.moving_worst_ms) / (refresh_ms + 2.0), 1.0, false,
                   "a frame every 2 ms: each shown within %.2f ms at worst (median %.2f ms, 99%% within %.2f ms, "
                   "%d frames, %d never shown), against one refresh of %.1f ms + 2 ms; dro used %.1f%% of a core",
                   r.moving_worst_ms, r.moving_median_ms, r.moving_p99_ms, r.moving_frames, r.moving_unseen, refresh_ms,
                   100 * r.moving_core);
    bench::verdict("counter processor idle at the terminal", measured(r.idle) / 0.01, 1.0, false,
                   "dro --counter in the readout, adapter still: %.2f%% of a core, against 1%%", 100 * r.idle);
    return 0;
}
