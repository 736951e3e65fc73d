#include "support/pty_adapter.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/counter/pty_line.h"

pty_adapter::pty_adapter(std::string link_path) : link_(std::move(link_path)) { plug(); }

pty_adapter::~pty_adapter() { unplug(); }

void pty_adapter::plug() {
    unplug();
    std::string name;
    if (!counter::open_pty_line(master_, slave_, name)) throw std::runtime_error("no pseudo-terminal");
    device_ = name;
    ::unlink(link_.c_str());
    if (::symlink(name.c_str(), link_.c_str()) != 0) throw std::runtime_error("cannot link " + link_);
}

void pty_adapter::unplug() {
    if (master_ < 0) return;
    ::unlink(link_.c_str());
    ::close(slave_);
    ::close(master_);
    slave_ = master_ = -1;
}

bool pty_adapter::send(const std::string& bytes) {
    if (master_ < 0) return false;
    std::size_t done = 0;
    // Counts the pauses of the whole call, not of one write: after 4999 sleeps of 1 ms, about 5 s,
    // the next full line ends it.
    int waits = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The PC reads as it goes: a full line drains soon.
            if (errno == EAGAIN && ++waits < 5000) {
                ::usleep(1000);
                continue;
            }
            // Bytes written before the failure stay on the line, so false does not mean that
            // nothing was sent.
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void pty_adapter::send_banner(std::uint32_t boot_id, bool counts_invalid, std::uint32_t rate) {
    boot_ = boot_id;
    char line[proto::max_line + 1];
    send(std::string(line, static_cast<std::size_t>(proto::format_banner("test", boot_id, counts_invalid, rate, line))));
}

void pty_adapter::send_frame(const std::int32_t count[3], const std::uint32_t invalid[3], std::uint8_t flags) {
    proto::frame f{};
    f.boot = boot_;
    f.seq = seq_++;
    for (int a = 0; a < 3; ++a) {
        f.count[a] = count[a];
        f.invalid[a] = invalid ? invalid[a] : 0;
    }
    f.flags = flags;
    char line[proto::frame_length + 1];
    send(std::string(line, static_cast<std::size_t>(proto::format_frame(f, line))));
}

bool pty_adapter::try_send(const std::string& bytes) {
    return master_ >= 0 && ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string pty_adapter::take_received() {
    std::string out;
    char buffer[256];
    for (;;) {
        const ssize_t n = master_ >= 0 ? ::read(master_, buffer, sizeof buffer) : -1;
        // No data, an error and an unplugged adapter all end the loop, and what was gathered until
        // then is returned.
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}
