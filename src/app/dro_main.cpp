// dro: the readout on this PC's parallel port, through the Linux ppdev driver.
#include <cstdio>
#include <cstring>

#include "app/counter_option.h"
#include "app/dro_port_report.h"
#include "terminal/terminal.h"
#include "platform/linux/ppdev_machine.h"
#include "platform/linux/ppdev_system.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

constexpr const char* usage = "usage: dro [--counter DEVICE | --help | --version]";

constexpr const char* help_text =
    "usage: dro [--counter DEVICE | --help | --version]\n"
    "The readout on this PC's parallel port, through the Linux ppdev driver (membership\n"
    "of the lp group is enough). It takes no other arguments: its settings live in\n"
    "encode.cfg in the current folder, and the menu changes them.\n"
    "  --counter DEVICE  count with the USB counter adapter on the serial line DEVICE\n"
    "             (/dev/ttyUSB0, a /dev/serial/by-id/... path, or auto: the one adapter\n"
    "             under /dev/serial/by-id) instead of the parallel port; needs membership\n"
    "             of the dialout group\n"
    "  --help     this text\n"
    "  --version  the version of dro\n";

}  // namespace

int main(int argc, char** argv) {
    std::string counter_device, counter_error;
    if (!take_counter_option(argc, argv, counter_device, counter_error)) {
        std::fprintf(stderr, "dro: %s (%s)\n", counter_error.c_str(), usage);
        return 2;
    }
    // Arguments are answered before anything touches the port or the terminal.
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::fputs(help_text, stdout);
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::puts("dro " DRO_VERSION);
            return 0;
        }
        const char* wrong = nullptr;
        for (int i = 1; i < argc && !wrong; ++i)
            if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "--version") != 0) wrong = argv[i];
        if (wrong) std::fprintf(stderr, "dro: unknown argument '%s' (%s)\n", wrong, usage);
        else std::fprintf(stderr, "dro: one of --help and --version, alone (%s)\n", usage);
        return 2;
    }
    if (!counter_device.empty()) {
        if (!find_counter_device(counter_device, counter_error)) {
            std::fprintf(stderr, "dro: %s\n", counter_error.c_str());
            return 1;
        }
        // The adapter counts instead of the port, which is left alone.
        static counter::count_source source(counter_device);
        terminal::install();
        start_counter(source);
        const int status = program_main();
        terminal::shutdown();
        source.stop();
        return status;
    }
    static linux_port::real_ppdev_system system;
    static linux_port::ppdev_machine machine(system);
    machine.set_startup_reporter(show_port_report);
    platform::attach(&machine);
    terminal::install();
    const int status = program_main();
    terminal::shutdown();
    machine.release();
    return status;
}
