// dro: the readout on this PC's parallel port, through the Linux ppdev driver.
#include "console/terminal.h"
#include "platform/linux/ppdev_machine.h"
#include "platform/linux/ppdev_system.h"
#include "platform/platform.h"
#include "shell/shell.h"

int main() {
    static linux_port::real_ppdev_system system;
    static linux_port::ppdev_machine machine(system);
    platform::attach(&machine);
    terminal::install();
    const int status = program_main();
    terminal::shutdown();
    machine.release();
    return status;
}
