// The few system calls the parallel-port backend makes, behind one small interface so
// the whole backend can run against a fake.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace linux_port {

// One descriptor to wait on: readable (POLLIN), or in error (POLLERR, POLLHUP, POLLNVAL).
struct wait_entry {
    int fd;
    bool readable;
    bool failed;
};

class ppdev_system {
public:
    virtual ~ppdev_system() = default;
    // Entries of a folder (no "." or ".."); empty when it cannot be read.
    virtual std::vector<std::string> list(const std::string& folder) = 0;
    // A small text file as a whole; false when it cannot be read.
    virtual bool read(const std::string& path, std::string& text) = 0;
    // open(2) read-write: a descriptor, or -errno.
    virtual int open(const std::string& path) = 0;
    virtual void close(int fd) = 0;
    // ioctl(2): 0 or -errno.
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    // poll(2) for input: the number of ready descriptors, or -errno.
    virtual int wait(wait_entry* entries, int count, int timeout_ms) = 0;
    // A descriptor that polls readable once signalled, until cleared (an eventfd).
    virtual int open_wake() = 0;
    virtual void wake(int fd) = 0;
    virtual void clear_wake(int fd) = 0;
    // The monotonic clock, nanoseconds: the readers' watch on their time away.
    virtual std::int64_t now_ns() = 0;
};

// The real calls.
class real_ppdev_system final : public ppdev_system {
public:
    std::vector<std::string> list(const std::string& folder) override;
    bool read(const std::string& path, std::string& text) override;
    int open(const std::string& path) override;
    void close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int wait(wait_entry* entries, int count, int timeout_ms) override;
    int open_wake() override;
    void wake(int fd) override;
    void clear_wake(int fd) override;
    std::int64_t now_ns() override;
};

}  // namespace linux_port
