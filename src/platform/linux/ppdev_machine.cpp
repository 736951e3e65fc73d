#include "platform/linux/ppdev_machine.h"

#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>


namespace linux_port {
namespace {

using lpt::pic_command_port;
using lpt::pic_mask_port;
constexpr std::uint8_t end_of_interrupt = lpt::pic_end_of_interrupt;

constexpr std::uint8_t ctl_strobe = lpt::control_strobe;
constexpr std::uint8_t ctl_pins = lpt::control_pins;
constexpr std::uint8_t ctl_irq_enable = lpt::control_irq_enable;  // here: deliver the port's interrupts
constexpr std::uint8_t ctl_inputs = lpt::control_inputs;

// The machine whose interrupt thread this is (null on every other thread).
thread_local ppdev_machine* delivering = nullptr;

std::string hex(unsigned v) {
    std::ostringstream s;
    s << std::uppercase << std::hex << v;
    return s.str();
}

std::string address(std::uint16_t base) { return std::to_string(base) + " (0x" + hex(base) + ")"; }

// "parport12" -> 12; -1 for names that are not ports ("default").
int port_number(const std::string& name) {
    if (name.size() <= 7 || name.compare(0, 7, "parport") != 0) return -1;
    int n = 0;
    for (std::size_t i = 7; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || n > 9999) return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The first number of a base-addr entry: the port's own base. Any further ones (tabs or
// blanks between) are its extended register blocks, not a data register.
bool first_number(const std::string& text, long& value) {
    std::istringstream in(text);
    std::string token;
    if (!(in >> token)) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(token.c_str(), &end, 10);
    return errno == 0 && end != token.c_str() && *end == '\0';
}

constexpr const char* goes_on = "The readout runs without the port and counts nothing.\n";

}  // namespace

ppdev_machine::ppdev_machine(ppdev_system& sys) : sys_(sys) {
    for (auto& v : vectors_) v.store(&ppdev_machine::unclaimed);
}

ppdev_machine::~ppdev_machine() { release(); }

std::string ppdev_machine::device() const { return device_; }

// --- registers ---

std::uint8_t ppdev_machine::in8(std::uint16_t port) {
    if (port == pic_mask_port) return mask_.load();
    if (port == pic_command_port) return 0;
    if (!have_base_ || fd_ < 0) return floating_bus;
    unsigned char b = floating_bus;
    if (port == base_) {
        (void)sys_.ioctl(fd_, PPRDATA, &b);
        if (delivering == this) handler_read_ = b;
    } else if (port == static_cast<std::uint16_t>(base_ + lpt::status_offset)) {
        (void)sys_.ioctl(fd_, PPRSTATUS, &b);
    } else if (port == static_cast<std::uint16_t>(base_ + lpt::control_offset)) {
        // ppdev cannot read back the bits that are not pins: the register as written.
        b = control_.load(std::memory_order_relaxed);
    }
    return b;
}

void ppdev_machine::out8(std::uint16_t port, std::uint8_t value) {
    if (port == pic_mask_port) {
        if (mask_.exchange(value) != value) wake();
        return;
    }
    if (port == pic_command_port) {
        if (value == end_of_interrupt) acknowledge();
        return;
    }
    if (have_base_ && port == static_cast<std::uint16_t>(base_ + lpt::control_offset)) {
        write_control(value);
        return;
    }
    if (have_base_ && port == static_cast<std::uint16_t>(base_ + lpt::status_offset)) return;  // status: read only
    if (have_base_ && port == base_ && fd_ >= 0) {
        unsigned char b = value;
        (void)sys_.ioctl(fd_, PPWDATA, &b);
        return;
    }
    // The data register of another address (or of the absent one, tried again): the port
    // was changed. Only the main thread moves; the handler writes nothing but control.
    if (delivering == this || released_) return;
    move_to(port);
    if (fd_ >= 0) {
        unsigned char b = value;
        (void)sys_.ioctl(fd_, PPWDATA, &b);
    }
}

void ppdev_machine::write_control(std::uint8_t value) {
    const std::uint8_t old = control_.load();
    if ((value & ctl_irq_enable) && !(old & ctl_irq_enable)) {
        // Edges from while delivery was off are stale: dropped before the interrupt thread
        // can see delivery on. Switching on raises the line once so that the chain of
        // strobe toggles starts.
        if (fd_ >= 0) {
            int stale = 0;
            (void)sys_.ioctl(fd_, PPCLRIRQ, &stale);
        }
        pending_.store(true);
    }
    control_.store(value);
    if (fd_ >= 0) {
        if ((value & ctl_inputs) && !(old & ctl_inputs)) {
            int reverse = 1;
            (void)sys_.ioctl(fd_, PPDATADIR, &reverse);
        }
        // A cleared bit 5 never turns the data lines into outputs: the encoders drive them,
        // and the port would fight them and read back its own latch.
        const std::uint8_t pins = value & ctl_pins;
        if ((value & ctl_irq_enable) && ((value ^ old) & ctl_strobe)) {
            // The handler's strobe toggle, sent as a pulse that leaves the pin where it was:
            // a port interrupts on one edge of ACK only, and the pulse has both.
            const std::uint8_t rest = pins_.load(std::memory_order_relaxed) & ctl_strobe;
            send_control(static_cast<std::uint8_t>((pins & ~ctl_strobe) | (rest ^ ctl_strobe)));
            send_control(static_cast<std::uint8_t>((pins & ~ctl_strobe) | rest));
        } else {
            send_control(pins);
        }
    }
    if ((value ^ old) & ctl_irq_enable) wake();
}

void ppdev_machine::send_control(std::uint8_t pins) {
    unsigned char b = pins;
    (void)sys_.ioctl(fd_, PPWCONTROL, &b);
    pins_.store(pins, std::memory_order_relaxed);
}

void ppdev_machine::acknowledge() {
    if (in_service_.exchange(false) && delivering != this) wake();
}

interrupt_handler ppdev_machine::get_vector(int vector) {
    return vector >= 0 && vector < 256 ? vectors_[vector].load() : nullptr;
}

void ppdev_machine::set_vector(int vector, interrupt_handler handler) {
    if (vector < 0 || vector >= 256) return;
    vectors_[vector].store(handler);
    wake();
}

// --- the port ---

void ppdev_machine::move_to(std::uint16_t base) {
    pause_thread();
    close_device();
    have_base_ = true;
    base_ = base;
    const bool startup = startup_;
    startup_ = false;
    startup_report report;
    report.base = base;
    report.problem = open_device(base, startup, report.no_interrupt);
    report.device = device_;
    not_counting_.store(fd_ >= 0 ? nullptr : port_listed_ ? "PARALLEL PORT NOT OPEN" : "NO PARALLEL PORT");
    if (fd_ >= 0 && (control_.load() & ctl_irq_enable)) pending_.store(true);
    device_dead_ = false;
    resume_thread();
    if (fd_ >= 0 && !thread_.joinable()) start_thread();
    // Once the screen is up a failure just leaves the port absent: no text over the screen.
    if (startup && reporter_) reporter_(report);
}

namespace {

// The port whose first address is base, by its entry in the parport folder (ports in their
// number's order); "" with the other ports' addresses in `others` when none has it.
std::string find_port(ppdev_system& sys, std::uint16_t base, std::string& others) {
    std::vector<std::pair<int, std::string>> ports;
    for (const std::string& name : sys.list(parport_folder))
        if (const int n = port_number(name); n >= 0) ports.emplace_back(n, name);
    std::sort(ports.begin(), ports.end());
    for (const auto& [n, entry] : ports) {
        std::string text;
        long first = 0;
        if (!sys.read(std::string(parport_folder) + "/" + entry + "/base-addr", text) || !first_number(text, first))
            continue;
        if (first == base) return entry;
        if (first >= 0 && first <= 0xFFFF)
            others += (others.empty() ? "" : ", ") + address(static_cast<std::uint16_t>(first)) + " (/dev/" + entry + ")";
    }
    return "";
}

std::string no_port_text(const std::string& where, const std::string& others) {
    if (others.empty())
        return "\nNo parallel port at address " + where + ": this PC shows no parallel port\n"
               "(is the parport_pc module loaded? sudo modprobe parport_pc). Without one, count\n"
               "with the USB counter adapter: dro --counter /dev/ttyUSB0, or --counter auto.\n" +
               goes_on;
    return "\nNo parallel port at address " + where + ". Ports found: " + others + ".\n" + goes_on;
}

// Why the port cannot be used, by the error its device gave.
struct refusal {
    std::string where, path, which;

    std::string busy() const {
        return "\n" + which + " is busy: another program or driver\n"
               "holds it (the printer driver lp, say: sudo rmmod lp).\n" + goes_on;
    }
    std::string failed(int err) const {
        return "\n" + which + " cannot be used: " + std::strerror(err) + ".\n" + goes_on;
    }
    std::string of_open(int err) const {
        if (err == EACCES || err == EPERM)
            return "\nNo permission to use the parallel port at " + where + ", " + path + ".\n"
                   "Join the lp group: sudo usermod -aG lp $USER, then log in again.\n" + goes_on;
        if (err == EBUSY) return busy();
        if (err == ENOENT || err == ENODEV || err == ENXIO)
            return "\nThe parallel port at " + where + " has no " + path + ": load the ppdev module\n"
                   "(sudo modprobe ppdev).\n" + goes_on;
        return failed(err);
    }
    std::string of_claim(int err) const { return err == ENXIO || err == EBUSY || err == EAGAIN ? busy() : failed(err); }
};

}  // namespace

std::string ppdev_machine::open_device(std::uint16_t base, bool startup, bool& no_interrupt) {
    const std::string where = address(base);
    std::string others;
    const std::string name = find_port(sys_, base, others);
    port_listed_ = !name.empty();
    if (name.empty()) return no_port_text(where, others);

    const std::string path = "/dev/" + name;
    const refusal why{where, path, "The parallel port at " + where + ", " + path + ","};
    const int fd = sys_.open(path);
    if (fd < 0) return why.of_open(-fd);
    // Exclusive, so that no other driver can take the port between our accesses.
    int err = -sys_.ioctl(fd, PPEXCL, nullptr);
    if (err == 0) err = -sys_.ioctl(fd, PPCLAIM, nullptr);
    if (err != 0) {
        sys_.close(fd);
        return why.of_claim(err);
    }
    fd_ = fd;
    device_ = path;
    // The data lines are inputs from the first moment: even the start-up write of 0 to the
    // data register must not drive them against the encoders.
    int reverse = 1;
    (void)sys_.ioctl(fd_, PPDATADIR, &reverse);
    send_control(control_.load() & ctl_pins);

    if (!startup) return "";
    std::string warning;
    unsigned int modes = 0;
    if (sys_.ioctl(fd_, PPGETMODES, &modes) == 0 && !(modes & PARPORT_MODE_TRISTATE))
        warning += "\n" + why.which + " cannot switch its data\n"
                   "lines to inputs, so the encoders cannot be read: set the port to PS/2 or EPP\n"
                   "mode in the BIOS setup.\n";
    std::string irq;
    long line = 0;
    no_interrupt = sys_.read(std::string(parport_folder) + "/" + name + "/irq", irq) && first_number(irq, line) && line < 0;
    return warning;
}

std::string no_interrupt_advice(const startup_report& report, int line) {
    return "\nThe parallel port at " + address(report.base) + ", " + report.device + ", has no interrupt, so interrupt\n"
           "reading counts nothing (polling works: O in the main menu). Give it one with the\n"
           "parport_pc module's irq= option, e.g. modprobe parport_pc io=0x" + hex(report.base) +
           " irq=" + std::to_string(line) + ".\n";
}

void ppdev_machine::close_device() {
    if (fd_ < 0) return;
    (void)sys_.ioctl(fd_, PPRELEASE, nullptr);
    sys_.close(fd_);
    fd_ = -1;
    device_.clear();
}

void ppdev_machine::release() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_.store(true);
        }
        cv_.notify_all();
        wake();
        thread_.join();
    }
    if (wake_fd_ >= 0) {
        sys_.close(wake_fd_);
        wake_fd_ = -1;
    }
    close_device();
    released_ = true;
}

// --- the interrupt thread ---

void ppdev_machine::start_thread() {
    wake_fd_ = sys_.open_wake();
    if (wake_fd_ < 0) return;  // no interrupts then; polling still reads the port
    thread_ = std::thread([this] { run(); });
}

void ppdev_machine::wake() {
    if (wake_fd_ >= 0) sys_.wake(wake_fd_);
}

void ppdev_machine::pause_thread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pause_requested_.store(true);
    }
    wake();
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return paused_; });
}

void ppdev_machine::resume_thread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pause_requested_.store(false);
    }
    cv_.notify_all();
}

bool ppdev_machine::safe_point() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (pause_requested_.load()) {
        paused_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !pause_requested_.load() || stop_.load(); });
        paused_ = false;
    }
    return !stop_.load();
}

int ppdev_machine::deliverable_line() const {
    if (fd_ < 0 || !(control_.load() & ctl_irq_enable) || in_service_.load()) return -1;
    const std::uint8_t m = mask_.load();
    for (const lpt::irq_line* l : {&lpt::irq5, &lpt::irq7})
        if (!(m & l->mask_bit)) return l->line;
    return -1;
}

void ppdev_machine::run() {
    delivering = this;
    for (;;) {
        // Clear the wake before looking at anything: a request or change from then on
        // wakes the poll below.
        sys_.clear_wake(wake_fd_);
        if (!safe_point()) break;
        const int line = deliverable_line();
        if (line >= 0 && pending_.exchange(false)) {
            deliver();
            continue;
        }
        wait_entry fds[2] = {{wake_fd_, false, false}, {fd_, false, false}};
        const int count = line >= 0 && !device_dead_ ? 2 : 1;
        const int ready = sys_.wait(fds, count, -1);
        if (ready < 0) {
            if (ready != -EINTR) device_dead_ = true;
            continue;
        }
        if (count == 2 && (fds[1].readable || fds[1].failed)) {
            int edges = 0;
            if (fds[1].failed || sys_.ioctl(fd_, PPCLRIRQ, &edges) != 0)
                device_dead_ = true;  // until the port is changed: sleep instead of spinning on it
            else if (edges > 0)
                pending_.store(true);  // however many edges: one request, as the controller latches one
        }
    }
    delivering = nullptr;
}

void ppdev_machine::deliver() {
    while (!platform::deliver_interrupt(&ppdev_machine::delivered)) {
        // The main loop holds interrupts off; a pause or stop must not wait for that.
        if (pause_requested_.load() || stop_.load()) {
            pending_.store(true);
            return;
        }
        std::this_thread::yield();
    }
    // The handler found other lines than at the delivery before: the resting main loop
    // has something to show.
    if (handler_read_ != handler_read_before_) {
        handler_read_before_ = handler_read_;
        platform::wake_main(platform::wake_change);
    }
}

void ppdev_machine::delivered() {
    ppdev_machine* self = delivering;
    // Looked at again here, under the guard: a mask written since the thread decided is
    // already in force.
    const int line = self->deliverable_line();
    if (line < 0) {
        if (self->control_.load() & ctl_irq_enable) self->pending_.store(true);
        return;
    }
    self->in_service_.store(true);
    if (const interrupt_handler h = self->vectors_[lpt::pic_first_vector + line].load()) h();
    else self->in_service_.store(false);
}

void ppdev_machine::unclaimed() {
    // As a BIOS handler would: acknowledge and return.
    if (delivering != nullptr) delivering->in_service_.store(false);
}

}  // namespace linux_port
