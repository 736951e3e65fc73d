#include "platform/counter/device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace counter {
namespace {

// A small file of /proc or /sys whole ("" when it cannot be read): plain reads, since a
// process can end while its files are read, and a stream would throw.
std::string small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0 || text.size() > (1u << 20)) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string first_line(const std::string& path) {
    const std::string text = small_file(path);
    return text.substr(0, text.find('\n'));
}

std::string real_path(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string r = real;
    std::free(real);
    return r;
}

// The sysfs folder of a character device, "" when it has none (a pseudo-terminal).
std::string sysfs_of(dev_t rdev) {
    return real_path("/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
}

// The USB device a serial line hangs from: the nearest folder above with a serial number
// and a vendor id ("" when it is no USB device).
std::string usb_folder(dev_t rdev) {
    std::string folder = sysfs_of(rdev);
    while (folder.size() > 5 && folder.rfind("/sys/", 0) == 0) {
        struct stat st {};
        if (::stat((folder + "/idVendor").c_str(), &st) == 0) return folder;
        folder.erase(folder.rfind('/'));
    }
    return {};
}

// What the kernel calls the class of the device ("tty", "mem"), "" when sysfs does not say.
std::string device_class(dev_t rdev) {
    const std::string folder = sysfs_of(rdev);
    if (folder.empty()) return {};
    const std::string subsystem = real_path(folder + "/subsystem");
    const std::size_t slash = subsystem.rfind('/');
    return slash == std::string::npos ? std::string() : subsystem.substr(slash + 1);
}

struct process_terminal {
    pid_t pid;
    pid_t session;
    std::string name;
};

// Every process whose controlling terminal is the device, from /proc/PID/stat.
std::vector<process_terminal> processes_on(dev_t rdev) {
    std::vector<process_terminal> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string text = small_file(std::string("/proc/") + e->d_name + "/stat");
        // "pid (name) state ppid pgrp session tty_nr ...": the name may hold spaces.
        const std::size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        long ppid = 0, pgrp = 0, session = 0, tty_nr = 0;
        if (!(rest >> state >> ppid >> pgrp >> session >> tty_nr) || tty_nr == 0) continue;
        const unsigned tty_major = static_cast<unsigned>(tty_nr >> 8) & 0xFFFu;
        const unsigned tty_minor = (static_cast<unsigned>(tty_nr) & 0xFFu) | ((static_cast<unsigned>(tty_nr) >> 12) & 0xFFF00u);
        if (tty_major == major(rdev) && tty_minor == minor(rdev))
            found.push_back({static_cast<pid_t>(std::atol(e->d_name)), static_cast<pid_t>(session),
                             text.substr(open + 1, close - open - 1)});
    }
    ::closedir(proc);
    return found;
}

bool own_terminal(dev_t rdev) {
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (::isatty(fd) && ::fstat(fd, &st) == 0 && st.st_rdev == rdev) return true;
    }
    return false;
}

}  // namespace

std::string device_problem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return "is a folder, not a serial line";
    if (S_ISREG(st.st_mode)) return "is a plain file, not a serial line";
    if (S_ISFIFO(st.st_mode)) return "is a pipe, not a serial line";
    if (S_ISSOCK(st.st_mode)) return "is a socket, not a serial line";
    if (S_ISBLK(st.st_mode)) return "is a disk (a block device), not a serial line";
    if (!S_ISCHR(st.st_mode)) return "is not a serial line";
    const std::string cls = device_class(st.st_rdev);
    if (cls == "mem") return "is a memory device such as /dev/null, not a serial line";
    if (!cls.empty() && cls != "tty") return "is a " + cls + " device, not a serial line";
    if (major(st.st_rdev) == 5 && minor(st.st_rdev) == 0) return "is this program's own terminal";
    if (major(st.st_rdev) == 5 && minor(st.st_rdev) == 2) return "is the pseudo-terminal multiplexer, not a serial line";
    if (major(st.st_rdev) == 4 && minor(st.st_rdev) < 64) return "is a console, not a serial line";
    if (major(st.st_rdev) == 5 && minor(st.st_rdev) == 1) return "is a console, not a serial line";
    if (own_terminal(st.st_rdev)) return "is this program's own terminal";
    const pid_t own_session = ::getsid(0);
    for (const process_terminal& p : processes_on(st.st_rdev)) {
        if (p.session == own_session) return "is this program's own terminal";
        return "is the terminal of another session (process " + std::to_string(p.pid) + ", " + p.name + ")";
    }
    return {};
}

bool lasting_problem(const std::string& path) {
    const std::string problem = device_problem(path);
    return !problem.empty() && problem.find("terminal") == std::string::npos;
}

device_identity identify(const std::string& path) {
    device_identity id;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return id;
    id.known = true;
    id.rdev = st.st_rdev;
    const std::string usb = usb_folder(st.st_rdev);
    if (!usb.empty()) id.usb_serial = first_line(usb + "/serial");
    return id;
}

bool is_pseudo_terminal(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }

bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool same_device(const std::string& path, const device_identity& first, const device_identity& now) {
    if (!first.known || !now.known) return !first.known;
    const bool serials_agree = first.usb_serial.empty() || now.usb_serial.empty() || first.usb_serial == now.usb_serial;
    // A symbolic link (a /dev/serial/by-id or by-path name, or a udev rule's) is kept for one
    // device, whatever number the device gets when it comes back.
    if (is_link(path)) return serials_agree;
    return first.rdev == now.rdev && serials_agree;
}

usb_details describe(const std::string& path) {
    usb_details d;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return d;
    const std::string usb = usb_folder(st.st_rdev);
    if (usb.empty()) return d;
    d.maker = first_line(usb + "/manufacturer");
    d.product = first_line(usb + "/product");
    d.serial = first_line(usb + "/serial");
    return d;
}

std::string port_user(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:567 0 EOF": the file is MAJ:MIN:INODE (hex, hex,
    // decimal) of the file system that holds it.
    {
        std::istringstream locks(small_file("/proc/locks"));
        std::string line;
        while (std::getline(locks, line)) {
            std::istringstream in(line);
            std::string n, kind, mode, access, pid, file;
            if (!(in >> n >> kind)) continue;
            if (kind == "->") in >> kind;
            if (!(in >> mode >> access >> pid >> file)) continue;
            unsigned maj = 0, min = 0;
            unsigned long inode = 0;
            if (std::sscanf(file.c_str(), "%x:%x:%lu", &maj, &min, &inode) != 3) continue;
            if (maj == major(st.st_dev) && min == minor(st.st_dev) && inode == st.st_ino && std::atol(pid.c_str()) != ::getpid())
                return "locked by process " + pid;
        }
    }
    if (!S_ISCHR(st.st_mode)) return {};
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return {};
    std::string user;
    const std::string self = std::to_string(::getpid());
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || self == e->d_name) continue;
        const std::string fds = std::string("/proc/") + e->d_name + "/fd";
        DIR* d = ::opendir(fds.c_str());
        if (d == nullptr) continue;  // another user's, unless root
        while (const dirent* f = ::readdir(d)) {
            struct stat fs {};
            if (f->d_name[0] == '.' || ::stat((fds + "/" + f->d_name).c_str(), &fs) != 0) continue;
            if (S_ISCHR(fs.st_mode) && fs.st_rdev == st.st_rdev) {
                user = "open in process " + std::string(e->d_name) + " (" +
                       first_line(std::string("/proc/") + e->d_name + "/comm") + ")";
                break;
            }
        }
        ::closedir(d);
        if (!user.empty()) break;
    }
    ::closedir(proc);
    return user;
}

bool lock_port(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    ::ioctl(fd, TIOCEXCL);
    return true;
}

void keep_board_running(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0 || !(t.c_cflag & HUPCL)) return;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    ::tcsetattr(fd, TCSANOW, &t);
}

}  // namespace counter
