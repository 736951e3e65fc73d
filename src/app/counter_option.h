// The choice of the counter adapter on a program's command line, and its start, shared by
// dro and dro-sim. Read before the other options, which then see the command line without it.
#pragma once
#include <chrono>
#include <cstring>
#include <string>

#include "acquire/whole_counts.h"
#include "console/console.h"
#include "platform/counter/count_source.h"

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

// "auto": the one adapter under /dev/serial/by-id that answers with its banner. False with
// a message listing what was found otherwise.
inline bool find_counter_device(std::string& device, std::string& error, const std::string& folder = "/dev/serial/by-id") {
    if (device != "auto") return true;
    const counter::search_result found = counter::find_adapters(folder);
    if (found.adapters.size() == 1) {
        device = found.adapters[0];
        return true;
    }
    if (found.candidates.empty()) {
        error = "no serial device under " + folder + ": is the counter adapter plugged in?";
        return false;
    }
    error = found.adapters.empty() ? "no counter adapter answered under " + folder + "; found:"
                                   : "more than one counter adapter under " + folder + "; name one:";
    for (const std::string& c : found.adapters.empty() ? found.candidates : found.adapters) error += "\n  " + c;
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
    console::plain_write(counter::link_message(source.state(), source.path()) +
                         "\nThe readout starts anyway and takes the adapter's counts once it answers.\n"
                         "Press any key to continue...");
    console::plain_wait_key();
}
