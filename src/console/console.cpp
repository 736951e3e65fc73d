#include "console/console.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace console {
namespace {

// Each cell packed as ch | fg << 8 | bg << 16 so the renderer can read it while the
// program writes, as a video card reads video memory. Written with release and read with
// acquire, as is the dirty flag: a value written before the flag is raised is seen with it.
std::atomic<std::uint32_t> cells[rows][max_columns];
std::atomic<int> screen_columns{80};
std::atomic<bool> dirty{true};
std::atomic<unsigned> changes{0};  // raised with the dirty flag, never cleared

void mark_dirty() {
    dirty.store(true, std::memory_order_release);
    changes.fetch_add(1, std::memory_order_relaxed);
}
std::atomic<bool> restored{false};
std::atomic<std::uint16_t> shape{cursor_hidden};
std::atomic<int> cursor_row{1};  // screen coordinates, for the renderer
std::atomic<int> cursor_col{1};

int fg = 7;
int bg = 0;
window win{1, 1, rows, 80};
// The column may stand at win_width() + 1 after a full row; put wraps before it stores the next
// character.
int pos_row = 1;  // window-relative
int pos_col = 1;

// The masks keep a colour from spilling into the next field. Example: 'A' (65) in white (15) on
// blue (1) gives 0x10F41.
constexpr std::uint32_t pack(std::uint8_t ch, int f, int b) {
    return std::uint32_t(ch) | (std::uint32_t(f & 15) << 8) | (std::uint32_t(b & 15) << 16);
}

// Both origins are 1-based, hence the -1: window top 5 with row 3 is screen row 7. After a full
// row the column is one past the window's right edge, so a reader has to clamp it.
void publish_cursor() {
    cursor_row.store(win.top + pos_row - 1, std::memory_order_release);
    cursor_col.store(win.left + pos_col - 1, std::memory_order_release);
}

int win_height() { return win.bottom - win.top + 1; }
int win_width() { return win.right - win.left + 1; }

void fill(const window& w, std::uint32_t value) {
    for (int r = w.top; r <= w.bottom; ++r)
        for (int c = w.left; c <= w.right; ++c)
            cells[r - 1][c - 1].store(value, std::memory_order_release);
    mark_dirty();
}

// Moves the window's contents up one row; the new bottom row is blank in the current colours.
void scroll_window() {
    // Goes from the top down, so each row is read before it is overwritten. In a window one row
    // high the loop does nothing and only the blanking below remains.
    for (int r = win.top; r < win.bottom; ++r)
        for (int c = win.left; c <= win.right; ++c)
            cells[r - 1][c - 1].store(cells[r][c - 1].load(std::memory_order_relaxed),
                                      std::memory_order_release);
    fill(window{win.bottom, win.left, win.bottom, win.right}, pack(' ', fg, bg));
}

void next_line() {
    pos_col = 1;
    if (pos_row < win_height()) {
        ++pos_row;
    } else {
        scroll_window();
    }
}

std::atomic<int> bells{0};

void put(std::string_view text, bool keep_colors) {
    for (char raw : text) {
        const auto ch = static_cast<std::uint8_t>(raw);
        if (ch == '\n') {
            next_line();
            continue;
        }
        if (ch == '\r') {
            pos_col = 1;
            continue;
        }
        if (ch == 7) {
            bells.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (pos_col > win_width()) next_line();
        auto& c = cells[win.top + pos_row - 2][win.left + pos_col - 2];
        if (keep_colors) {
            const std::uint32_t old = c.load(std::memory_order_relaxed);
            c.store((old & 0xFFFF00u) | ch, std::memory_order_release);
        } else {
            c.store(pack(ch, fg, bg), std::memory_order_release);
        }
        ++pos_col;
    }
    // A write that ended exactly at the right edge leaves the position there; the next
    // character wraps first.
    mark_dirty();
    publish_cursor();
}

// The keyboard: one producer (the terminal's reader, or a test), one consumer (main).
constexpr int queue_size = 1024;
int queue[queue_size];
// Both counters run on without being reduced; only the slot index is taken modulo 1024, so count
// 1030 uses slot 6. tail - head is the number of keys held, even after the unsigned counters wrap.
std::atomic<unsigned>& head = detail::key_head;
std::atomic<unsigned>& tail = detail::key_tail;
std::mutex key_mutex;
std::condition_variable key_pushed;
std::atomic<bool> waiting{false};

// Without a backend, get_key on an empty queue ends in this exception instead of looping for ever.
void throwing_waiter() { throw std::runtime_error("get_key: no key available"); }
key_waiter waiter = throwing_waiter;

class stdio_console final : public plain_console {
public:
    void write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    void wait_key() override { (void)std::getchar(); }
    int read_key() override { return std::getchar(); }
};
stdio_console stdio_plain;
plain_console* plain = &stdio_plain;

display_device* device = nullptr;
bool device_started = false;
void no_idle(bool) {}
idle_hook idler = no_idle;

}  // namespace

// The pointers are kept, not owned, so the objects must outlive their use here. A display already
// running is forgotten without stop(), so call restore_mode first.
void set_backend(const backend& b) {
    device = b.display;
    device_started = false;
    set_key_waiter(b.wait_key);
    set_idle_hook(b.idle);
    set_plain_console(b.plain);
}

void set_idle_hook(idle_hook h) { idler = h ? h : no_idle; }
void idle(bool may_sleep) { idler(may_sleep); }

// Any value but 40 selects 80 columns. The display is started only once until restore_mode stops
// it.
void set_text_mode(int cols) {
    if (device && !device_started) {
        device->start();
        device_started = true;
    }
    const int c = cols == 40 ? 40 : 80;
    screen_columns.store(c, std::memory_order_release);
    fg = 7;
    bg = 0;
    win = window{1, 1, rows, c};
    // Clears all 80 columns even in 40-column mode, so no old text is left beyond the visible
    // part.
    fill(window{1, 1, rows, max_columns}, pack(' ', 7, 0));
    pos_row = pos_col = 1;
    restored.store(false, std::memory_order_release);
    publish_cursor();
}

void restore_mode() {
    restored.store(true, std::memory_order_release);
    mark_dirty();
    if (device && device_started) {
        device->stop();
        device_started = false;
    }
}

void set_cursor_shape(std::uint16_t s) {
    shape.store(s, std::memory_order_release);
    mark_dirty();
}

void set_text_color(int color) { fg = color & 15; }
void set_bk_color(int color) { bg = color & 15; }

// Any area but 2 clears the whole visible screen. The text window stays as set, and the position
// goes to its top left corner.
void clear_screen(int area) {
    const int c = screen_columns.load(std::memory_order_acquire);
    if (area == 2) {
        fill(win, pack(' ', fg, bg));
    } else {
        fill(window{1, 1, rows, c}, pack(' ', fg, bg));
    }
    pos_row = pos_col = 1;
    publish_cursor();
}

void set_text_window(int top, int left, int bottom, int right) {
    const int c = screen_columns.load(std::memory_order_acquire);
    // Each near edge is clamped first because it is the lower limit for the far one, so the window
    // has at least one cell: top 30, bottom 5 becomes 25, 25.
    top = std::clamp(top, 1, rows);
    bottom = std::clamp(bottom, top, rows);
    left = std::clamp(left, 1, c);
    right = std::clamp(right, left, c);
    win = window{top, left, bottom, right};
    pos_row = pos_col = 1;
    publish_cursor();
}

position set_text_position(int row, int col) {
    const position old{pos_row, pos_col};
    pos_row = std::clamp(row, 1, win_height());
    pos_col = std::clamp(col, 1, win_width());
    publish_cursor();
    return old;
}

position text_position() { return position{pos_row, pos_col}; }

void out_text(std::string_view text) { put(text, false); }
void stream_text(std::string_view text) { put(text, true); }
void stream_text(const char* text) { put(text ? std::string_view(text) : std::string_view(), true); }

void stream_int(long long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", value);
    put(buf, true);
}

void stream_real(long double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6Lg", value);
    put(buf, true);
}

int get_key() {
    for (;;) {
        const unsigned h = head.load(std::memory_order_relaxed);
        if (h != tail.load(std::memory_order_acquire)) {
            const int k = queue[h % queue_size];
            head.store(h + 1, std::memory_order_release);
            return k;
        }
        waiting.store(true, std::memory_order_relaxed);
        mark_dirty();
        try {
            waiter();
        } catch (...) {
            waiting.store(false, std::memory_order_relaxed);
            throw;
        }
        waiting.store(false, std::memory_order_relaxed);
    }
}

int get_key_echo() {
    const int k = get_key();
    if (k >= 32 && k < 256) {
        const char c = static_cast<char>(k);
        out_text(std::string_view(&c, 1));
    }
    return k;
}


void push_key(int code) {
    const unsigned t = tail.load(std::memory_order_relaxed);
    if (t - head.load(std::memory_order_acquire) >= queue_size) return;  // full: key lost
    queue[t % queue_size] = code;
    tail.store(t + 1, std::memory_order_release);
    // Taking the mutex after the store keeps the notification from falling between a waiter's
    // check of the queue and its sleep.
    std::lock_guard<std::mutex> lock(key_mutex);
    key_pushed.notify_all();
}

void set_key_waiter(key_waiter w) { waiter = w ? w : throwing_waiter; }

// Moves head, so it belongs to the consuming thread.
void clear_keys() { head.store(tail.load(std::memory_order_acquire), std::memory_order_release); }

// Gives up after 100 ms, so callers must check key_ready again.
void wait_for_key_pushed() {
    std::unique_lock<std::mutex> lock(key_mutex);
    key_pushed.wait_for(lock, std::chrono::milliseconds(100), [] { return key_ready(); });
}

bool waiting_for_key() { return waiting.load(std::memory_order_relaxed); }

int columns() { return screen_columns.load(std::memory_order_acquire); }

// Positions outside the 25 x 80 array read as a grey blank, which lets text_at run past the right
// edge.
cell cell_at(int row, int col) {
    if (row < 1 || row > rows || col < 1 || col > max_columns) return cell{' ', 7, 0};
    const std::uint32_t v = cells[row - 1][col - 1].load(std::memory_order_acquire);
    return cell{std::uint8_t(v & 0xFF), std::uint8_t((v >> 8) & 15), std::uint8_t((v >> 16) & 15)};
}

std::string text_at(int row, int col, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s.push_back(static_cast<char>(cell_at(row, col + i).ch));
    return s;
}

std::string row_text(int row) { return text_at(row, 1, columns()); }

std::uint16_t cursor_shape() { return shape.load(std::memory_order_acquire); }

position cursor_screen_position() {
    return position{cursor_row.load(std::memory_order_acquire), cursor_col.load(std::memory_order_acquire)};
}

int text_color() { return fg; }
int bk_color() { return bg; }
window text_window() { return win; }

bool screen_dirty_and_clear() { return dirty.exchange(false, std::memory_order_acq_rel); }
unsigned screen_changes() { return changes.load(std::memory_order_relaxed); }
bool mode_restored() { return restored.load(std::memory_order_acquire); }
int take_bells() { return bells.exchange(0, std::memory_order_relaxed); }

void set_plain_console(plain_console* p) { plain = p ? p : &stdio_plain; }
void plain_write(std::string_view text) { plain->write(text); }
void plain_wait_key() { plain->wait_key(); }
int plain_read_key() { return plain->read_key(); }

void reset() {
    set_text_mode(80);
    shape.store(cursor_hidden, std::memory_order_release);
    restored.store(false, std::memory_order_release);
    bells.store(0, std::memory_order_relaxed);
    clear_keys();
    waiter = throwing_waiter;
    idler = no_idle;
    device = nullptr;
    device_started = false;
    plain = &stdio_plain;
}

}  // namespace console
