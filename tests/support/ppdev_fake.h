// A fake of the parport driver's files and ioctls, for tests and benchmarks: ports listed
// under /proc, their /dev/parportN devices with a data byte, the control pins, a claim, an
// interrupt count and, optionally, the strobe-to-ACK link that turns a strobe edge into an
// interrupt. Every call but the data read is logged in order.
#pragma once
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/ppdev_machine.h"
#include "platform/linux/ppdev_system.h"

namespace linux_port {

class fake_ppdev_system final : public ppdev_system {
public:
    struct device {
        int open_error = 0;  // errno that open() fails with
        int excl_error = 0;
        int claim_error = 0;
        unsigned int modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
        std::atomic<std::uint8_t> data{0};
        std::uint8_t status = 0x78;
        // Which change of the strobe bit (control bit 0) raises an interrupt through the link.
        enum class link { none, on_set, on_clear } ack = link::none;
        // Driver state (read under the fake's lock, or once the backend is stopped).
        int irqs = 0;
        bool claimed = false;
        int reverse = 0;
        std::uint8_t pins = 0;
        int opens = 0;
    };

    // A port as parport_pc lists it: /proc/sys/dev/parport/parportN with base-addr and irq,
    // and its device /dev/parportN.
    device& add_port(int n, const std::string& base_addr, int irq = 7) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string name = "parport" + std::to_string(n);
        auto& entries = folders_[parport_folder];
        entries.push_back(name);
        folders_[std::string(parport_folder) + "/" + name] = {"base-addr", "irq", "modes", "devices"};
        files_[std::string(parport_folder) + "/" + name + "/base-addr"] = base_addr;
        files_[std::string(parport_folder) + "/" + name + "/irq"] = std::to_string(irq) + "\n";
        auto& d = devices_["/dev/" + name];
        d = std::make_unique<device>();
        return *d;
    }
    void add_folder_entry(const std::string& folder, const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        folders_[folder].push_back(name);
    }
    void set_file(const std::string& path, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        files_[path] = text;
    }
    device& dev(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return *devices_.at(path);
    }
    // Calls the backend made, in order ("open /dev/parport0", "PPCLAIM", "PPWCONTROL 0x01", ...).
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    void clear_calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.clear();
    }
    int open_descriptors() const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& d : table_)
            if (d.load() != nullptr) ++n;
        return n + static_cast<int>(wakes_.size());
    }
    // Interrupt edges reach the driver (as the ACK line would bring them).
    void raise(const std::string& path, int edges = 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.at(path)->irqs += edges;
        changed_.notify_all();
    }
    int pending_irqs(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices_.at(path)->irqs;
    }
    // Waits (at most `limit`) until a thread sleeps in wait() with no time-out, watching the
    // port's interrupts or only its wake-up descriptor.
    // Asleep means: nothing it waits on is ready, so every request made before has been
    // taken in and acted on.
    bool sleeping(bool watching_port, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            if (sleepers_ == 0 || watching_port_ != watching_port || sleep_timeout_ >= 0) return false;
            for (int i = 0; i < sleep_count_; ++i)
                if (ready(sleep_fds_[i])) return false;
            return true;
        });
    }
    // Waits (at most `limit`) until `done` holds; `done` reads the fake's state under its lock.
    template <class F>
    bool until(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(*this); });
    }
    // Lets `until` conditions look at a device without taking the lock again.
    const device& locked_dev(const std::string& path) const { return *devices_.at(path); }

    // --- ppdev_system ---
    std::vector<std::string> list(const std::string& folder) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = folders_.find(folder);
        return it == folders_.end() ? std::vector<std::string>{} : it->second;
    }
    bool read(const std::string& path, std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = files_.find(path);
        if (it == files_.end()) return false;
        text = it->second;
        return true;
    }
    int open(const std::string& path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        log("open " + path);
        const auto it = devices_.find(path);
        if (it == devices_.end()) return -ENOENT;
        if (it->second->open_error != 0) return -it->second->open_error;
        const int fd = next_fd();
        if (fd < 0) return -EMFILE;
        ++it->second->opens;
        table_[fd].store(it->second.get());
        paths_[fd] = path;
        return fd;
    }
    void close(int fd) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (wakes_.erase(fd) != 0) return;
        if (fd >= 0 && fd < max_fds && table_[fd].load() != nullptr) {
            log("close " + paths_[fd]);
            table_[fd].store(nullptr);
        } else {
            log("close of a closed descriptor");
        }
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        if (fd < 0 || fd >= max_fds) return -EBADF;
        if (request == PPRDATA) {
            // The hot path: no lock, no log.
            device* d = table_[fd].load(std::memory_order_relaxed);
            if (d == nullptr) return -EBADF;
            *static_cast<unsigned char*>(arg) = d->data.load(std::memory_order_relaxed);
            return 0;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        device* d = table_[fd].load();
        if (d == nullptr) return -EBADF;
        const auto byte = [&] { return *static_cast<unsigned char*>(arg); };
        switch (request) {
        case PPEXCL:
            log("PPEXCL");
            return -d->excl_error;
        case PPCLAIM:
            log("PPCLAIM");
            if (d->claim_error != 0) return -d->claim_error;
            d->claimed = true;
            return 0;
        case PPRELEASE:
            log("PPRELEASE");
            d->claimed = false;
            return 0;
        case PPGETMODES:
            *static_cast<unsigned int*>(arg) = d->modes;
            return 0;
        }
        if (!d->claimed) return -EINVAL;  // as ppdev: the rest needs the claim
        switch (request) {
        case PPRSTATUS:
            *static_cast<unsigned char*>(arg) = d->status;
            return 0;
        case PPWDATA:
            log("PPWDATA " + std::to_string(byte()));
            return 0;
        case PPDATADIR:
            d->reverse = *static_cast<int*>(arg);
            log("PPDATADIR " + std::to_string(d->reverse));
            return 0;
        case PPWCONTROL: {
            const std::uint8_t v = byte() & 0x0F;
            log("PPWCONTROL " + hex(v));
            const bool was = d->pins & 1, now = v & 1;
            if ((d->ack == device::link::on_set && !was && now) || (d->ack == device::link::on_clear && was && !now)) {
                ++d->irqs;
                changed_.notify_all();
            }
            d->pins = v;
            return 0;
        }
        case PPWCTLONIRQ:
            log("PPWCTLONIRQ " + hex(byte()));
            return 0;
        case PPCLRIRQ:
            log("PPCLRIRQ");
            *static_cast<int*>(arg) = d->irqs;
            d->irqs = 0;
            changed_.notify_all();
            return 0;
        }
        return -ENOTTY;
    }
    int wait(wait_entry* entries, int count, int timeout_ms) override {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            int n = 0;
            for (int i = 0; i < count; ++i) {
                wait_entry& e = entries[i];
                e.readable = e.failed = false;
                const int r = ready(e.fd);
                (r > 0 ? e.readable : e.failed) = r != 0;
                if (r != 0) ++n;
            }
            if (n > 0 || timeout_ms == 0) return n;
            ++sleepers_;
            watching_port_ = count > 1;
            sleep_timeout_ = timeout_ms;
            sleep_count_ = count < 2 ? count : 2;
            for (int i = 0; i < sleep_count_; ++i) sleep_fds_[i] = entries[i].fd;
            changed_.notify_all();
            if (timeout_ms < 0) {
                changed_.wait(lock);
                --sleepers_;
            } else {
                const bool timed_out = changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms)) ==
                                       std::cv_status::timeout;
                --sleepers_;
                if (timed_out) return 0;
            }
        }
    }
    int open_wake() override {
        std::lock_guard<std::mutex> lock(mutex_);
        const int fd = next_fd();
        if (fd < 0) return -EMFILE;
        wakes_[fd] = 0;
        return fd;
    }
    void wake(int fd) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto w = wakes_.find(fd); w != wakes_.end()) ++w->second;
        changed_.notify_all();
    }
    // The tests script every sample: time stands, so no reader is ever away.
    std::int64_t now_ns() override { return 0; }
    void clear_wake(int fd) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto w = wakes_.find(fd); w != wakes_.end()) w->second = 0;
    }

private:
    static constexpr int max_fds = 64;
    static std::string hex(unsigned v) {
        const char* digits = "0123456789ABCDEF";
        return std::string("0x") + digits[(v >> 4) & 15] + digits[v & 15];
    }
    void log(const std::string& s) {
        if (log_.size() < 200000) log_.push_back(s);
    }
    // 1 readable, -1 not a descriptor, 0 nothing to read.
    int ready(int fd) const {
        if (const auto w = wakes_.find(fd); w != wakes_.end()) return w->second > 0 ? 1 : 0;
        if (fd >= 0 && fd < max_fds && table_[fd].load() != nullptr) return table_[fd].load()->irqs > 0 ? 1 : 0;
        return -1;
    }
    // Descriptors are never reused, so a stale one is caught.
    int next_fd() { return next_ < max_fds ? next_++ : -1; }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<std::string>> folders_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::unique_ptr<device>> devices_;
    std::atomic<device*> table_[max_fds]{};
    std::map<int, std::string> paths_;
    std::map<int, int> wakes_;
    std::vector<std::string> log_;
    int next_ = 3;
    int sleepers_ = 0;
    bool watching_port_ = false;
    int sleep_timeout_ = 0;
    int sleep_fds_[2] = {-1, -1};
    int sleep_count_ = 0;
};

}  // namespace linux_port
