// dro-sim: the readout on a simulated PC with encoders attached.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/counter_option.h"
#include "app/web_option.h"
#include "terminal/terminal.h"
#include "platform/limits.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "sim/jog_link.h"
#include "sim/sim_adapter.h"
#include "sim/sim_options.h"
#include "sim/sim_pc.h"
#include "shell/shell.h"

namespace {

// Static: the terminal's exit paths may outlive main's frame. The link is made before the
// machine so that it is also destroyed after it: the machine's threads poll the link.
sim::jog_host jog;
sim::pc machine;
// --counter sim: the machine counted by a simulated adapter behind a pseudo-terminal.
// Made in main, destroyed after the exit handlers that stop it.
sim::sim_adapter sim_counter(machine);
std::unique_ptr<counter::count_source> counter_source;
// Stopped by its destructor on an exit from anywhere.
web::server web_server;

// Any exit once the machine runs (a terminal that turns out unusable, say) first stops its
// threads, while everything they use is still there.
void stop_machine() {
    if (counter_source) counter_source->stop();
    sim_counter.stop();
    machine.stop_interrupts();
    machine.stop_motion();
}

int run(const sim::sim_options& options, const web::web_options& web_options, const std::string& counter_device);

}  // namespace

int main(int argc, char** argv) {
    sim::sim_options options;
    std::string error;
    std::string counter_device;
    web::web_options web_options;
    if (!web::take_web_options(argc, argv, web_options, error)) {
        std::fprintf(stderr, "dro-sim: %s\n", error.c_str());
        return 2;
    }
    if (!take_counter_option(argc, argv, counter_device, error) ||
        (!counter_device.empty() && counter_device != "sim" && !(error = "--counter takes sim here").empty())) {
        std::fprintf(stderr, "dro-sim: %s\n", error.c_str());
        return 2;
    }
    if (!sim::parse_sim_options(argc, argv, options, error)) {
        std::fprintf(stderr, "dro-sim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        // The web's lines before the help and version options.
        const std::string usage = sim::sim_usage();
        const std::size_t at = usage.find("  --help, -h");
        std::fputs((usage.substr(0, at) + web::web_help(23) + usage.substr(at)).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("dro-sim " DRO_VERSION);
        return 0;
    }

    platform::writes_fail_at_file_size_limit();
    if (std::string why; !platform::room_to_run(why)) {
        std::fprintf(stderr, "dro-sim: %s\n", why.c_str());
        return 1;
    }
    // A thread or memory that cannot be had at start ends the run with what ran short.
    try {
        return run(options, web_options, counter_device);
    } catch (const std::exception& e) {
        terminal::shutdown();
        stop_machine();
        std::fprintf(stderr, "dro-sim: cannot run: %s\n", platform::start_failure_text(e).c_str());
        return 1;
    }
}

namespace {

int run(const sim::sim_options& options, const web::web_options& web_options, const std::string& counter_device) {
    std::string error;
    machine.encoder_port = options.port;
    machine.set_irq_line(options.irq);
    if (options.irq_latency_us >= 0)
        machine.set_irq_latency(std::chrono::nanoseconds(std::llround(options.irq_latency_us * 1000)));
    platform::attach(&machine);

    sim::motion_plan plan = sim::machine_plan(options);
    // Before the screen: a link that cannot be had is said at once, with what to do.
    std::string jog_folder, no_jog, moved;
    if (!sim::jog_link_folder(true, jog_folder, no_jog, &moved) ||
        !jog.open(&no_jog, sim::jog_link_file(jog_folder, options.link))) {
        std::fprintf(stderr, "dro-sim: %s\n", no_jog.c_str());
        return 1;
    }
    // Where dro-jog finds the link when it is not in its usual folder.
    if (!moved.empty()) std::fprintf(stderr, "dro-sim: %s\n", moved.c_str());
    plan.jog = &jog;
    if (!start_web(web_server, web_options, "dro-sim")) return 1;

    // Without a terminal the run ends here, before any thread of the machine has started.
    terminal::install();
    announce_web(web_server);
    // The simulated adapter's first frame is where the readout starts counting from: it
    // comes before the machine moves.
    std::atexit(stop_machine);
    if (!counter_device.empty()) {
        sim_counter.keep_state_in(options.adapter_state);
        if (!sim_counter.open(error)) {
            terminal::shutdown();
            std::fprintf(stderr, "dro-sim: %s\n", error.c_str());
            std::exit(1);
        }
        sim_counter.start();
        counter_source = std::make_unique<counter::count_source>(sim_counter.device());
        start_counter(*counter_source);
    }
    machine.start_motion(plan);
    machine.start_interrupts();

    const int status = program_main();
    terminal::shutdown();
    web_server.stop();
    stop_machine();
    jog.close();

    std::printf("dro-sim: the encoders stopped at X %" PRId64 ", Y %" PRId64 ", Z %" PRId64 " steps\n",
                machine.position(0), machine.position(1), machine.position(2));
    return status;
}

}  // namespace
