// dro-sim's own options: how the simulated machine moves and how the card is wired. The
// readout itself takes none; its settings live in encode.cfg.
#pragma once
#include <cstdint>
#include <string>

#include "sim/machine_model.h"

namespace sim {

struct sim_options {
    motion_plan motion = demo_motion();
    double glitches_per_second = 0;
    std::uint16_t port = 888;
    int irq = 7;
    double irq_latency_us = -1;  // from a strobe toggle to the next interrupt; < 0: the board's own
    bool paced = false;
    std::string link;  // the jog link's name; empty: this user's one link
    std::string adapter_state;  // --counter sim: where the simulated adapter keeps its boot and counts
    bool help = false;
    bool version = false;
};

// The text --help prints.
const char* sim_usage();

// Reads the arguments (argv[1] on), loading a motion script when one is named. False with
// a one-line message in `error` on a bad option, value or script.
bool parse_sim_options(int argc, const char* const* argv, sim_options& out, std::string& error);

// The plan the machine runs: the motion with the glitches and pacing asked for.
motion_plan machine_plan(const sim_options& options);

}  // namespace sim
