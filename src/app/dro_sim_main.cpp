// dro-sim: the readout on a simulated PC with encoders attached.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "console/terminal.h"
#include "platform/platform.h"
#include "platform/sim/jog_link.h"
#include "platform/sim/sim_options.h"
#include "platform/sim/sim_pc.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    sim::sim_options options;
    std::string error;
    if (!sim::parse_sim_options(argc, argv, options, error)) {
        std::fprintf(stderr, "dro-sim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(sim::sim_usage(), stdout);
        return 0;
    }

    // Static: the terminal's exit paths may outlive main's frame.
    static sim::pc machine;
    static sim::jog_host jog;
    machine.encoder_port = options.port;
    machine.set_irq_line(options.irq);
    platform::attach(&machine);
    sim::motion_plan plan = sim::machine_plan(options);
    // Before the screen: a link that cannot be had is said at once, with what to do.
    std::string jog_folder, no_jog;
    if (!sim::jog_link_folder(true, jog_folder, no_jog) ||
        !jog.open(&no_jog, sim::jog_link_file(jog_folder, options.link))) {
        std::fprintf(stderr, "dro-sim: %s\n", no_jog.c_str());
        return 1;
    }
    plan.jog = &jog;
    machine.start_motion(plan);
    machine.start_interrupts();

    terminal::install();
    const int status = program_main();
    terminal::shutdown();
    machine.stop_interrupts();
    machine.stop_motion();
    jog.close();

    std::printf("dro-sim: the encoders stopped at X %" PRId64 ", Y %" PRId64 ", Z %" PRId64 " steps\n",
                machine.position(0), machine.position(1), machine.position(2));
    return status;
}
