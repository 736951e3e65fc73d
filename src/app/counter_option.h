// The choice of the counter adapter on a program's command line, and its start, shared by
// dro and dro-sim. Read before the other options, which then see the command line without it.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "acquire/whole_counts.h"
#include "console/console.h"
#include "platform/counter/count_source.h"
#include "platform/files.h"

// Takes "--counter DEVICE" or "--counter=DEVICE" out of argv. False with a message when
// the device is missing or named twice.
inline bool take_counter_option(int& argc, char** argv, std::string& device, std::string& error) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (std::strcmp(arg, "--counter") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = "--counter needs a device (a path such as /dev/ttyUSB0, or auto)";
                return false;
            }
            value = argv[++i];
        } else if (std::strncmp(arg, "--counter=", 10) == 0) {
            value = arg + 10;
            if (*value == '\0') {
                error = "--counter needs a device (a path such as /dev/ttyUSB0, or auto)";
                return false;
            }
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        if (!device.empty()) {
            error = "--counter is given twice";
            return false;
        }
        device = value;
    }
    argc = kept;
    argv[argc] = nullptr;
    return true;
}

// Where the device that answered `--counter auto` is kept, beside encode.cfg: the user
// agreed to its being opened, so the next `auto` asks it first without asking again.
constexpr const char* remembered_adapter_file = "adapter.cfg";

// A path given for the adapter that is plainly none (a folder, a plain file, /dev/null, a
// terminal in use): false with a message naming it and what it is.
inline bool check_counter_device(const std::string& device, std::string& error) {
    if (device == "auto") return true;
    const std::string problem = counter::device_problem(device);
    if (problem.empty()) return true;
    error = device + " " + problem + ": it is left alone";
    return false;
}

// "auto": the serial lines under `folder` are listed with what sysfs says of them, and only
// those the user names on `in` are opened and asked for a banner (the one remembered from
// an earlier answer is asked first, as agreed then). False with a message when not exactly
// one adapter answered.
inline bool find_counter_device(std::string& device, std::string& error, std::FILE* in = stdin,
                                std::FILE* out = stderr, const std::string& folder = "/dev/serial/by-id",
                                const std::string& memory = remembered_adapter_file,
                                std::chrono::milliseconds wait = std::chrono::milliseconds(1500)) {
    if (device != "auto") return check_counter_device(device, error);
    const std::vector<counter::candidate> found = counter::list_candidates(folder);
    if (found.empty()) {
        error = "no serial device under " + folder + ": is the counter adapter plugged in?";
        return false;
    }
    std::string why;
    std::string remembered;
    if (std::FILE* f = open_own_file(memory.c_str(), why)) {
        char line[4096];
        if (std::fgets(line, sizeof line, f)) remembered = std::string(line).substr(0, std::strcspn(line, "\r\n"));
        std::fclose(f);
    }
    for (const counter::candidate& c : found) {
        if (c.path != remembered || !c.user.empty()) continue;
        std::fprintf(out, "Asking %s (it answered before) ... ", c.path.c_str());
        std::fflush(out);
        if (counter::probe_adapter(c.path, wait, why)) {
            std::fprintf(out, "a counter adapter.\n");
            device = c.path;
            return true;
        }
        std::fprintf(out, "it %s.\n", why.c_str());
    }
    std::fprintf(out, "Serial lines under %s. Opening one resets an Arduino-type board behind it, so only\n"
                      "those you name are asked for a counter adapter's banner:\n", folder.c_str());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const counter::candidate& c = found[i];
        std::string about;
        for (const std::string* part : {&c.usb.maker, &c.usb.product}) {
            if (part->empty()) continue;
            if (!about.empty()) about += ", ";
            about += *part;
        }
        if (!c.usb.serial.empty()) about += (about.empty() ? "serial " : ", serial ") + c.usb.serial;
        if (about.empty()) about = "nothing known of it";
        std::fprintf(out, "  %zu  %s\n     %s%s\n", i + 1, c.path.c_str(), about.c_str(),
                     c.user.empty() ? "" : ("; in use: " + c.user + ", not asked").c_str());
    }
    std::fprintf(out, "Numbers to ask, separated by spaces (Enter: none): ");
    std::fflush(out);
    char answer[256] = {};
    if (!std::fgets(answer, sizeof answer, in)) answer[0] = 0;
    std::vector<std::size_t> chosen;
    for (char* p = answer; *p;) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(p, &end, 10);
        if (end == p) {
            ++p;
            continue;
        }
        p = end;
        if (n >= 1 && n <= found.size() && found[n - 1].user.empty()) chosen.push_back(n - 1);
    }
    if (chosen.empty()) {
        error = "no serial line was asked: name the adapter with --counter DEVICE, or answer with its number";
        return false;
    }
    std::vector<std::string> adapters;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const std::string& path = found[chosen[k]].path;
        std::fprintf(out, "Asking %zu of %zu: %s ... ", k + 1, chosen.size(), path.c_str());
        std::fflush(out);
        if (counter::probe_adapter(path, wait, why)) {
            std::fprintf(out, "a counter adapter.\n");
            adapters.push_back(path);
        } else {
            std::fprintf(out, "it %s.\n", why.c_str());
        }
    }
    if (adapters.size() == 1) {
        device = adapters[0];
        // Kept for the next start; a file that cannot be written costs only the question.
        const std::string failed = write_whole_file(memory, device + "\n");
        if (!failed.empty()) std::fprintf(out, "(%s not written: %s)\n", memory.c_str(), failed.c_str());
        return true;
    }
    error = adapters.empty() ? "no counter adapter answered under " + folder
                             : "more than one counter adapter answered under " + folder + "; name one:";
    for (const std::string& a : adapters) error += "\n  " + a;
    return false;
}

// Starts counting from the adapter; when it does not answer at once (not there, no
// permission, no banner) says so on the plain console and waits for a key: the readout then
// starts anyway, marks the link as not live, and keeps trying.
inline void start_counter(counter::count_source& source) {
    source.set_handler(&apply_whole_counts);
    attach_count_source(&source);
    source.start();
    if (source.wait_live(counter::banner_wait + std::chrono::milliseconds(500))) return;
    console::plain_write(source.message() +
                         "\nThe readout starts anyway and takes the adapter's counts once it answers.\n"
                         "Press any key to continue...");
    console::plain_wait_key();
}
