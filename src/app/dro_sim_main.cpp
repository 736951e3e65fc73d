// dro-sim: the readout on a simulated PC with encoders attached.
#include <chrono>
#include <thread>

#include "console/console.h"
#include "console/terminal.h"
#include "platform/platform.h"
#include "platform/sim/sim_pc.h"
#include "shell/shell.h"

namespace {

// What the simulated PC does besides being a PC.
struct simulator_options {
    sim::motion_plan motion = sim::demo_motion();
    int irq_line = 7;  // the card's interrupt line: 7 or 5
};

void start_simulator(sim::pc& machine, const simulator_options& options) {
    machine.set_irq_line(options.irq_line);
    machine.start_motion(options.motion);
    machine.start_interrupts();
}

// With interrupt reading nothing is sampled in the readout loop: let it rest between
// redraws instead of spinning.
void rest_when_idle(bool may_sleep) {
    if (may_sleep) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

int main() {
    static sim::pc machine;
    platform::attach(&machine);
    start_simulator(machine, simulator_options{});
    console::set_idle_hook(rest_when_idle);
    terminal::install();
    const int status = program_main();
    terminal::shutdown();
    machine.stop_interrupts();
    machine.stop_motion();
    return status;
}
