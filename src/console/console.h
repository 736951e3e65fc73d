// The text console: the emulated colour text screen and keyboard the program writes and reads.
// 80x25 or 40x25 cells of a code page 437 byte with foreground and background colour.
// Nothing here knows a terminal: the terminal renderer reads the screen model and feeds the
// keyboard.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

// Key codes as get_key returns them. A function or cursor key arrives as 0, then its code.
constexpr int key_esc = 27;
constexpr int key_enter = 13;
constexpr int key_backspace = 8;
constexpr int key_ctrl_d = 4;
constexpr int key_f1 = 59;
constexpr int key_f2 = 60;
constexpr int key_f3 = 61;
constexpr int key_f4 = 62;
constexpr int key_f6 = 64;
constexpr int key_f7 = 65;
constexpr int key_f8 = 66;
constexpr int key_f9 = 67;
constexpr int key_up = 72;
constexpr int key_down = 80;
constexpr int key_pgup = 73;
constexpr int key_pgdn = 81;

// The sixteen colours of the PC's text screen, by their numbers in its colour tables.
constexpr int black = 0;
constexpr int blue = 1;
constexpr int green = 2;
constexpr int cyan = 3;
constexpr int red = 4;
constexpr int magenta = 5;
constexpr int brown = 6;
constexpr int light_gray = 7;
constexpr int dark_gray = 8;
constexpr int light_blue = 9;
constexpr int light_green = 10;
constexpr int light_cyan = 11;
constexpr int light_red = 12;
constexpr int light_magenta = 13;
constexpr int yellow = 14;
constexpr int white = 15;

constexpr int rows = 25;
constexpr int max_columns = 80;

constexpr std::uint16_t cursor_hidden = 0x2000;
constexpr std::uint16_t cursor_underline = 0x0707;

// --- the operations the screens use (rows and columns 1-based, inside the text window) ---
void set_text_mode(int columns);  // 80 or 40: clears to grey on black, whole-screen window
void restore_mode();              // the display as it was before the program started
void set_cursor_shape(std::uint16_t shape);
void set_text_color(int color);
void set_bk_color(int color);
void clear_screen(int area);  // 0 whole screen, 2 the text window, in the background colour
void set_text_window(int top, int left, int bottom, int right);
struct position {
    int row;
    int col;
};
position set_text_position(int row, int col);  // clamped to the window; returns the old one
position text_position();
void out_text(std::string_view text);     // in the current colours
void stream_text(std::string_view text);  // characters only: cells keep their colours
void stream_text(const char* text);
void stream_int(long long value);       // decimal
void stream_real(long double value);    // general form, six significant digits
int get_key();
int get_key_echo();
// Called once per port sample by the polling reader: inline, two loads and a compare.
namespace detail {
inline std::atomic<unsigned> key_head{0};  // next to read
inline std::atomic<unsigned> key_tail{0};  // next to write
}  // namespace detail
inline bool key_ready() {
    return detail::key_head.load(std::memory_order_relaxed) != detail::key_tail.load(std::memory_order_acquire);
}

// --- the screen model, read by the terminal renderer and by tests ---
struct cell {
    std::uint8_t ch;
    std::uint8_t fg;
    std::uint8_t bg;
};
int columns();  // 80 or 40
cell cell_at(int row, int col);  // screen position, 1-based
// Text of `len` cells from a screen position (code page 437 bytes as chars).
std::string text_at(int row, int col, int len);
std::string row_text(int row);  // the whole row
std::uint16_t cursor_shape();
position cursor_screen_position();  // where the output position is, in screen coordinates
int text_color();
int bk_color();
struct window {
    int top, left, bottom, right;
};
window text_window();
// Raised by every write to the screen model; the renderer clears it when it has a snapshot.
bool screen_dirty_and_clear();
// Counts the writes that raised it: a writer tells the renderer of a change by it.
unsigned screen_changes();
// The display mode the console started in was restored (at exit).
bool mode_restored();
// Bell characters written since the last call (the renderer beeps for them).
int take_bells();

// --- the keyboard ---
// Appends a key code to the queue (the terminal's reader thread or a test script).
void push_key(int code);
// Called by get_key when the queue is empty: it must make a key available (wait for the
// terminal, say) or throw. The default throws std::runtime_error.
using key_waiter = void (*)();
void clear_keys();
// The queue as the terminal would need it to wait: wakes a waiter after push_key.
void wait_for_key_pushed();
// Raised while the program waits in get_key (the renderer then draws soon).
bool waiting_for_key();

// --- the plain console: messages before the screen starts and after it ends ---
class plain_console {
public:
    virtual ~plain_console() = default;
    virtual void write(std::string_view text) = 0;
    virtual void wait_key() = 0;
    // A key, for an answer: the character typed, or -1 when none can be told.
    virtual int read_key() {
        wait_key();
        return -1;
    }
};
void plain_write(std::string_view text);
void plain_wait_key();
int plain_read_key();

// --- the display device (the terminal) behind the screen model ---
// start() when the program first sets a text mode, stop() on restore_mode(); stop() returns
// only once the terminal is back as it was, so plain-console text that follows is readable.
class display_device {
public:
    virtual ~display_device() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Called by loops that turn without waiting for a key (the readout loop) each time no key
// was waiting. may_sleep: nothing is being sampled, so waiting briefly costs no count.
using idle_hook = void (*)(bool may_sleep);
void idle(bool may_sleep);

// --- the backend: what stands behind the screen model, plugged in with one call ---
// A null member means the default: no display, a key waiter that throws, an idle hook that
// returns at once, the plain console on standard input and output.
struct backend {
    display_device* display = nullptr;
    key_waiter wait_key = nullptr;
    idle_hook idle = nullptr;
    plain_console* plain = nullptr;
};
void set_backend(const backend& b);
// Tests replace one part of the backend with a script of their own.
void set_key_waiter(key_waiter w);
void set_idle_hook(idle_hook h);
void set_plain_console(plain_console* p);

// Screen model and keyboard back to the state at program start (tests).
void reset();

}  // namespace console
