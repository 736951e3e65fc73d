// A counter adapter played on a pseudo-terminal for the whole-program tests, with faults on
// command. The PC opens it by the name given (a symbolic link to the present /dev/pts/N, as
// /dev/serial/by-id gives one). Frames go out at the protocol's rates; "?" gets the banner.
//
//   fake_adapter LINK [BOOT]      then one command a line on standard input:
//   count X Y Z      the absolute counts        move DX DY DZ   the counts moved
//   invalid X Y Z    the invalid totals         caps E|-        what the banner says
//   rate N           the banner's edges a second per axis
//   unplug | plug    the device goes away; comes back under the same name, same boot id
//   reboot BOOT      a new boot id, counts and totals back to 0, a line end and a banner
//   reset BOOT       the same, as a reset in the middle of a frame: half a frame, then the
//                    banner with no line end before it (so the banner is lost)
//   lose N           the next N banners are not sent (lost on the line)
//   damage           the next banner goes out under a wrong CRC
//   seq N            the next frame's sequence number (hex)
//   flags HEX        the next frame's flags
//   badcrc X Y Z     one frame of these counts under a wrong CRC
//   once X Y Z       one frame of these counts under a good CRC (a damage the CRC missed)
//   cut | noise      half a frame; a line of noise
//   megabyte         a megabyte with no line end, then one
//   silence MS       no frames for MS milliseconds
//   mute | unmute    no banner, no frames (not an adapter); and back
//   quit
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "common/protocol.h"
#include "support/pty_adapter.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::mutex m;
pty_adapter* dev = nullptr;
std::int32_t counts[3] = {};
std::uint32_t totals[3] = {};
std::uint32_t boot = 0x0000B007;
std::uint32_t rate = 150000;
bool caps_e = true;
int banners_lost = 0;
bool banner_damaged = false;
std::uint16_t seq = 0;
std::uint8_t next_flags = 0;
bool muted = false;
clock_type::time_point silent_until{};
std::atomic<bool> quit{false};

std::string frame_text(const std::int32_t c[3], std::uint8_t flags = 0) {
    proto::frame f{};
    f.boot = boot;
    f.seq = seq++;
    f.flags = flags;
    for (int a = 0; a < 3; ++a) {
        f.count[a] = c[a];
        f.invalid[a] = totals[a];
    }
    char line[proto::frame_length + 1];
    return std::string(line, static_cast<std::size_t>(proto::format_frame(f, line)));
}

std::string banner_text() {
    char line[proto::max_line + 1];
    std::string b(line, static_cast<std::size_t>(proto::format_banner("fake", boot, caps_e, rate, line)));
    if (banner_damaged) {
        b[b.size() - 3] = b[b.size() - 3] == '0' ? '1' : '0';
        banner_damaged = false;
    }
    return b;
}

void send_banner(const std::string& before = "") {
    if (muted) return;
    if (banners_lost > 0) {
        --banners_lost;
        if (!before.empty()) dev->send(before);
        return;
    }
    dev->send(before + banner_text());
}

// A new boot: counts and totals from 0, the sequence from 0.
void restart(std::istringstream& in) {
    std::string b;
    in >> b;
    boot = static_cast<std::uint32_t>(std::strtoul(b.c_str(), nullptr, 16));
    std::fill(counts, counts + 3, 0);
    std::fill(totals, totals + 3, 0u);
    seq = 0;
}

// Frames at the fast rate while anything moved since the last, a heartbeat otherwise.
void sender() {
    std::int32_t last[3] = {};
    auto last_frame = clock_type::now();
    while (!quit.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(proto::fast_period_us));
        std::lock_guard<std::mutex> lock(m);
        if (!dev->plugged()) continue;
        if (dev->take_received().find('?') != std::string::npos && !muted) {
            // The banner and at once a frame, as the board's next one: a test that saw this
            // line knows the frames after the banner start from the counts as they were.
            send_banner();
            dev->send(frame_text(counts));
            std::fprintf(stderr, "answered %08X\n", boot);
            std::fflush(stderr);
        }
        const auto now = clock_type::now();
        if (muted || now < silent_until) continue;
        const bool moved = !std::equal(counts, counts + 3, last);
        if (moved || now - last_frame >= std::chrono::microseconds(proto::idle_period_us)) {
            dev->send(frame_text(counts, next_flags));
            next_flags = 0;
            std::copy(counts, counts + 3, last);
            last_frame = now;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fake_adapter LINK [BOOT]\n");
        return 2;
    }
    if (argc > 2) boot = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 16));
    pty_adapter device(argv[1]);
    dev = &device;
    {
        std::lock_guard<std::mutex> lock(m);
        send_banner();  // as at power-up
    }
    std::thread t(sender);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::lock_guard<std::mutex> lock(m);
        if (cmd == "count" || cmd == "move") {
            for (auto& c : counts) {
                long long v = 0;
                in >> v;
                c = cmd == "count" ? static_cast<std::int32_t>(v)
                                   : static_cast<std::int32_t>(static_cast<std::uint32_t>(c) + static_cast<std::uint32_t>(v));
            }
        } else if (cmd == "invalid") {
            for (auto& e : totals) in >> e;
        } else if (cmd == "caps") {
            std::string c;
            in >> c;
            caps_e = c == "E";
        } else if (cmd == "unplug") {
            device.unplug();
        } else if (cmd == "plug") {
            device.plug();
        } else if (cmd == "rate") {
            in >> rate;
        } else if (cmd == "reboot") {
            restart(in);
            send_banner("\r\n");
        } else if (cmd == "reset") {
            const std::string cut = frame_text(counts).substr(0, 40);
            restart(in);
            send_banner(cut);
        } else if (cmd == "lose") {
            in >> banners_lost;
        } else if (cmd == "damage") {
            banner_damaged = true;
        } else if (cmd == "seq") {
            std::string v;
            in >> v;
            seq = static_cast<std::uint16_t>(std::strtoul(v.c_str(), nullptr, 16));
        } else if (cmd == "flags") {
            std::string v;
            in >> v;
            next_flags = static_cast<std::uint8_t>(std::strtoul(v.c_str(), nullptr, 16));
        } else if (cmd == "once") {
            std::int32_t c[3] = {};
            for (auto& v : c) {
                long long x = 0;
                in >> x;
                v = static_cast<std::int32_t>(x);
            }
            device.send(frame_text(c));
        } else if (cmd == "badcrc") {
            std::int32_t c[3] = {};
            for (auto& v : c) in >> v;
            std::string f = frame_text(c);
            f[f.size() - 3] = f[f.size() - 3] == '0' ? '1' : '0';
            device.send(f);
        } else if (cmd == "cut") {
            device.send(frame_text(counts).substr(0, 33) + "\r\n");
        } else if (cmd == "noise") {
            device.send("\x15\xAA\x03 #DROC garbage ** \xFF\r\n");
        } else if (cmd == "megabyte") {
            device.send(std::string(1 << 20, 'C') + "\r\n");
        } else if (cmd == "silence") {
            int ms = 0;
            in >> ms;
            silent_until = clock_type::now() + std::chrono::milliseconds(ms);
        } else if (cmd == "mute") {
            muted = true;
        } else if (cmd == "unmute") {
            muted = false;
        } else if (cmd == "quit") {
            break;
        } else if (!cmd.empty()) {
            std::fprintf(stderr, "fake_adapter: unknown command '%s'\n", cmd.c_str());
        }
    }
    quit.store(true);
    t.join();
    return 0;
}
