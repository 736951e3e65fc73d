// The pseudo-terminal on standard input and output for the whole run: the renderer draws
// the readout into it, as in use, and a thread reads and drops what it writes.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "console/console.h"
#include "tracking/tracking.h"

namespace tracking {
namespace {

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

}  // namespace

bool open_terminal() { return tty.open(); }
void close_terminal() { tty.close(); }
int saved_stdout() { return tty.saved_stdout(); }
std::uint64_t bytes_drawn() { return tty.bytes_drawn(); }

}  // namespace tracking
