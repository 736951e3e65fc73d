// The AVR image in simavr with three encoders on its six lines and its UART read back:
// the test harness and the edge-rate benchmark share it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "../common/protocol.h"

struct avr_t;
struct avr_irq_t;

// One encoder line change: at `cycle`, axis `axis` steps by `step` (+1, -1) or jumps by
// two states at once (step 0: both lines change, an invalid transition).
struct rig_event {
    uint64_t cycle;
    int axis;
    int step;
};

// What the encoders have done up to a moment: the counts and invalid totals the firmware
// must report, worked out from the motion alone.
struct rig_truth {
    uint64_t cycle;
    int32_t count[proto::axes];
    uint32_t invalid[proto::axes];
};

struct rig_line {
    uint64_t first_byte_cycle;  // when the line's first byte left the UART
    uint64_t end_cycle;         // when its '\n' did
    std::string text;           // without "\r\n"
};

struct avr_rig {
    avr_t* avr = nullptr;
    avr_irq_t* line_irq[6] = {};
    avr_irq_t* uart_in = nullptr;
    uint8_t lines = 0x3F;   // what the encoders drive; idle high (the pull-ups)
    int position[proto::axes] = {};  // each axis's place in the Gray cycle
    std::vector<rig_truth> truth;    // after each change, in time order
    std::string partial;             // a line still arriving
    uint64_t partial_cycle = 0;
    std::vector<rig_line> received;
};

constexpr uint32_t rig_hz = 16000000;

// Loads the ELF into a fresh ATmega328P at 16 MHz; false (and a message) when it cannot.
bool rig_start(avr_rig& rig, const char* elf_path, std::string& error);
void rig_stop(avr_rig& rig);
// A reset of the chip (its EEPROM kept): the firmware boots again.
void rig_reset(avr_rig& rig);
uint64_t rig_cycle(const avr_rig& rig);
// Runs the chip until `cycle`; false when it stopped or crashed.
bool rig_run_until(avr_rig& rig, uint64_t cycle);
// Applies the events in order, running the chip up to each; then runs on to `end_cycle`.
bool rig_play(avr_rig& rig, const std::vector<rig_event>& events, uint64_t end_cycle);
void rig_send_byte(avr_rig& rig, uint8_t byte);

// Events for each axis at its own rate (edges a second, 0 for none), starting `offset`
// cycles apart so the axes' edges are staggered, `edges` each, in direction `dir`. With a
// phase error p (0.4 for 40%) the two lines are not a quarter period apart: an axis's gaps
// alternate between 1 - p and 1 + p times the mean, at the same mean rate.
struct axis_motion {
    double rate;
    uint64_t offset;
    int edges;
    int dir;
    double phase_error = 0;
};
std::vector<rig_event> rig_motion(uint64_t start_cycle, const axis_motion (&axes)[proto::axes]);

// A mix of axes as the sweeps move them: the first `axes` axes (X, then Y, then Z) at one
// rate, Y backwards, either in phase (their edges at the same moments) or staggered (a third
// of a gap apart), with a phase error.
struct rig_mix {
    const char* name;
    int axes;
    bool staggered;
    double phase_error;
};
std::vector<rig_event> rig_mix_motion(const rig_mix& mix, double rate, uint64_t start_cycle, uint64_t length);
// Merges two event lists into one in time order.
std::vector<rig_event> rig_merge(const std::vector<rig_event>& a, const std::vector<rig_event>& b);

// A received frame taken apart; false when the line is no frame or its checksum is wrong.
bool rig_parse_frame(const std::string& line, proto::frame& f);
// Whether a frame's count and invalid total of one axis are that axis's at some moment of the
// motion in the 2 ms before the frame went out (at `sent_cycle`).
bool rig_axis_at_a_moment(const avr_rig& rig, const proto::frame& f, int axis, uint64_t sent_cycle);

// The axes whose steps a frame says may be lost (bit 0 X, 1 Y, 2 Z).
uint8_t rig_lost_axes(const proto::frame& f);

// The received frames in order (banners, empty lines and bad lines left out, the bad ones
// counted in `bad`).
// With `sent`, when each one's first byte left the UART.
std::vector<proto::frame> rig_frames(const avr_rig& rig, int* bad = nullptr, std::vector<uint64_t>* sent = nullptr);
