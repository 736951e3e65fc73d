// One thread, the renderer, alone calls curses: it reads the terminal's keys into the
// keyboard queue and, about 60 times a second or at once when told, draws what changed in the
// screen model. The program itself never waits on the terminal.
#include "terminal/renderer.h"

#include <errno.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "console/console.h"
#include "platform/platform.h"
#include "terminal/advice.h"
#include "terminal/colors.h"
#include "terminal/glyphs.h"
#include "terminal/keys.h"
#include "terminal/plain.h"
#include "terminal/signals.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace terminal {
namespace {

using clock = std::chrono::steady_clock;
// Just under 60 frames a second, so a terminal at 60 Hz is never asked for more.
constexpr auto frame_time = std::chrono::microseconds(16800);
constexpr auto grow_wait = std::chrono::milliseconds(300);
constexpr int esc_delay_ms = 25;
constexpr wint_t ctrl_l = 12;

std::atomic<bool> curses_active{false};
std::atomic<refusal> refused{refusal::unknown_type};
std::thread renderer;

// --- requests from the main thread to the renderer ---
enum class request { none, start, stop, quit };
std::mutex mailbox_mutex;
std::condition_variable mailbox_answered;
request pending = request::none;
unsigned posted = 0;
unsigned answered = 0;
bool request_ok = false;
std::atomic<bool> request_waiting{false};

// Whether the renderer wants to hear of a change: raised as each drawing takes its snapshot,
// taken by the first change after it. The main thread tells it once a drawing, not once a
// pass: a write to the pipe a pass would wake this thread tens of thousands of times a
// second and hold the polling loop off its reads.
std::atomic<bool> change_wanted{true};

// Raised before the snapshot's reads, so that a change either finds it raised or is in the
// snapshot. Were a wake ever missed, the change would still be drawn at the next frame.
bool snapshot_taken_dirty() {
    change_wanted.store(true, std::memory_order_seq_cst);
    return console::screen_dirty_and_clear();
}

bool post(request r) {
    std::unique_lock<std::mutex> lock(mailbox_mutex);
    pending = r;
    const unsigned ticket = ++posted;
    request_waiting.store(true);
    wake(wake_mailbox);
    mailbox_answered.wait(lock, [&] { return answered == ticket; });
    return request_ok;
}

}  // namespace

wakes take_wakes() {
    wakes w;
    unsigned char bytes[64];
    const ssize_t got = ::read(wake_fd(), bytes, sizeof bytes);
    for (ssize_t i = 0; i < got; ++i) {
        const int b = bytes[i];
        if (b == wake_draw) w.draw = true;
        else if (b == wake_change) w.change = true;
        else if (b == SIGTSTP) w.stop = true;
        else if (b == SIGCONT) w.cont = true;
        else if (b != wake_mailbox) w.signal = b;
    }
    return w;
}

namespace {

// Wakes the idle hook when the renderer has pushed keys.

// A terminfo string as the terminal takes it, without delay padding; empty if absent.
std::string capability(const char* name) {
    const char* cap = ::tigetstr(name);
    if (!cap || cap == reinterpret_cast<char*>(-1)) return {};
    std::string s;
    for (const char* p = cap; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            while (*p && *p != '>') ++p;
            if (!*p) break;
            continue;
        }
        s.push_back(*p);
    }
    return s;
}

// What stop() would send, for the crash handler, which cannot call curses. It opens with
// CAN, which cancels an escape sequence the renderer may have been half-way through.
void arm_crash_restore() {
    std::string restore(1, '\x18');
    for (const char* name : {"sgr0", "cnorm", "rmkx"}) restore += capability(name);
    if (const char* style = ::tigetstr("Ss"); style && style != reinterpret_cast<char*>(-1))
        if (const char* plain = ::tiparm(style, 0)) restore += plain;
    restore += capability("rmcup");
    set_crash_restore(restore.data(), restore.size());
}

// Only terminals known to take the xterm window-size request are asked to grow.
bool may_ask_to_grow(const char* term) {
    if (!term) return false;
    for (const char* family : {"xterm", "vte", "gnome", "konsole", "rxvt"})
        if (std::strncmp(term, family, std::strlen(family)) == 0) return true;
    return false;
}

// --- the renderer's own state (its thread only) ---
class video {
public:
    void run();

private:
    bool start();
    void stop();
    void resume();
    void activate();
    void take_modes();
    [[noreturn]] void die(int sig);
    void suspend();
    void continued();
    bool handle_requests();  // false once told to quit
    void read_keys(short revents);
    bool draw(bool forced);  // true when it wrote to the terminal
    void draw_too_small(int width, int height);
    void redraw_all();
    void draw_cell(int row, int col, console::cell c);
    void set_cursor_style(bool underline);

    SCREEN* screen_ = nullptr;
    bool active_ = false;
    glyph_set glyphs_ = glyph_set::ascii;
    color_depth depth_ = color_depth::none;
    bool full_ = true;  // draw everything at the next frame
    bool too_small_ = false;
    int small_w_ = -1, small_h_ = -1;
    bool asked_to_grow_ = false;
    clock::time_point grow_deadline_{};
    int drawn_columns_ = 0;
    int top_ = 0, left_ = 0;  // where the screen starts: centred in a larger terminal
    std::uint32_t shadow_[console::rows][console::max_columns]{};
    int cursor_visible_ = -1;
    int empty_reads_ = 0;
    clock::time_point next_frame_{};
    clock::time_point last_output_{};  // the last drawing that wrote to the terminal
    bool change_pending_ = false;
};

std::uint32_t packed(console::cell c) { return c.ch | std::uint32_t(c.fg) << 8 | std::uint32_t(c.bg) << 16; }

bool video::start() {
    if (screen_) {
        resume();
        return true;
    }
    screen_ = ::newterm(nullptr, stdout, stdin);
    if (!screen_) {
        refused.store(refusal::unknown_type);  // no terminfo entry for TERM
        return false;
    }
    ::set_term(screen_);
    // A terminal that cannot place the cursor (TERM=dumb, a printing terminal) would show a
    // blank screen that still takes keys.
    if (capability("cup").empty() || ::tigetflag("hc") > 0) {
        ::endwin();
        ::delscreen(screen_);
        screen_ = nullptr;
        restore_modes();
        refused.store(refusal::cannot_place_cursor);
        return false;
    }
    ::cbreak();  // not raw: Ctrl+C still interrupts
    ::noecho();
    ::nonl();
    ::intrflush(stdscr, FALSE);
    ::keypad(stdscr, TRUE);
    ::nodelay(stdscr, TRUE);
    ::set_escdelay(esc_delay_ms);
    take_modes();
    const char* codeset = ::nl_langinfo(CODESET);
    glyphs_ = glyphs_for(codeset && std::strcmp(codeset, "UTF-8") == 0, std::getenv("TERM"));
    if (::has_colors()) ::start_color();
    depth_ = depth_for(::has_colors(), COLORS, COLOR_PAIRS);
    if (depth_ != color_depth::none) {
        ::assume_default_colors(COLOR_WHITE, COLOR_BLACK);  // pair 0: grey on black
        for (int bg = 0; bg < 16; ++bg)
            for (int fg = 0; fg < 16; ++fg) {
                const look l = color_look(fg, bg, depth_);
                if (l.pair != 0) ::init_pair(l.pair, l.fg, l.bg);
            }
    }
    activate();
    next_frame_ = clock::now();
    return true;
}

// The screen is the terminal's from here: drawn in full at the next frame.
void video::activate() {
    arm_crash_restore();
    active_ = true;
    curses_active.store(true);
    cursor_visible_ = -1;
    full_ = true;
    set_cursor_style(true);
}

// Flow control off while the screen is up: a reflex Ctrl+S would otherwise stop the
// renderer's output and leave a stale position on the screen with no sign of it.
void video::take_modes() {
    termios t{};
    if (::tcgetattr(STDIN_FILENO, &t) != 0) return;
    t.c_iflag &= tcflag_t(~(IXON | IXOFF));
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    ::def_prog_mode();  // what reset_prog_mode puts back after a suspension
}

// Underline cursor where the terminal can be told (it is shown only during value entry).
void video::set_cursor_style(bool underline) {
    // Style 4 is a steady underline, 0 the terminal's own default.
    const char* cap = ::tigetstr("Ss");
    if (!cap || cap == reinterpret_cast<char*>(-1)) return;
    cap = ::tiparm(cap, underline ? 4 : 0);
    if (cap) ::putp(cap);
    std::fflush(stdout);
}

void video::stop() {
    if (!active_) return;
    set_cursor_style(false);
    ::endwin();
    std::fflush(stdout);
    // Only now: a second signal while endwin runs still gives the screen back.
    set_crash_restore(nullptr, 0);
    restore_modes();
    active_ = false;
    curses_active.store(false);
}

void video::resume() {
    ::reset_prog_mode();
    ::clearok(curscr, TRUE);
    ::doupdate();
    activate();
}

void video::die(int sig) {
    stop();
    restore_modes();
    raise_default(sig);
    ::_exit(128 + sig);
}

void video::suspend() {
    const bool was_active = active_;
    stop();
    restore_modes();
    raise_default(SIGTSTP);  // stopped here until continued
    take_signals();
    if (was_active) {
        resume();
        return;
    }
    reapply_plain_mode();
}

// Stopped from outside (kill -STOP) and continued: the shell may have set the terminal's
// modes for itself meanwhile, and drawn over the screen.
void video::continued() {
    if (active_) resume();
    else reapply_plain_mode();
}

bool video::handle_requests() {
    if (!request_waiting.exchange(false)) return true;
    std::lock_guard<std::mutex> lock(mailbox_mutex);
    const request r = pending;
    pending = request::none;
    bool ok = true;
    switch (r) {
    case request::start: ok = start(); break;
    case request::stop:
    case request::quit: stop(); break;
    case request::none: break;
    }
    request_ok = ok;
    answered = posted;
    mailbox_answered.notify_all();
    return r != request::quit;
}

void video::read_keys(short revents) {
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) die(SIGHUP);  // the terminal went away
    bool pushed = false;
    bool got = false;
    for (int i = 0; i < 256; ++i) {
        wint_t ch = 0;
        const int r = ::wget_wch(stdscr, &ch);
        if (r == ERR) break;
        got = true;
        if (r == KEY_CODE_YES && ch == KEY_RESIZE) {
            full_ = true;
            continue;
        }
        // Ctrl+L, as in other curses programs: the whole screen sent again, for a terminal
        // that left marks behind. The program never sees the key.
        if (r != KEY_CODE_YES && ch == ctrl_l) {
            redraw_all();
            continue;
        }
        // The operator cannot see what a key would do.
        if (too_small_ || clock::now() < grow_deadline_) continue;
        int codes[2];
        const int n = translate_key(r == KEY_CODE_YES, std::uint32_t(ch), codes);
        for (int k = 0; k < n; ++k) console::push_key(codes[k]);
        pushed = pushed || n > 0;
    }
    // Readable but nothing to read, over and over: the input is gone.
    if ((revents & POLLIN) && !got) {
        if (++empty_reads_ > 100) die(SIGHUP);
    } else {
        empty_reads_ = 0;
    }
    if (pushed) platform::wake_main(platform::wake_key);
}

void video::draw_too_small(int width, int height) {
    if (!asked_to_grow_) {
        // Most terminals open at 80x24: ask for the row that is missing (once a run, so a
        // window the operator shrinks later is not fought over), and wait for the answer.
        asked_to_grow_ = true;
        if (may_ask_to_grow(std::getenv("TERM"))) {
            std::printf("\033[8;%d;%dt", height > console::rows ? height : console::rows,
                        width > console::max_columns ? width : console::max_columns);
            std::fflush(stdout);
            grow_deadline_ = clock::now() + grow_wait;
        }
    }
    if (clock::now() < grow_deadline_) return;
    if (too_small_ && width == small_w_ && height == small_h_) return;
    too_small_ = true;
    small_w_ = width;
    small_h_ = height;
    const std::string text = too_small_text(current_surroundings(), console::max_columns, console::rows, width, height);
    ::curs_set(0);
    cursor_visible_ = 0;
    wattrset(stdscr, A_NORMAL);
    ::werase(stdscr);
    // Word-wrapped to the width there is.
    const int w = width > 0 ? width : 1;
    const char* at = text.c_str();
    for (int y = 0; *at && y < height; ++y) {
        int n = int(std::strcspn(at, "\n"));
        if (n > w) {
            n = w;
            while (n > 0 && at[n] != ' ') --n;
            if (n == 0) n = w;
        }
        mvaddnstr(y, 0, at, n);
        at += n;
        while (*at == ' ') ++at;
        if (*at == '\n') ++at;
    }
    ::clearok(curscr, TRUE);
    ::wnoutrefresh(stdscr);
    ::doupdate();
}

void video::redraw_all() {
    full_ = true;
    small_w_ = small_h_ = -1;  // the too-small message too
}

void video::draw_cell(int row, int col, console::cell c) {
    // Text in the colour of its own bright background (the About box's white on white) was
    // readable on the PC, whose text mode showed bright backgrounds dark; show it so here.
    if (c.fg == c.bg && c.bg >= 8 && c.ch != ' ' && c.ch != 0 && c.ch != 255) c.bg = std::uint8_t(c.bg & 7);
    const look l = color_look(c.fg, c.bg, depth_);
    const attr_t attrs = (l.bold ? A_BOLD : 0) | (l.reverse ? A_REVERSE : 0);
    auto put = [&](int x, char32_t u) {
        const wchar_t text[2] = {wchar_t(u), 0};
        cchar_t cc;
        ::setcchar(&cc, text, attrs, l.pair, nullptr);
        mvwadd_wch(stdscr, top_ + row - 1, left_ + x, &cc);
    };
    if (drawn_columns_ == 40) {
        const wide_cell w = double_width(c.ch, glyphs_);
        put(2 * (col - 1), w.first);
        if (w.second) put(2 * (col - 1) + 1, w.second);
        return;
    }
    put(col - 1, glyphs_ == glyph_set::ascii ? char32_t(cp437_to_ascii(c.ch)) : cp437_to_unicode(c.ch));
}

bool video::draw(bool forced) {
    int height = 0, width = 0;
    getmaxyx(stdscr, height, width);
    if (height < console::rows || width < console::max_columns) {
        (void)snapshot_taken_dirty();
        (void)console::take_bells();
        draw_too_small(width, height);
        return true;
    }
    grow_deadline_ = {};
    if (too_small_) {
        too_small_ = false;
        full_ = true;
    }
    // Both the 80- and the 40-column screens fill 80 terminal columns.
    const int top = (height - console::rows) / 2;
    const int left = (width - console::max_columns) / 2;
    if (top != top_ || left != left_) {
        top_ = top;
        left_ = left;
        full_ = true;
    }
    // Cleared before the snapshot: a write during it raises the flag again for the next frame.
    const bool dirty = snapshot_taken_dirty();
    const int cols = console::columns();
    if (cols != drawn_columns_) full_ = true;
    const bool full = full_;
    if (full) {
        wattrset(stdscr, A_NORMAL);
        ::werase(stdscr);
        ::clearok(curscr, TRUE);
        drawn_columns_ = cols;
        full_ = false;
    }
    bool changed = full;
    if (dirty || full) {
        for (int r = 1; r <= console::rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                const console::cell cell = console::cell_at(r, c);
                const std::uint32_t v = packed(cell);
                if (!full && shadow_[r - 1][c - 1] == v) continue;
                shadow_[r - 1][c - 1] = v;
                draw_cell(r, c, cell);
                changed = true;
            }
    }
    const bool visible = console::cursor_shape() == console::cursor_underline;
    if (visible) {
        const console::position p = console::cursor_screen_position();
        const int row = p.row < 1 ? 1 : p.row > console::rows ? console::rows : p.row;
        const int col = p.col < 1 ? 1 : p.col > cols ? cols : p.col;
        ::wmove(stdscr, top_ + row - 1, left_ + (cols == 40 ? 2 * (col - 1) : col - 1));
        changed = true;
    }
    if (int(visible) != cursor_visible_) {
        ::curs_set(visible ? 1 : 0);
        ::leaveok(stdscr, visible ? FALSE : TRUE);
        cursor_visible_ = visible;
        changed = true;
    }
    if (console::take_bells() > 0) ::beep();
    if (changed || forced) {
        ::wnoutrefresh(stdscr);
        ::doupdate();
    }
    return changed || forced;
}

void video::run() {
    try {
        for (;;) {
            pollfd fds[2] = {{wake_fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            timespec timeout{};
            if (active_) {
                // The next frame, or sooner a change held back by the last drawing; neither
                // before a frame has passed since that drawing. To the microsecond: a
                // change held back is due exactly a frame after the last drawing.
                const auto rested_at = last_output_ + frame_time;
                const auto due = change_pending_ ? rested_at : std::max(next_frame_, rested_at);
                const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(due - clock::now()).count();
                if (left > 0) timeout = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
            }
            const int n = ::ppoll(fds, active_ ? 2 : 1, active_ ? &timeout : nullptr, nullptr);
            if (n < 0 && errno != EINTR) die(SIGHUP);
            bool draw_now = false;
            if (n > 0 && (fds[0].revents & POLLIN)) {
                const wakes w = take_wakes();
                draw_now = w.draw;
                change_pending_ = change_pending_ || w.change;
                if (w.stop) suspend();
                if (w.cont) continued();
                if (w.signal != 0) die(w.signal);
            }
            if (!handle_requests()) return;
            if (!active_) continue;
            read_keys(n > 0 ? fds[1].revents : 0);
            const auto now = clock::now();
            // A change is shown at once, but a terminal gets at most one drawing a frame
            // while values keep changing; a key's answer and a full redraw do not wait.
            const bool rested = now >= last_output_ + frame_time;
            if (draw_now || full_ || (rested && (change_pending_ || now >= next_frame_))) {
                change_pending_ = false;
                if (draw(full_)) last_output_ = now;
                // Frames keep their pace: a drawing done early does not push the next one back.
                if (now >= next_frame_) next_frame_ += frame_time;
                if (next_frame_ <= now) next_frame_ = now + frame_time;
            }
        }
    } catch (...) {
        stop();
        std::fprintf(stderr, "%s: the terminal renderer failed\n", program_invocation_short_name);
        ::_exit(1);
    }
}

video the_video;

}  // namespace

void start_renderer() {
    renderer = std::thread([] { the_video.run(); });
    ::pthread_setname_np(renderer.native_handle(), "renderer");  // as top and the benchmark show it
}

void stop_renderer() {
    post(request::quit);
    if (renderer.joinable()) renderer.join();
}

// A plain look first: most passes find the flag taken, and a locked exchange on each would
// cost the polling loop for nothing.
bool take_change_wanted() {
    return change_wanted.load(std::memory_order_seq_cst) && change_wanted.exchange(false, std::memory_order_seq_cst);
}

bool on_renderer_thread() { return std::this_thread::get_id() == renderer.get_id(); }

bool start_screen() { return post(request::start); }
void stop_screen() { post(request::stop); }

refusal screen_refusal() { return refused.load(); }

bool screen_active() { return curses_active.load(); }

// Passes come at most this often: the renderer draws at most once a frame, and a change a
// pass makes is drawn at the next one, so a value waits at most this much longer than a
// frame to be shown.
namespace {
constexpr auto pass_interval = std::chrono::milliseconds(1);
clock::time_point next_pass{};  // the main thread's
}  // namespace

void rest_between_passes() {
    if (console::key_ready()) return;
    const auto now = clock::now();
    if (now < next_pass) {
        // A pass was made a moment ago: only a key ends this part of the rest.
        (void)platform::rest_main(platform::wake_key, next_pass - now);
        if (console::key_ready()) return;
    }
    (void)platform::rest_main(platform::wake_key | platform::wake_change, frame_time);
    next_pass = clock::now() + pass_interval;
}

}  // namespace terminal
