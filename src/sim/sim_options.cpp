#include "sim/sim_options.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/lpt_registers.h"
#include "sim/jog_link.h"
#include "sim/motion_script.h"

namespace sim {
namespace {

// Reads before a paced machine's next change while polling: more than a polling reader's
// quiet count at any usual time display, so a display pass comes between two changes.
constexpr int settle_reads = 2000;
constexpr double max_glitch_rate = 1000;
constexpr double max_rate = 1e6;

bool number(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value, std::chars_format::general);
    return !text.empty() && r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

// A whole number, decimal or 0x hex.
bool whole(const std::string& text, long& value) {
    int base = 10;
    std::size_t skip = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        skip = 2;
    }
    const char* begin = text.data() + skip;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(begin, end, value, base);
    return begin != end && r.ec == std::errc() && r.ptr == end;
}

// "X,Y,Z" steps per second; fewer values leave the other axes still.
bool rates(const std::string& text, double out[3]) {
    out[0] = out[1] = out[2] = 0;
    std::size_t start = 0;
    for (int a = 0; a < 3; ++a) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!number(part, out[a]) || std::fabs(out[a]) > max_rate) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
    return false;  // a fourth value
}

}  // namespace

const char* sim_usage() {
    return "usage: dro-sim [options]\n"
           "The readout on a simulated PC with three encoders. These options are the\n"
           "simulator's; the readout's settings live in encode.cfg.\n"
           "  --motion demo       a machinist jogging, with stops and reversals (the default)\n"
           "  --motion still      nothing moves (but dro-jog and glitches)\n"
           "  --rate X,Y,Z        each axis at a constant rate, steps per second (signed)\n"
           "  --script FILE       a motion script (see the README and examples/)\n"
           "  --glitches N        N glitches a second on each axis: both phases at once\n"
           "  --port ADDR         the port the encoders hang on: 888 (default), 632, 956 or\n"
           "                      any other address\n"
           "  --irq 7|5           the interrupt line the card is wired to (default 7)\n"
           "  --irq-latency US    microseconds from the handler's strobe toggle to the next\n"
           "                      interrupt, a thread wake-up on top (default 5; 0 to 100000)\n"
           "  --paced             the machine waits for the readout: every change of the\n"
           "                      lines is read (and, polling, shown) before the next, so no\n"
           "                      step is missed on a busy computer; nothing moves while the\n"
           "                      port is not read\n"
           "  --link NAME         name the jog link, to jog one of several dro-sims\n"
           "                      (dro-jog --link NAME)\n"
           "  --help              this text\n"
           "  --version           the version of dro-sim\n";
}

bool parse_sim_options(int argc, const char* const* argv, sim_options& out, std::string& error) {
    sim_options o;
    bool motion_given = false;
    auto choose_motion = [&](const std::string& option) {
        if (motion_given) {
            error = "give one motion: " + option + " and an earlier --motion, --rate or --script";
            return false;
        }
        motion_given = true;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        bool has_value = false;
        if (const auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.erase(eq);
            has_value = true;
        }
        if (option == "--help" || option == "-h") {
            o.help = true;
            continue;
        }
        if (option == "--version") {
            o.version = true;
            continue;
        }
        if (option == "--paced") {
            if (has_value) {
                error = "--paced takes no value";
                return false;
            }
            o.paced = true;
            continue;
        }
        const bool takes_value = option == "--motion" || option == "--rate" || option == "--script" ||
                                 option == "--glitches" || option == "--port" || option == "--irq" ||
                                 option == "--irq-latency" || option == "--link";
        if (!takes_value) {
            error = "unknown option '" + option + "' (dro-sim --help lists them)";
            return false;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                error = option + " needs a value (dro-sim --help)";
                return false;
            }
            value = argv[++i];
        }
        if (option == "--motion") {
            if (!choose_motion(option)) return false;
            if (value == "demo") o.motion = demo_motion();
            else if (value == "still") o.motion = still_motion();
            else {
                error = "--motion is demo or still, not '" + value + "' (a script: --script FILE)";
                return false;
            }
        } else if (option == "--rate") {
            if (!choose_motion(option)) return false;
            double r[3];
            if (!rates(value, r)) {
                error = "--rate takes up to three steps-per-second rates X,Y,Z (at most 1000000 each), not '" +
                        value + "'";
                return false;
            }
            o.motion = steady_rates(r);
        } else if (option == "--script") {
            if (!choose_motion(option)) return false;
            motion_plan plan;
            if (!load_motion_script(value, plan, error)) return false;
            o.motion = plan;
        } else if (option == "--glitches") {
            double g = 0;
            if (!number(value, g) || g < 0 || g > max_glitch_rate) {
                error = "--glitches takes glitches per second from 0 to 1000, not '" + value + "'";
                return false;
            }
            o.glitches_per_second = g;
        } else if (option == "--port") {
            long p = 0;
            if (!whole(value, p) || p < 1 || p > 0xFFFD || p == lpt::pic_command_port || p == lpt::pic_mask_port) {
                error = "--port takes a port address from 1 to 65533 (not the interrupt controller's 32 and 33), "
                        "not '" + value + "'";
                return false;
            }
            o.port = static_cast<std::uint16_t>(p);
        } else if (option == "--irq") {
            if (value != "7" && value != "5") {
                error = "--irq is 7 or 5, not '" + value + "'";
                return false;
            }
            o.irq = value[0] - '0';
        } else if (option == "--irq-latency") {
            double us = 0;
            if (!number(value, us) || us < 0 || us > 100000) {
                error = "--irq-latency takes microseconds from 0 to 100000, not '" + value + "'";
                return false;
            }
            o.irq_latency_us = us;
        } else if (option == "--link") {
            if (!valid_link_name(value)) {
                error = "--link takes a name of 1 to 32 letters, digits, '-' or '_', not '" + value + "'";
                return false;
            }
            o.link = value;
        }
    }
    out = std::move(o);
    return true;
}

motion_plan machine_plan(const sim_options& options) {
    motion_plan plan = options.motion;
    plan.glitches_per_second = options.glitches_per_second;
    if (options.paced) {
        plan.paced = true;
        plan.settle_reads = settle_reads;
    }
    return plan;
}

}  // namespace sim
