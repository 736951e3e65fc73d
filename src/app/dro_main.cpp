// dro: the readout on this PC's parallel port, through the Linux ppdev driver.
#include <getopt.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/counter_option.h"
#include "app/dro_port_report.h"
#include "app/web_option.h"
#include "terminal/terminal.h"
#include "platform/linux/ppdev_machine.h"
#include "platform/linux/ppdev_system.h"
#include "platform/limits.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "shell/shell.h"

namespace {

constexpr const char* usage = "usage: dro [--counter DEVICE] [--web [ADDR:]PORT [--web-control]] | --help | --version";

constexpr const char* help_text_top =
    "usage: dro [--counter DEVICE] [--web [ADDR:]PORT [--web-control]]\n"
    "       dro --help | --version\n"
    "The readout on this PC's parallel port, through the Linux ppdev driver\n"
    "(membership of the lp group is enough), or on the USB counter adapter. Its\n"
    "settings live in encode.cfg in the current folder, and the menu changes them.\n"
    "  --counter DEVICE  count with the USB counter adapter on the serial line\n"
    "                    DEVICE (/dev/ttyUSB0, a /dev/serial/by-id/... path, or auto:\n"
    "                    the one adapter under /dev/serial/by-id) instead of the\n"
    "                    parallel port; needs membership of the dialout group\n";

constexpr const char* help_text_end =
    "  --help, -h        this text\n"
    "  --version, -V     the version of dro\n"
    "More in man dro.\n";

const option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The arguments, answered before anything touches the port or the terminal: -1 to go on,
// else the exit status.
int answer_arguments(int argc, char** argv) {
    bool help = false, version = false;
    int asked = 0;
    opterr = 0;  // every message is ours
    // '+': the first word that is not an option ends them, and is refused below.
    for (int code; (code = ::getopt_long(argc, argv, "+hV", long_options, nullptr)) != -1;) {
        switch (code) {
        case 'h': help = true; ++asked; break;
        case 'V': version = true; ++asked; break;
        default: {
            const std::string wrong =
                optopt != 0 && !std::strchr("hV", optopt) ? std::string("-") + char(optopt) : argv[optind - 1];
            std::fprintf(stderr, "dro: unknown argument '%s' (%s)\n", wrong.c_str(), usage);
            return 2;
        }
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "dro: unknown argument '%s' (%s)\n", argv[optind], usage);
        return 2;
    }
    if (asked > 1) {
        std::fprintf(stderr, "dro: one of --help and --version, alone (%s)\n", usage);
        return 2;
    }
    if (help) {
        std::fputs(help_text_top, stdout);
        std::fputs(web::web_help(21).c_str(), stdout);
        std::fputs(help_text_end, stdout);
    }
    if (version) std::puts("dro " DRO_VERSION);
    return help || version ? 0 : -1;
}

int run(std::string counter_device);

}  // namespace

// Static: the terminal's exit paths end the run through exit(), which stops it.
web::server web_server;

int main(int argc, char** argv) {
    std::string counter_device, counter_error;
    web::web_options web_options;
    if (!take_counter_option(argc, argv, counter_device, counter_error) ||
        !web::take_web_options(argc, argv, web_options, counter_error)) {
        std::fprintf(stderr, "dro: %s (%s)\n", counter_error.c_str(), usage);
        return 2;
    }
    if (const int status = answer_arguments(argc, argv); status >= 0) return status;
    platform::writes_fail_at_file_size_limit();
    if (std::string why; !platform::room_to_run(why)) {
        std::fprintf(stderr, "dro: %s\n", why.c_str());
        return 1;
    }
    if (!start_web(web_server, web_options, "dro")) return 1;
    // A thread or memory that cannot be had ends the run with what ran short.
    try {
        return run(counter_device);
    } catch (const std::exception& e) {
        terminal::shutdown();
        std::fprintf(stderr, "dro: cannot run: %s\n", platform::start_failure_text(e).c_str());
        return 1;
    }
}

namespace {

int run(std::string counter_device) {
    std::string counter_error;
    if (!counter_device.empty()) {
        if (!find_counter_device(counter_device, counter_error)) {
            std::fprintf(stderr, "dro: %s\n", counter_error.c_str());
            return 1;
        }
        // The adapter counts instead of the port, which is left alone.
        static counter::count_source source(counter_device);
        terminal::install();
        announce_web(web_server);
        start_counter(source);
        const int status = program_main();
        terminal::shutdown();
        web_server.stop();
        source.stop();
        return status;
    }
    static linux_port::real_ppdev_system system;
    static linux_port::ppdev_machine machine(system);
    machine.set_startup_reporter(show_port_report);
    platform::attach(&machine);
    terminal::install();
    announce_web(web_server);
    const int status = program_main();
    terminal::shutdown();
    web_server.stop();
    machine.release();
    return status;
}

}  // namespace
