#include "sim/sim_options.h"

#include <getopt.h>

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
// The error messages below spell out these two limits as 1000 and 1000000; change both together.
constexpr double max_glitch_rate = 1000;
constexpr double max_rate = 1e6;

// The whole text has to be the number: "1e3" is read as 1000, while "5us", " 5" and "+5" are
// refused, as from_chars skips no spaces and takes no plus sign. The isfinite test is needed
// because from_chars accepts "inf" and "nan".
bool number(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value, std::chars_format::general);
    return !text.empty() && r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

// A whole number, decimal or 0x hex.
bool whole(const std::string& text, long& value) {
    int base = 10;
    std::size_t skip = 0;
    // from_chars does not know the 0x prefix even in base 16, so it is stepped over here: "0x378"
    // is read from the "3" and gives 888. A bare "0x" is too short for this branch and fails as
    // decimal, with the "x" left over.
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
    // With "100,-50" the first pass reads "100" and moves start to 4; the second finds no further
    // comma, reads "-50" and returns true with Z still 0. An empty part fails in number, so "1,,2"
    // and "1,2," are refused. On false, out may be partly filled and must not be used.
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
           "  --motion demo       a machinist jogging, with stops and reversals (the\n"
           "                      default); it begins when the readout first opens\n"
           "  --motion still      nothing moves (but dro-jog and glitches)\n"
           "  --rate X,Y,Z        each axis at a constant rate, steps per second (signed)\n"
           "  --script FILE       a motion script (man dro-sim, and the examples folder)\n"
           "  --glitches N        N glitches a second on each axis: both phases at once\n"
           "  --port ADDR         the port the encoders hang on: 888 (default), 632, 956 or\n"
           "                      any other address\n"
           "  --irq 7|5           the interrupt line the card is wired to (default 7)\n"
           "  --irq-latency US    microseconds from the handler's strobe toggle to the next\n"
           "                      interrupt, a thread wake-up on top (default 5; 0 to\n"
           "                      100000)\n"
           "  --paced             the machine waits for the readout: every change of the\n"
           "                      lines is read (and, polling, shown) before the next, so no\n"
           "                      step is missed on a busy computer; nothing moves while the\n"
           "                      port is not read\n"
           "  --link NAME         name the jog link, to jog one of several dro-sims\n"
           "                      (dro-jog --link NAME)\n"
           "  --counter sim       count with a simulated USB counter adapter behind a\n"
           "                      pseudo-terminal, read as dro --counter reads the real one\n"
           "  --adapter-state FILE\n"
           "                      with --counter sim: the adapter stays powered between\n"
           "                      runs, its boot id and counts kept in FILE (no FILE yet:\n"
           "                      a power-up)\n"
           "  --help, -h          this text\n"
           "  --version, -V       the version of dro-sim\n"
           "More in man dro-sim; the README is installed in /usr/share/doc/dro (or in\n"
           "/usr/local/share/doc/dro for a build installed from source).\n";
}

namespace {

// getopt_long's codes for the options without a short form.
enum : int { opt_motion = 256, opt_rate, opt_script, opt_glitches, opt_port, opt_irq, opt_irq_latency, opt_paced, opt_link, opt_adapter_state };

const option long_options[] = {
    {"motion", required_argument, nullptr, opt_motion},
    {"rate", required_argument, nullptr, opt_rate},
    {"script", required_argument, nullptr, opt_script},
    {"glitches", required_argument, nullptr, opt_glitches},
    {"port", required_argument, nullptr, opt_port},
    {"irq", required_argument, nullptr, opt_irq},
    {"irq-latency", required_argument, nullptr, opt_irq_latency},
    {"paced", no_argument, nullptr, opt_paced},
    {"link", required_argument, nullptr, opt_link},
    {"adapter-state", required_argument, nullptr, opt_adapter_state},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The option as the user should read it: its full long name, or its letter.
std::string option_name(int code) {
    // For a long option getopt_long leaves the table's code in optopt, so 258 comes back as
    // "--script". A code outside the table is taken for a letter.
    for (const option* o = long_options; o->name; ++o)
        if (o->val == code) return std::string("--") + o->name;
    return std::string("-") + static_cast<char>(code);
}

bool known(int code) {
    for (const option* o = long_options; o->name; ++o)
        if (o->val == code) return true;
    return false;
}

// getopt_long stays quiet (opterr 0) so that every message is ours: `code` is what it
// returned, ':' for a missing value, '?' for the rest, with the option in optopt (0 for a
// long one it does not know, the whole word then being the last one it took).
std::string refused(int code, int argc, const char* const* argv) {
    if (code == ':') return option_name(optopt) + " needs a value (dro-sim --help)";
    // A known option under '?' means that a value was attached to one that takes none, as in
    // "--paced=1".
    if (optopt != 0 && known(optopt)) return option_name(optopt) + " takes no value";
    std::string typed(1, '-');
    typed += static_cast<char>(optopt);
    if (optopt == 0) {
        // The word is taken from argv, as optopt says nothing about it, and cut at the "=":
        // "--foo=3" is reported as "--foo".
        typed = optind > 0 && optind - 1 < argc ? argv[optind - 1] : "";
        if (const auto eq = typed.find('='); eq != std::string::npos) typed.erase(eq);
        int matches = 0;
        // getopt_long accepts a shortened name when it fits one option only, so a shortened name
        // that ends up here fits several: "--ir" begins both irq and irq-latency and counts 2. The
        // size test keeps a word with nothing after its dashes from matching every name.
        for (const option* o = long_options; o->name && typed.size() > 2; ++o)
            if (std::string(o->name).rfind(typed.substr(2), 0) == 0) ++matches;
        if (matches > 1) return "'" + typed + "' is short for more than one option (dro-sim --help lists them)";
    }
    return "unknown option '" + typed + "' (dro-sim --help lists them)";
}

}  // namespace

bool parse_sim_options(int argc, const char* const* argv, sim_options& out, std::string& error) {
    sim_options o;
    bool motion_given = false;
    auto choose_motion = [&](int code) {
        if (motion_given) {
            error = "give one motion: " + option_name(code) + " and an earlier --motion, --rate or --script";
            return false;
        }
        motion_given = true;
        return true;
    };
    // '+': the first word that is not an option ends the options (and is refused below);
    // ':': a missing value is told apart from an unknown option. getopt_long never
    // reorders argv with '+', so the cast is safe.
    optind = 0;
    opterr = 0;
    char* const* args = const_cast<char* const*>(argv);
    for (int code; (code = ::getopt_long(argc, args, "+:hV", long_options, nullptr)) != -1;) {
        const std::string value = optarg ? optarg : "";
        switch (code) {
        case 'h': o.help = true; break;
        case 'V': o.version = true; break;
        case opt_paced: o.paced = true; break;
        case opt_motion:
            if (!choose_motion(code)) return false;
            if (value == "demo") o.motion = demo_motion();
            else if (value == "still") o.motion = still_motion();
            else {
                error = "--motion is demo or still, not '" + value + "' (a script: --script FILE)";
                return false;
            }
            break;
        case opt_rate: {
            if (!choose_motion(code)) return false;
            double r[3];
            if (!rates(value, r)) {
                error = "--rate takes up to three steps-per-second rates X,Y,Z (at most 1000000 each), not '" +
                        value + "'";
                return false;
            }
            o.motion = steady_rates(r);
            break;
        }
        case opt_script: {
            if (!choose_motion(code)) return false;
            motion_plan plan;
            if (!load_motion_script(value, plan, error)) return false;
            o.motion = plan;
            break;
        }
        case opt_glitches: {
            double g = 0;
            if (!number(value, g) || g < 0 || g > max_glitch_rate) {
                error = "--glitches takes glitches per second from 0 to 1000, not '" + value + "'";
                return false;
            }
            o.glitches_per_second = g;
            break;
        }
        case opt_port: {
            long p = 0;
            if (!whole(value, p) || p < 1 || p > 0xFFFD || p == lpt::pic_command_port || p == lpt::pic_mask_port) {
                error = "--port takes a port address from 1 to 65533 (not the interrupt controller's 32 and 33), "
                        "not '" + value + "'";
                return false;
            }
            o.port = static_cast<std::uint16_t>(p);
            break;
        }
        case opt_irq:
            if (value != "7" && value != "5") {
                error = "--irq is 7 or 5, not '" + value + "'";
                return false;
            }
            o.irq = value[0] - '0';
            break;
        case opt_irq_latency: {
            double us = 0;
            if (!number(value, us) || us < 0 || us > 100000) {
                error = "--irq-latency takes microseconds from 0 to 100000, not '" + value + "'";
                return false;
            }
            o.irq_latency_us = us;
            break;
        }
        case opt_link:
            if (!valid_link_name(value)) {
                error = "--link takes a name of 1 to 32 letters, digits, '-' or '_', not '" + value + "'";
                return false;
            }
            o.link = value;
            break;
        case opt_adapter_state:
            if (value.empty()) {
                error = "--adapter-state needs a file";
                return false;
            }
            o.adapter_state = value;
            break;
        default:  // '?' or ':'
            error = refused(code, argc, argv);
            return false;
        }
    }
    if (optind < argc) {
        error = "unknown option '" + std::string(argv[optind]) + "' (dro-sim --help lists them)";
        return false;
    }
    out = std::move(o);
    return true;
}

// The glitch rate replaces whatever the motion carried, also when it is 0. Pacing is only ever
// added: without --paced the plan keeps its own paced and settle_reads.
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
