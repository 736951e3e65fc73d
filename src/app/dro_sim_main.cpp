// dro-sim: the readout on a simulated PC with encoders attached.
#include "console/terminal.h"
#include "platform/platform.h"
#include "platform/sim/sim_pc.h"
#include "shell/shell.h"

int main() {
    static sim::pc machine;
    platform::attach(&machine);
    terminal::install();
    const int status = program_main();
    terminal::shutdown();
    return status;
}
