// The real terminal as the video card and keyboard of the screen model. One thread, the
// renderer, alone calls curses: it reads the terminal's keys into the keyboard queue and,
// about 60 times a second, draws what changed in the screen model. The program itself never
// waits on the terminal.
#include "console/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>

#include "console/console.h"
#include "console/terminal_colors.h"
#include "console/terminal_glyphs.h"
#include "console/terminal_keys.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace terminal {
namespace {

using clock = std::chrono::steady_clock;
constexpr auto frame_time = std::chrono::milliseconds(16);
constexpr int esc_delay_ms = 25;

// Bytes through the wake pipe: a signal number, or one of these.
constexpr unsigned char wake_mailbox = 0;
constexpr unsigned char wake_draw = 255;

const int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
// A signal the caller had ignored (nohup, no job control) stays ignored.
bool taken_over[std::size(handled_signals)] = {};

int wake_pipe[2] = {-1, -1};
termios original_modes{};
bool have_original_modes = false;
std::atomic<bool> installed{false};
std::atomic<bool> curses_active{false};
std::thread renderer;
std::atomic<int> signals_seen{0};  // lock-free, so safe in a handler

const char* program_name() { return program_invocation_short_name; }

// Waits on descriptors; timeout_ms < 0 waits for ever. (ppoll: the program has a global
// record named poll, which hides the library function of that name.)
int wait_fds(pollfd* fds, nfds_t count, int timeout_ms) {
    timespec ts{timeout_ms / 1000, long(timeout_ms % 1000) * 1000000L};
    return ::ppoll(fds, count, timeout_ms < 0 ? nullptr : &ts, nullptr);
}

void wake(unsigned char what) {
    if (wake_pipe[1] >= 0) (void)!::write(wake_pipe[1], &what, 1);
}

void restore_modes() {
    if (have_original_modes) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &original_modes);
}

// Kept minimal: the renderer does the work. A second signal while the first is handled
// (a stuck terminal, say) still gets the operator out.
extern "C" void on_signal(int sig) {
    const int saved = errno;
    if (sig != SIGTSTP && signals_seen.fetch_add(1) > 0) {
        if (have_original_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &original_modes);
        ::_exit(128 + sig);
    }
    const unsigned char b = static_cast<unsigned char>(sig);
    if (wake_pipe[1] >= 0) (void)!::write(wake_pipe[1], &b, 1);
    errno = saved;
}

void set_handler(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}

// Raises a signal with its default action on this thread (the process ends or stops here).
void raise_default(int sig) {
    set_handler(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

// --- the plain console's raw mode, which a suspension must put back ---
std::mutex plain_mutex;
bool plain_raw_active = false;
termios plain_raw{};

// --- requests from the main thread to the renderer ---
enum class request { none, start, stop, quit };
std::mutex mailbox_mutex;
std::condition_variable mailbox_answered;
request pending = request::none;
unsigned posted = 0;
unsigned answered = 0;
bool request_ok = false;
std::atomic<bool> request_waiting{false};

bool post(request r) {
    std::unique_lock<std::mutex> lock(mailbox_mutex);
    pending = r;
    const unsigned ticket = ++posted;
    request_waiting.store(true);
    wake(wake_mailbox);
    mailbox_answered.wait(lock, [&] { return answered == ticket; });
    return request_ok;
}

// Wakes the idle hook when the renderer has pushed keys.
std::mutex idle_mutex;
std::condition_variable key_arrived;

// --- the renderer's own state (its thread only) ---
class video {
public:
    void run();

private:
    bool start();
    void stop();
    void resume();
    [[noreturn]] void die(int sig);
    void suspend();
    bool handle_requests();  // false once told to quit
    void read_keys(short revents);
    void draw(bool forced);
    void draw_too_small(int width, int height);
    void draw_cell(int row, int col, console::cell c);
    void set_cursor_style(bool underline);

    SCREEN* screen_ = nullptr;
    bool active_ = false;
    bool unicode_ = false;
    color_depth depth_ = color_depth::none;
    bool full_ = true;  // draw everything at the next frame
    bool too_small_ = false;
    int small_w_ = -1, small_h_ = -1;
    int drawn_columns_ = 0;
    std::uint32_t shadow_[console::rows][console::max_columns]{};
    int cursor_visible_ = -1;
    int empty_reads_ = 0;
    clock::time_point next_frame_{};
};

std::uint32_t packed(console::cell c) { return c.ch | std::uint32_t(c.fg) << 8 | std::uint32_t(c.bg) << 16; }

bool start_curses_screen(SCREEN*& screen) {
    screen = ::newterm(nullptr, stdout, stdin);
    if (!screen) return false;
    ::set_term(screen);
    return true;
}

bool video::start() {
    if (screen_) {
        resume();
        return true;
    }
    if (!start_curses_screen(screen_)) return false;
    ::cbreak();  // not raw: Ctrl+C still interrupts
    ::noecho();
    ::nonl();
    ::intrflush(stdscr, FALSE);
    ::keypad(stdscr, TRUE);
    ::nodelay(stdscr, TRUE);
    ::set_escdelay(esc_delay_ms);
    const char* codeset = ::nl_langinfo(CODESET);
    unicode_ = codeset && std::strcmp(codeset, "UTF-8") == 0;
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
    active_ = true;
    curses_active.store(true);
    cursor_visible_ = -1;
    full_ = true;
    set_cursor_style(true);
    next_frame_ = clock::now();
    return true;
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
    restore_modes();
    active_ = false;
    curses_active.store(false);
}

void video::resume() {
    ::reset_prog_mode();
    ::clearok(curscr, TRUE);
    ::doupdate();
    active_ = true;
    curses_active.store(true);
    cursor_visible_ = -1;
    full_ = true;
    set_cursor_style(true);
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
    set_handler(SIGTSTP, on_signal);
    if (was_active) {
        resume();
        return;
    }
    std::lock_guard<std::mutex> lock(plain_mutex);
    if (plain_raw_active) ::tcsetattr(STDIN_FILENO, TCSANOW, &plain_raw);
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
        if (too_small_) continue;  // the operator cannot see what a key would do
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
    if (pushed) {
        { std::lock_guard<std::mutex> lock(idle_mutex); }
        key_arrived.notify_all();
    }
}

void video::draw_too_small(int width, int height) {
    if (too_small_ && width == small_w_ && height == small_h_) return;
    too_small_ = true;
    small_w_ = width;
    small_h_ = height;
    char text[160];
    std::snprintf(text, sizeof text,
                  "Terminal too small: need %d x %d, have %d x %d. Please enlarge the window.",
                  console::max_columns, console::rows, width, height);
    ::curs_set(0);
    cursor_visible_ = 0;
    wattrset(stdscr, A_NORMAL);
    ::werase(stdscr);
    // Word-wrapped to the width there is.
    const int w = width > 0 ? width : 1;
    const char* at = text;
    for (int y = 0; *at && y < height; ++y) {
        int n = int(std::strlen(at));
        if (n > w) {
            n = w;
            while (n > 0 && at[n] != ' ') --n;
            if (n == 0) n = w;
        }
        mvaddnstr(y, 0, at, n);
        at += n;
        while (*at == ' ') ++at;
    }
    ::clearok(curscr, TRUE);
    ::wnoutrefresh(stdscr);
    ::doupdate();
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
        mvwadd_wch(stdscr, row - 1, x, &cc);
    };
    if (drawn_columns_ == 40) {
        const wide_cell w = double_width(c.ch, unicode_);
        put(2 * (col - 1), w.first);
        if (w.second) put(2 * (col - 1) + 1, w.second);
        return;
    }
    put(col - 1, unicode_ ? cp437_to_unicode(c.ch) : char32_t(cp437_to_ascii(c.ch)));
}

void video::draw(bool forced) {
    int height = 0, width = 0;
    getmaxyx(stdscr, height, width);
    if (height < console::rows || width < console::max_columns) {
        (void)console::screen_dirty_and_clear();
        (void)console::take_bells();
        draw_too_small(width, height);
        return;
    }
    if (too_small_) {
        too_small_ = false;
        full_ = true;
    }
    // Cleared before the snapshot: a write during it raises the flag again for the next frame.
    const bool dirty = console::screen_dirty_and_clear();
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
        ::wmove(stdscr, row - 1, cols == 40 ? 2 * (col - 1) : col - 1);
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
}

void video::run() {
    try {
        for (;;) {
            pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            int timeout = -1;
            if (active_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_frame_ - clock::now());
                timeout = left.count() < 0 ? 0 : int(left.count()) + 1;
            }
            const int n = wait_fds(fds, active_ ? 2 : 1, timeout);
            if (n < 0 && errno != EINTR) die(SIGHUP);
            bool draw_now = false;
            if (n > 0 && (fds[0].revents & POLLIN)) {
                unsigned char bytes[64];
                const ssize_t got = ::read(wake_pipe[0], bytes, sizeof bytes);
                for (ssize_t i = 0; i < got; ++i) {
                    const int b = bytes[i];
                    if (b == wake_draw) draw_now = true;
                    else if (b == SIGTSTP) suspend();
                    else if (b != wake_mailbox) die(b);
                }
            }
            if (!handle_requests()) return;
            if (!active_) continue;
            read_keys(n > 0 ? fds[1].revents : 0);
            const auto now = clock::now();
            if (draw_now || full_ || now >= next_frame_) {
                draw(full_);
                next_frame_ = clock::now() + frame_time;
            }
        }
    } catch (...) {
        stop();
        std::fprintf(stderr, "%s: the terminal renderer failed\n", program_name());
        ::_exit(1);
    }
}

video the_video;

// --- the hooks the console calls on the main thread ---

class terminal_device final : public console::display_device {
public:
    void start() override {
        if (post(request::start)) return;
        const char* term = std::getenv("TERM");
        std::fprintf(stderr, "%s: cannot use the terminal (TERM=%s)\n", program_name(), term ? term : "");
        std::exit(1);
    }
    void stop() override { post(request::stop); }
};
terminal_device device;

int read_byte() {
    unsigned char c = 0;
    ssize_t n;
    do n = ::read(STDIN_FILENO, &c, 1);
    while (n < 0 && errno == EINTR);
    return n == 1 ? c : -1;
}

// The rest of an escape sequence or of a multi-byte character belongs to the same key.
void drain_key_rest() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int wait_ms = 30;
    for (int i = 0; i < 32 && wait_fds(&p, 1, wait_ms) > 0 && (p.revents & POLLIN); ++i) {
        if (read_byte() < 0) return;
        wait_ms = 5;
    }
}

// One key from the terminal in non-canonical, no-echo mode; -1 at end of input.
int read_plain_key() {
    termios old{};
    if (::tcgetattr(STDIN_FILENO, &old) != 0) return read_byte();
    termios raw = old;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    {
        std::lock_guard<std::mutex> lock(plain_mutex);
        plain_raw = raw;
        plain_raw_active = true;
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    const int c = read_byte();
    if (c == 27 || c >= 0x80) drain_key_rest();
    {
        std::lock_guard<std::mutex> lock(plain_mutex);
        plain_raw_active = false;
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    return c;
}

class terminal_plain final : public console::plain_console {
public:
    void write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    void wait_key() override { (void)read_plain_key(); }
};
terminal_plain plain;

void wait_key() {
    if (!curses_active.load()) {
        // No screen: a key straight from the terminal.
        const int c = read_plain_key();
        if (c < 0) {
            ::raise(SIGHUP);  // the terminal is gone
            // Hang-ups ignored (nohup): give the handler's exit a moment, then end anyway.
            for (int i = 0; i < 100; ++i) ::usleep(10000);
            ::_exit(128 + SIGHUP);
        }
        int codes[2];
        const int n = translate_key(false, std::uint32_t(c), codes);
        for (int k = 0; k < n; ++k) console::push_key(codes[k]);
        return;
    }
    wake(wake_draw);  // the screen is complete now: show it at once
    while (!console::key_ready()) console::wait_for_key_pushed();
}

void idle(bool may_sleep) {
    if (!may_sleep) return;
    std::unique_lock<std::mutex> lock(idle_mutex);
    key_arrived.wait_for(lock, std::chrono::milliseconds(1), [] { return console::key_ready(); });
}

std::terminate_handler previous_terminate = nullptr;

void on_terminate() {
    if (std::this_thread::get_id() != renderer.get_id()) shutdown();
    restore_modes();
    // The library's own handler names the exception.
    if (previous_terminate) previous_terminate();
    std::abort();
}

void at_exit() { shutdown(); }

}  // namespace

void install() {
    if (installed.load()) return;
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s: standard input is not a terminal\n", program_name());
        std::exit(1);
    }
    if (!::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: standard output is not a terminal\n", program_name());
        std::exit(1);
    }
    // Character handling only: numbers keep their decimal point.
    std::setlocale(LC_CTYPE, "");
    have_original_modes = ::tcgetattr(STDIN_FILENO, &original_modes) == 0;
    if (::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "%s: cannot start the terminal: %s\n", program_name(), std::strerror(errno));
        std::exit(1);
    }
    signals_seen.store(0);
    for (std::size_t i = 0; i < std::size(handled_signals); ++i) {
        struct sigaction old {};
        ::sigaction(handled_signals[i], nullptr, &old);
        taken_over[i] = old.sa_handler != SIG_IGN;
        if (taken_over[i]) set_handler(handled_signals[i], on_signal);
    }
    installed.store(true);
    renderer = std::thread([] { the_video.run(); });
    console::set_display_device(&device);
    console::set_key_waiter(wait_key);
    console::set_idle_hook(idle);
    console::set_plain_console(&plain);
    previous_terminate = std::set_terminate(on_terminate);
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(at_exit);
    }
}

void shutdown() {
    if (!installed.exchange(false)) return;
    post(request::quit);
    if (renderer.joinable()) renderer.join();
    for (std::size_t i = 0; i < std::size(handled_signals); ++i)
        if (taken_over[i]) set_handler(handled_signals[i], SIG_DFL);
    // A signal that came while the renderer was ending still ends the program.
    unsigned char bytes[64];
    const ssize_t got = ::read(wake_pipe[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < got; ++i) {
        const int b = bytes[i];
        if (b != wake_mailbox && b != wake_draw && b != SIGTSTP) {
            restore_modes();
            raise_default(b);
        }
    }
    console::set_display_device(nullptr);
    console::set_key_waiter(nullptr);
    console::set_idle_hook(nullptr);
    console::set_plain_console(nullptr);
    restore_modes();
    ::close(wake_pipe[0]);
    ::close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
}

}  // namespace terminal
