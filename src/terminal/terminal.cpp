// The real terminal plugged in behind the screen model: the display device, the key waiter
// and idle hook of the program's thread, and the ways out that give the terminal back.
#include "terminal/terminal.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <string>

#include "console/console.h"
#include "platform/limits.h"
#include "terminal/advice.h"
#include "terminal/keys.h"
#include "terminal/plain.h"
#include "terminal/renderer.h"
#include "terminal/signals.h"

// Last: its macros name capabilities (columns, lines ...).
#include <curses.h>
#include <term.h>

namespace terminal {
namespace {

// The test the renderer makes when the screen starts (a terminal type that is known and can
// place the cursor), made before anything is written to the terminal. The description is
// read here only, before the renderer's thread exists, and let go at once.
// False, with the reason in `why`, for a terminal the screen cannot start on.
bool terminal_can_show_screen(refusal& why) {
    int err = 0;
    if (::setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
        why = refusal::unknown_type;
        return false;
    }
    const char* cup = ::tigetstr("cup");
    const bool ok = cup && cup != reinterpret_cast<char*>(-1) && *cup && ::tigetflag("hc") <= 0;
    ::del_curterm(cur_term);
    why = refusal::cannot_place_cursor;
    return ok;
}

[[noreturn]] void refuse_terminal(refusal why) {
    const char* term = std::getenv("TERM");
    const std::string text = why == refusal::cannot_place_cursor
                                 ? unaddressable_terminal_text(program_invocation_short_name, term)
                                 : unknown_terminal_text(program_invocation_short_name, term);
    std::fputs(text.c_str(), stderr);
    std::exit(1);
}

std::atomic<bool> installed{false};

class terminal_device final : public console::display_device {
public:
    void start() override {
        if (!start_screen()) refuse_terminal(screen_refusal());
    }
    void stop() override { stop_screen(); }
};
terminal_device device;

// The key queue's read position when the renderer was last told to draw: a key taken
// since then has probably changed the screen.
unsigned shown_after_key = 0;

// The program has finished with what it was doing: whatever a key changed is complete,
// show it now rather than at the next frame.
void show_what_keys_changed() {
    const unsigned taken = console::detail::key_head.load(std::memory_order_relaxed);
    if (taken == shown_after_key) return;
    shown_after_key = taken;
    wake(wake_draw);
}

void wait_key_at_terminal() {
    if (!screen_active()) {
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
    shown_after_key = console::detail::key_head.load(std::memory_order_relaxed);
    wake(wake_draw);  // the screen is complete now: show it at once
    while (!console::key_ready()) console::wait_for_key_pushed();
}

// The screen model changed since the renderer was last told: it draws within a frame.
unsigned told_changes = 0;
void show_what_changed() {
    const unsigned changes = console::screen_changes();
    if (changes == told_changes) return;
    told_changes = changes;
    if (take_change_wanted()) wake(wake_change);
}

// Called on every turn of the readout loop without a key, so cheap when nothing was typed.
void idle_at_terminal(bool may_sleep) {
    show_what_keys_changed();
    show_what_changed();
    if (may_sleep) rest_between_passes();
}

std::terminate_handler previous_terminate = nullptr;

void on_terminate() {
    if (!on_renderer_thread()) shutdown();
    restore_modes();
    // Memory or a thread that could not be had is a limit met, not a fault of the program:
    // said with the limit, and the run ends without a core.
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc& b) {
            std::fprintf(stderr, "%s: cannot go on: %s\n", program_invocation_short_name, platform::start_failure_text(b).c_str());
            std::_Exit(1);
        } catch (const std::system_error& s) {
            std::fprintf(stderr, "%s: cannot go on: %s\n", program_invocation_short_name, platform::start_failure_text(s).c_str());
            std::_Exit(1);
        } catch (...) {
        }
    }
    // The library's own handler names the exception.
    if (previous_terminate) previous_terminate();
    std::abort();
}

void at_exit() { shutdown(); }

}  // namespace

void install() {
    if (installed.load()) return;
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s: standard input is not a terminal\n", program_invocation_short_name);
        std::exit(1);
    }
    if (!::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: standard output is not a terminal\n", program_invocation_short_name);
        std::exit(1);
    }
    // Refused before the program says anything on it (that encode.cfg is missing, say).
    if (refusal why{}; !terminal_can_show_screen(why)) refuse_terminal(why);
    // Character handling only: numbers keep their decimal point.
    std::setlocale(LC_CTYPE, "");
    save_original_modes();
    if (!open_wake_pipe()) {
        const int err = errno;
        std::fprintf(stderr, "%s: cannot start the terminal: %s%s\n", program_invocation_short_name, std::strerror(err),
                     platform::limit_note(err).c_str());
        std::exit(1);
    }
    take_signals();
    installed.store(true);
    shown_after_key = console::detail::key_head.load(std::memory_order_relaxed);
    start_renderer();
    console::set_backend(console::backend{&device, wait_key_at_terminal, idle_at_terminal, &plain_terminal()});
    previous_terminate = std::set_terminate(on_terminate);
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(at_exit);
    }
}

void shutdown() {
    if (!installed.exchange(false)) return;
    stop_renderer();
    give_back_signals();
    // A signal that came while the renderer was ending still ends the program.
    if (const int sig = take_wakes().signal) {
        restore_modes();
        raise_default(sig);
    }
    console::set_backend(console::backend{});
    restore_modes();
    close_wake_pipe();
}

}  // namespace terminal
