/*
 * Passes each request straight to Linux and keeps no state between calls, so descriptors belong to
 * the caller until it closes them. Opening, ioctl and waiting report failure as a negated errno in
 * the result. A descriptor from open_wake can sit among the entries of a wait, where wake ends
 * that wait from another thread; until clear_wake runs, later waits on it return at once.
 */
#include "platform/linux/ppdev_system.h"

#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <sstream>

namespace linux_port {

std::vector<std::string> real_ppdev_system::list(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

// An empty file still gives true with empty text; when the open fails, `text` keeps its old value.
bool real_ppdev_system::read(const std::string& path, std::string& text) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

int real_ppdev_system::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

void real_ppdev_system::close(int fd) { ::close(fd); }

int real_ppdev_system::ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg) == 0 ? 0 : -errno;
}

int real_ppdev_system::wait(wait_entry* entries, int count, int timeout_ms) {
    pollfd fds[4];
    if (count < 0 || count > 4) return -EINVAL;
    for (int i = 0; i < count; ++i) fds[i] = pollfd{entries[i].fd, POLLIN, 0};
    // ppoll: the program's own global named `poll` takes that symbol in the executable.
    timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    // A timeout of 1500 ms becomes 1 s and 500,000,000 ns; a negative one passes no timespec and
    // waits without limit.
    const int n = ::ppoll(fds, static_cast<nfds_t>(count), timeout_ms < 0 ? nullptr : &ts, nullptr);
    if (n < 0) return -errno;
    // Reached on a timeout too, where both flags become false; after an error the entries keep
    // their old flags.
    for (int i = 0; i < count; ++i) {
        entries[i].readable = (fds[i].revents & POLLIN) != 0;
        entries[i].failed = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return n;
}

int real_ppdev_system::open_wake() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd >= 0 ? fd : -errno;
}

void real_ppdev_system::wake(int fd) {
    const std::uint64_t one = 1;
    // A full counter already wakes the poller: nothing to add then.
    (void)!::write(fd, &one, sizeof one);
}

// One read resets the counter to zero, however many wakes it gathered; with none, the non-blocking
// descriptor returns at once.
void real_ppdev_system::clear_wake(int fd) {
    std::uint64_t value = 0;
    (void)!::read(fd, &value, sizeof value);
}

std::int64_t real_ppdev_system::now_ns() { return platform::monotonic_ns(); }

}  // namespace linux_port
