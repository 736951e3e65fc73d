// The PC as the program sees it, made of a Linux parallel port (ppdev) and a software
// interrupt controller. The data register of `lpt_data_port` is the /dev/parportN whose
// base address it is; the interrupt controller's mask and end-of-interrupt ports and the
// vector table exist only here: they switch the delivery of the port's interrupts, on a
// thread of their own, to the handler of the unmasked line. Nothing touches the real
// interrupt controller, so no root is needed, only membership of the lp group.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/ppdev_system.h"
#include "platform/lpt_registers.h"
#include "platform/platform.h"

namespace linux_port {

// Where the parport driver lists the ports.
inline constexpr const char* parport_folder = "/proc/sys/dev/parport";

// What the first use of a port found: the front door shows it before the screen starts.
struct startup_report {
    std::uint16_t base = 0;
    std::string device;   // "" when the port could not be claimed
    std::string problem;  // why the port cannot be used or cannot read the encoders; "" if none
    bool no_interrupt = false;  // the port was claimed but the driver gave it no interrupt line
};
using startup_reporter = std::function<void(const startup_report&)>;

// What to tell someone who reads a port without an interrupt on `line`.
std::string no_interrupt_advice(const startup_report& report, int line);

class ppdev_machine final : public platform::machine {
public:
    explicit ppdev_machine(ppdev_system& sys);
    ~ppdev_machine() override;
    ppdev_machine(const ppdev_machine&) = delete;
    ppdev_machine& operator=(const ppdev_machine&) = delete;

    std::uint8_t in8(std::uint16_t port) override;
    void out8(std::uint16_t port, std::uint8_t value) override;
    interrupt_handler get_vector(int vector) override;
    void set_vector(int vector, interrupt_handler handler) override;
    std::int64_t now_ns() override { return sys_.now_ns(); }
    const char* not_counting() override { return not_counting_.load(); }

    // Called once, at the first use of a port, on the thread that used it.
    void set_startup_reporter(startup_reporter reporter) { reporter_ = std::move(reporter); }

    // Stops the interrupt thread and gives the port back (PPRELEASE, close). Idempotent.
    void release();

    // What reads of a port with nothing behind it return.
    static constexpr std::uint8_t floating_bus = 0xFF;
    // For tests: the device in use ("" when none) and the interrupt controller's mask.
    std::string device() const;
    std::uint8_t pic_mask() const { return mask_.load(); }

private:
    void move_to(std::uint16_t base);
    std::string open_device(std::uint16_t base, bool startup, bool& no_interrupt);
    void close_device();
    void write_control(std::uint8_t value);
    void send_control(std::uint8_t pins);
    void acknowledge();

    // Interrupt thread.
    void start_thread();
    void run();
    bool safe_point();
    void deliver();
    static void delivered();  // runs as the interrupt: the handler of the unmasked line
    static void unclaimed();  // what a vector holds before the program installs its own
    int deliverable_line() const;
    void pause_thread();
    void resume_thread();
    void wake();

    ppdev_system& sys_;

    // The port in use: written by the main thread only while the interrupt thread is
    // paused (or not running), so the handler never sees a half-changed port.
    bool have_base_ = false;  // an address was tried
    std::uint16_t base_ = 0;
    int fd_ = -1;
    std::string device_;
    bool startup_ = true;  // the first attempt is reported (to the front door)
    bool port_listed_ = false;  // the driver lists a port at base_
    std::atomic<const char*> not_counting_{nullptr};
    bool released_ = false;
    startup_reporter reporter_;

    std::atomic<std::uint8_t> control_{0};  // as last written (bit 4: delivery on)
    std::atomic<std::uint8_t> pins_{0};     // control bits 0..3 the port has now

    // Software interrupt controller.
    std::atomic<std::uint8_t> mask_{lpt::pic_boot_mask};
    std::atomic<bool> in_service_{false};
    std::atomic<bool> pending_{false};
    // The interrupt thread's: the data byte its handler read last, and at the delivery before.
    int handler_read_ = -1;
    int handler_read_before_ = -1;
    std::atomic<interrupt_handler> vectors_[256];

    std::thread thread_;
    int wake_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> pause_requested_{false};
    std::atomic<bool> stop_{false};
    bool paused_ = false;   // under mutex_
    bool device_dead_ = false;  // interrupt thread only: the driver reported an error
};

}  // namespace linux_port
