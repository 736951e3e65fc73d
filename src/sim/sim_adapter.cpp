#include "sim/sim_adapter.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/protocol.h"
#include "platform/counter/pty_line.h"

namespace sim {
namespace {

// The simulated machine moves at most a few metres a minute in micrometre steps; this bound
// is far above it, as a real board's is above what its machine does.
constexpr std::uint32_t rate = 1000000;

}  // namespace

sim_adapter::~sim_adapter() {
    stop();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

bool sim_adapter::open(std::string& error) {
    if (!counter::open_pty_line(master_, slave_, device_)) {
        error = std::string("no pseudo-terminal for the simulated adapter: ") + std::strerror(errno);
        return false;
    }
    // New at every start, as the board's is at every power-up, but for a board kept powered.
    boot_id_ = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<std::uint32_t>(::getpid()) << 16);
    if (!state_path_.empty())
        if (std::FILE* f = std::fopen(state_path_.c_str(), "r")) {
            unsigned boot = 0;
            long c[3] = {0, 0, 0};
            if (std::fscanf(f, "boot %8x counts %ld %ld %ld", &boot, &c[0], &c[1], &c[2]) == 4) {
                boot_id_ = boot;
                for (int a = 0; a < 3; ++a) base_[a] = static_cast<std::int32_t>(c[a]);
            }
            std::fclose(f);
        }
    for (int a = 0; a < 3; ++a) sent_[a].store(base_[a]);
    return true;
}

// A second start while the thread runs is ignored. The flag is cleared first, so an adapter that
// was stopped can run again; it then sends a new banner with the same boot id and numbers its
// frames from 0.
void sim_adapter::start() {
    if (thread_.joinable() || master_ < 0) return;
    stop_.store(false);
    thread_ = std::thread(&sim_adapter::main, this);
    ::pthread_setname_np(thread_.native_handle(), "adapter");
}

void sim_adapter::stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (state_path_.empty() || master_ < 0) return;
    if (std::FILE* f = std::fopen(state_path_.c_str(), "w")) {
        std::fprintf(f, "boot %08X counts %ld %ld %ld\n", static_cast<unsigned>(boot_id_), long(sent_[0].load()),
                     long(sent_[1].load()), long(sent_[2].load()));
        std::fclose(f);
    }
}

void sim_adapter::send(const char* line, int length) {
    // A full line is dropped whole, as the board drops a frame its serial line cannot carry.
    const ssize_t n = ::write(master_, line, static_cast<std::size_t>(length));
    // A short or failed write is only remembered here; the next frame carries it to the reader as
    // flag_frames_skipped.
    if (n != length) skipped_ = true;
}

void sim_adapter::main() {
    using clock = std::chrono::steady_clock;
    char line[proto::max_line + 1];
    // A line end first, as the board sends at boot: whatever came before ends there.
    send("\r\n", 2);
    send(line, proto::format_banner("sim", boot_id_, true, rate, line));
    proto::frame f{};
    f.boot = boot_id_;
    std::int32_t last[proto::axes] = {};
    auto last_frame = clock::now() - std::chrono::seconds(1);
    auto next_tick = clock::now();
    while (!stop_.load(std::memory_order_relaxed)) {
        next_tick += std::chrono::microseconds(proto::fast_period_us);
        const auto now = clock::now();
        if (next_tick < now) next_tick = now;  // held up: no burst to catch up
        bool moved = false;
        for (int a = 0; a < proto::axes; ++a) {
            // The board's 32-bit counters wrap as the firmware's do.
            f.count[a] = static_cast<std::int32_t>(static_cast<std::uint32_t>(board_.position(a)) +
                                                   static_cast<std::uint32_t>(base_[a]));
            moved = moved || f.count[a] != last[a];
        }
        if (moved || now - last_frame >= std::chrono::microseconds(proto::idle_period_us)) {
            f.flags = skipped_ ? proto::flag_frames_skipped : 0;
            skipped_ = false;
            send(line, proto::format_frame(f, line));
            f.seq = static_cast<std::uint16_t>(f.seq + 1);
            for (int a = 0; a < proto::axes; ++a) {
                last[a] = f.count[a];
                sent_[a].store(f.count[a], std::memory_order_relaxed);
            }
            last_frame = now;
            frames_.fetch_add(1, std::memory_order_relaxed);
        }
        // The PC's "?" asks for the banner; the wait is the frame period.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - clock::now());
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count() > 0 ? wait.count() : 0)) > 0 && (p.revents & POLLIN)) {
            char in[256];
            const ssize_t n = ::read(master_, in, sizeof in);
            if (n > 0 && std::memchr(in, '?', static_cast<std::size_t>(n)))
                send(line, proto::format_banner("sim", boot_id_, true, rate, line));
        }
        std::this_thread::sleep_until(next_tick);
    }
}

}  // namespace sim
