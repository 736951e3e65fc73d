// The AVR image in simavr on a pseudo-terminal, paced to the wall clock, so that the real
// program can count from the real firmware as from a board on /dev/ttyUSB0: the chip's UART
// goes out on the master side (about 50 kB/s, as 500000 baud gives on the board), bytes
// written to the slave reach the chip's receiver ("?" asks for the banner), and the six
// encoder lines are moved by the motions given on the command line.
//
//   avr_on_pty [--elf FILE] [--path-file FILE] [--done-file FILE] [--wait] [--delay S]
//              [--rate R] --steps X,Y,Z [--invalid X,Y,Z] [[--rate R] --steps X,Y,Z ...]
//
// Each --steps is one motion: each axis moves by that many steps (a sign for the direction)
// at R steps a second (the last --rate before it, 20000 unless given), the three axes at
// once with their edges staggered; an --invalid after it adds that many invalid transitions (both lines at once)
// to its axes after the steps. The first motion starts after S seconds (0 unless given), each
// further one after the last; with --wait each motion waits for a SIGUSR1 instead. Then the
// lines stand still and the chip sends its heartbeats until SIGTERM or SIGINT, or until the
// parent goes away.
//
// Standard output: the slave's path on the first line, then after each motion "done N X Y Z
// EX EY EZ": the counts and invalid totals the chip must now report. The same line replaces
// the done file's contents, and the path is written to the path file.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_irq.h>
}

#include "avr_rig.h"

#ifndef DRO_AVR_ELF
#error "DRO_AVR_ELF: the AVR image to run"
#endif

namespace {

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t go_signals = 0;

void on_stop(int s) { stop_signal = s; }
void on_go(int) { go_signals = go_signals + 1; }

struct motion {
    double rate = 0;
    long steps[proto::axes] = {};
    long invalid[proto::axes] = {};
};

struct options {
    std::string elf = DRO_AVR_ELF;
    std::string path_file;
    std::string done_file;
    double rate = 20000;  // for the --steps after it
    double delay_s = 0;
    bool wait = false;
    std::vector<motion> motions;
};

const char* usage =
    "usage: avr_on_pty [--elf FILE] [--path-file FILE] [--done-file FILE] [--wait] [--delay S]\n"
    "                  [--rate R] --steps X,Y,Z [--invalid X,Y,Z] [[--rate R] --steps X,Y,Z ...]\n";

// "X,Y,Z" as three whole numbers within +-2^31.
bool parse_triple(const char* text, long (&out)[proto::axes]) {
    const char* p = text;
    for (int a = 0; a < proto::axes; ++a) {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        if (end == p || errno != 0 || v > 2147483647L || v < -2147483647L) return false;
        out[a] = v;
        p = end;
        if (a + 1 < proto::axes) {
            if (*p != ',') return false;
            ++p;
        }
    }
    return *p == '\0';
}

bool parse_number(const char* text, double low, double high, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
    out = v;
    return true;
}

bool parse_options(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto needs_value = [&]() {
            if (value) return true;
            std::fprintf(stderr, "avr_on_pty: %s needs a value\n", arg.c_str());
            return false;
        };
        if (arg == "--wait") {
            o.wait = true;
            continue;
        }
        if (arg == "--help") {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        if (arg != "--elf" && arg != "--path-file" && arg != "--done-file" && arg != "--rate" && arg != "--delay" &&
            arg != "--steps" && arg != "--invalid") {
            std::fprintf(stderr, "avr_on_pty: unknown option %s\n%s", arg.c_str(), usage);
            return false;
        }
        if (!needs_value()) return false;
        ++i;
        if (arg == "--elf") {
            o.elf = value;
        } else if (arg == "--path-file") {
            o.path_file = value;
        } else if (arg == "--done-file") {
            o.done_file = value;
        } else if (arg == "--rate") {
            if (!parse_number(value, 1, 1e6, o.rate)) {
                std::fprintf(stderr, "avr_on_pty: --rate wants steps a second from 1 to 1000000, not %s\n", value);
                return false;
            }
        } else if (arg == "--delay") {
            if (!parse_number(value, 0, 3600, o.delay_s)) {
                std::fprintf(stderr, "avr_on_pty: --delay wants seconds from 0 to 3600, not %s\n", value);
                return false;
            }
        } else if (arg == "--steps") {
            motion m;
            m.rate = o.rate;
            if (!parse_triple(value, m.steps)) {
                std::fprintf(stderr, "avr_on_pty: --steps wants X,Y,Z whole numbers, not %s\n", value);
                return false;
            }
            o.motions.push_back(m);
        } else {
            if (o.motions.empty()) {
                std::fprintf(stderr, "avr_on_pty: --invalid belongs to the --steps before it\n");
                return false;
            }
            long (&invalid)[proto::axes] = o.motions.back().invalid;
            if (!parse_triple(value, invalid) || invalid[0] < 0 || invalid[1] < 0 || invalid[2] < 0) {
                std::fprintf(stderr, "avr_on_pty: --invalid wants X,Y,Z counts of 0 or more, not %s\n", value);
                return false;
            }
        }
    }
    if (o.motions.empty()) {
        std::fprintf(stderr, "avr_on_pty: no --steps given\n%s", usage);
        return false;
    }
    return true;
}

// Replaces a file's contents in one step, so a reader never sees half a line.
bool write_file(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) return false;
    const bool written = std::fputs(text.c_str(), f) >= 0;
    if (std::fclose(f) != 0 || !written) return false;
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The master side, and the slave held open here too: the line stays up (no hang-up, no
// reset of its modes) while the program on the slave closes and opens it again.
struct pty {
    int master = -1;
    int slave = -1;
    std::string path;
};

bool open_pty(pty& p, std::string& error) {
    p.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (p.master < 0 || ::grantpt(p.master) != 0 || ::unlockpt(p.master) != 0) {
        error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ::ptsname(p.master);
    if (!name) {
        error = std::string("no name for the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    p.path = name;
    p.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (p.slave < 0) {
        error = "cannot open " + p.path + ": " + std::strerror(errno);
        return false;
    }
    // Raw from the start: no echo of the chip's lines back into its receiver, no line ends
    // changed, before the program sets its own modes.
    termios t{};
    if (::tcgetattr(p.slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B500000);
        ::tcsetattr(p.slave, TCSANOW, &t);
    }
    return true;
}

// The chip's UART output, waiting to go out on the master.
std::string uart_out;

void on_uart_out(avr_irq_t*, uint32_t value, void*) { uart_out += static_cast<char>(value & 0xFF); }

// What nobody takes is lost, as on a serial line with nothing listening; what is on its way
// to a reader waits.
void send_out(const pty& p) {
    while (!uart_out.empty()) {
        const ssize_t n = ::write(p.master, uart_out.data(), uart_out.size());
        if (n > 0) {
            uart_out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (uart_out.size() > 4096) uart_out.clear();
        return;
    }
}

// Bytes from the PC into the chip's receiver, a few a millisecond: simavr's receive queue
// is short, and at 500000 baud the chip takes 50 a millisecond.
std::string uart_in;

void take_in(const pty& p, avr_rig& rig) {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(p.master, buffer, sizeof buffer);
        if (n > 0 && uart_in.size() < 4096) uart_in.append(buffer, static_cast<size_t>(n));
        if (n <= 0) break;
    }
    const size_t now = uart_in.size() < 16 ? uart_in.size() : 16;
    for (size_t i = 0; i < now; ++i) rig_send_byte(rig, static_cast<uint8_t>(uart_in[i]));
    uart_in.erase(0, now);
}

// A motion's edges from `start`: the steps, then the invalid transitions, both staggered.
std::vector<rig_event> motion_events(const motion& m, uint64_t start) {
    const double rate = m.rate;
    const double period = rig_hz / rate;
    axis_motion steps[proto::axes];
    uint64_t longest = 0;
    for (int a = 0; a < proto::axes; ++a) {
        const long n = m.steps[a] < 0 ? -m.steps[a] : m.steps[a];
        steps[a] = {n > 0 ? rate : 0, static_cast<uint64_t>(period * a / proto::axes), static_cast<int>(n),
                    m.steps[a] < 0 ? -1 : 1};
        const uint64_t end = steps[a].offset + static_cast<uint64_t>(period * static_cast<double>(n));
        if (n > 0 && end > longest) longest = end;
    }
    // Invalid transitions 1 ms apart, well clear of each other and of the steps.
    const double invalid_rate = 1000;
    axis_motion invalid[proto::axes];
    for (int a = 0; a < proto::axes; ++a)
        invalid[a] = {m.invalid[a] > 0 ? invalid_rate : 0, static_cast<uint64_t>(rig_hz / invalid_rate * a / proto::axes),
                      static_cast<int>(m.invalid[a]), 0};
    return rig_merge(rig_motion(start, steps), rig_motion(start + longest + rig_hz / 1000, invalid));
}

std::string done_line(size_t n, const rig_truth& t) {
    char line[160];
    std::snprintf(line, sizeof line, "done %zu %ld %ld %ld %lu %lu %lu\n", n, static_cast<long>(t.count[0]),
                  static_cast<long>(t.count[1]), static_cast<long>(t.count[2]), static_cast<unsigned long>(t.invalid[0]),
                  static_cast<unsigned long>(t.invalid[1]), static_cast<unsigned long>(t.invalid[2]));
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (!parse_options(argc, argv, o)) return 2;

    // Gone with the test that started it, however that ends.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 0;
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    sa.sa_handler = on_go;
    ::sigaction(SIGUSR1, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    avr_rig rig;
    std::string error;
    if (!rig_start(rig, o.elf.c_str(), error)) {
        std::fprintf(stderr, "avr_on_pty: %s\n", error.c_str());
        return 1;
    }
    avr_irq_register_notify(avr_io_getirq(rig.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), on_uart_out, nullptr);
    pty p;
    if (!open_pty(p, error)) {
        std::fprintf(stderr, "avr_on_pty: %s\n", error.c_str());
        rig_stop(rig);
        return 1;
    }
    std::printf("%s\n", p.path.c_str());
    std::fflush(stdout);
    if (!o.path_file.empty() && !write_file(o.path_file, p.path + "\n")) {
        std::fprintf(stderr, "avr_on_pty: cannot write %s: %s\n", o.path_file.c_str(), std::strerror(errno));
        rig_stop(rig);
        return 1;
    }

    using clock = std::chrono::steady_clock;
    constexpr uint64_t slice = rig_hz / 1000;  // run in steps of 1 ms of the chip's time
    const clock::time_point t0 = clock::now();
    const uint64_t c0 = rig_cycle(rig);
    // The chip's cycle that the wall clock has reached.
    auto wall_cycle = [&]() {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - t0).count();
        return c0 + static_cast<uint64_t>(static_cast<double>(ns) * (rig_hz / 1e9));
    };

    size_t next_motion = 0;
    std::vector<rig_event> events;
    size_t next_event = 0;
    bool moving = false;
    int go_taken = 0;
    uint64_t start_at = c0 + static_cast<uint64_t>(o.delay_s * rig_hz);
    int status = 0;

    while (!stop_signal) {
        if (::getppid() != parent) break;
        const uint64_t now = rig_cycle(rig);
        if (!moving && next_motion < o.motions.size()) {
            bool go = false;
            if (o.wait) {
                if (go_signals > go_taken) {
                    ++go_taken;
                    go = true;
                }
            } else {
                go = now >= start_at;
            }
            if (go) {
                events = motion_events(o.motions[next_motion], now + slice);
                next_event = 0;
                moving = true;
            }
        }

        const uint64_t end = now + slice;
        std::vector<rig_event> due;
        while (next_event < events.size() && events[next_event].cycle < end) due.push_back(events[next_event++]);
        if (!rig_play(rig, due, end)) {
            std::fprintf(stderr, "avr_on_pty: the simulated chip stopped\n");
            status = 1;
            break;
        }
        // Only the newest of what the encoders did is needed; the lines go to the master.
        if (rig.truth.size() > 1024) rig.truth.erase(rig.truth.begin(), rig.truth.end() - 1);
        rig.received.clear();
        send_out(p);
        take_in(p, rig);

        if (moving && next_event == events.size()) {
            moving = false;
            ++next_motion;
            const std::string line = done_line(next_motion, rig.truth.back());
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
            if (!o.done_file.empty() && !write_file(o.done_file, line))
                std::fprintf(stderr, "avr_on_pty: cannot write %s: %s\n", o.done_file.c_str(), std::strerror(errno));
            start_at = rig_cycle(rig) + rig_hz / 10;
        }

        // Ahead of the wall clock: wait for it, or for bytes from the PC.
        const uint64_t wall = wall_cycle();
        const uint64_t ahead = rig_cycle(rig) > wall ? rig_cycle(rig) - wall : 0;
        if (ahead > 0) {
            const long ns = static_cast<long>(static_cast<double>(ahead) * (1e9 / rig_hz));
            const timespec wait = {ns / 1000000000L, ns % 1000000000L};
            pollfd pf = {p.master, POLLIN, 0};
            ::ppoll(&pf, 1, &wait, nullptr);
        }
    }

    ::close(p.slave);
    ::close(p.master);
    rig_stop(rig);
    return status;
}
