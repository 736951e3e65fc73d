// What a path given for the counter adapter is, found before it is opened (opening a serial
// line raises DTR, which resets an Arduino-type board), and the port's lock once it is.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace counter {

// Why the path is no serial line the adapter could be on, in a few words after its name
// ("is a folder", "is this program's own terminal"), or "" when it may be opened. Missing
// paths are "" (the adapter may be plugged in later).
std::string device_problem(const std::string& path);

// True when `problem` (from device_problem) stays whatever is plugged in: a folder, a plain
// file, a device that is no serial line. A terminal in use may be closed later.
bool lasting_problem(const std::string& path);

// What identifies the device behind a path, so that a path opened again is known to be the
// same device: its device number and, for a USB serial line, the chip's serial number.
struct device_identity {
    bool known = false;
    dev_t rdev = 0;
    std::string usb_serial;
};
device_identity identify(const std::string& path);
bool is_pseudo_terminal(dev_t rdev);
bool is_link(const std::string& path);
// Whether `now` is the device `first` was. A symbolic link (a /dev/serial/by-id or by-path
// name) names one device by itself; any other path must lead to the same device number.
// Where both have a USB serial number, it must be the same.
bool same_device(const std::string& path, const device_identity& first, const device_identity& now);

// What sysfs says of a serial line: its maker, product and serial number ("" each when not
// known, as for a pseudo-terminal).
struct usb_details {
    std::string maker, product, serial;
};
usb_details describe(const std::string& path);

// Another program that has the port: one holding its lock or the port open, as
// /proc/locks and /proc/*/fd show it ("" when none is seen). Reads no device.
std::string port_user(const std::string& path);

// Takes the port for this program alone (flock and TIOCEXCL, as picocom and minicom do).
// False when another program holds it.
bool lock_port(int fd);

// Closing the port no longer drops DTR, so the board behind it is not reset when the
// program ends.
void keep_board_running(int fd);

}  // namespace counter
