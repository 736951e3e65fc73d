// The motion-script parser on arbitrary text: it accepts only plans the machine can run,
// and refuses everything else with one printable line, leaving the plan as it was.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "sim/motion_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    sim::motion_plan plan;
    plan.segments.push_back(sim::segment{7, {1, 2, 3}});
    std::string error;
    if (!sim::parse_motion_script(in, "fuzz.txt", plan, error)) {
        if (error.rfind("fuzz.txt", 0) != 0) __builtin_trap();
        for (const char c : error)
            if (c < 32 || c > 126) __builtin_trap();
        if (plan.segments.size() != 1 || plan.segments[0].seconds != 7 || plan.repeat) __builtin_trap();
        return 0;
    }
    if (!error.empty() || plan.segments.empty()) __builtin_trap();
    for (const sim::segment& s : plan.segments) {
        if (!(s.seconds > 0 && s.seconds <= 1e6)) __builtin_trap();
        double fastest = 0;
        for (const double r : s.rate) {
            if (!std::isfinite(r)) __builtin_trap();
            fastest = std::fmax(fastest, std::fabs(r));
            // Whole steps, and no more than a move may make.
            const double steps = s.seconds * r;
            if (std::fabs(std::round(steps)) > 1e9 || std::fabs(steps - std::round(steps)) > 1e-3) __builtin_trap();
        }
        if (fastest > 1e6 * (1 + 1e-9)) __builtin_trap();
    }
    return 0;
}
