// The one seam between the readout and the web server: what the readout shows, written by
// the display pass and read by the server's threads, and the few readout keys the server
// may hand back to the readout loop. Neither side touches the other's records; everything
// passes here under one mutex, held only to copy.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace snapshot {

struct axis_view {
    std::string value;        // the value text as the readout shows it
    std::string unit;         // "mm", "in", "deg" or empty (the axis's own units)
    std::string errors;       // the error marker as shown ("E12"), empty when not shown
    std::string marks;        // the letters beside it: C, R, B as shown
    std::string revolutions;  // a rotary axis's turns as shown, empty when not shown
    bool diameter = false;    // the value is a diameter
};

struct view {
    std::uint64_t sequence = 0;  // raised by every change
    bool readout_open = false;   // the readout is on the PC's screen and counting is shown
    std::string mode;            // "Master Mode", "Mode A", ...
    axis_view axis[3];
    std::string link_mark;     // "COUNTER NOT LIVE..." as shown, empty while live or none
    std::string restart_mark;  // "COUNTER RESTARTED..." as shown
    std::string tool;          // the active tool, empty when none
    std::string hole;          // the hole a pattern is at ("3 of 8"), empty when none
    std::string note;          // the readout's one line of news, empty when none
};

bool operator==(const axis_view& a, const axis_view& b);
// Equal in everything but the sequence number.
bool same_content(const view& a, const view& b);

// The display pass: the view as now shown. Raises the sequence and wakes the waiters only
// when something differs. Cheap when nothing changed: one lock and a compare.
void publish(const view& v);
// The readout left the screen (Esc, a setup screen, help): the numbers stop being live.
void readout_closed();
// A reader's copy of the view.
view current();
// Waits until the sequence differs from `seen`, the timeout passes or wake_waiters() is
// called; returns the view then.
view wait_change(std::uint64_t seen, std::chrono::milliseconds timeout);
// Ends every wait at once (the server stopping).
void wake_waiters();

// Whether anyone reads the view: the display pass publishes only then.
void set_enabled(bool on);
bool enabled();

// --- remote keys: the readout loop's own codes, only these ---
// Zero X/Y/Z (F1..F3: 59..61), half X/Y/Z (F4..F6: 62..64), mode 'm', next hole 'n',
// previous hole 'p'.
bool is_remote_key(int key);
enum class push_result { taken, not_a_remote_key, readout_not_open, full };
constexpr int remote_queue_size = 16;
// Any thread: queues the key for the readout loop and wakes its rest.
push_result push_remote_key(int key);
// The readout loop: the next key, or -1. Taken only while the readout is open.
int take_remote_key();
// The readout loop at its start: the readout is open; keys queued before are dropped.
void readout_opened();

// --- the line the main menu shows while the server runs ---
void set_menu_line(const std::string& line);
std::string menu_line();

// Everything back to the start of a run (tests).
void reset();

}  // namespace snapshot
