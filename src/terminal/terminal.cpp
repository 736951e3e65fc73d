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

#include "console/console.h"
#include "terminal/keys.h"
#include "terminal/plain.h"
#include "terminal/renderer.h"
#include "terminal/signals.h"

namespace terminal {
namespace {

std::atomic<bool> installed{false};

class terminal_device final : public console::display_device {
public:
    void start() override {
        if (start_screen()) return;
        const char* term = std::getenv("TERM");
        std::fprintf(stderr, "%s: cannot use the terminal (TERM=%s)\n", program_invocation_short_name, term ? term : "");
        std::exit(1);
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

// Called on every turn of the readout loop without a key, so cheap when nothing was typed.
void idle_at_terminal(bool may_sleep) {
    show_what_keys_changed();
    if (may_sleep) rest_between_passes();
}

std::terminate_handler previous_terminate = nullptr;

void on_terminate() {
    if (!on_renderer_thread()) shutdown();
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
        std::fprintf(stderr, "%s: standard input is not a terminal\n", program_invocation_short_name);
        std::exit(1);
    }
    if (!::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: standard output is not a terminal\n", program_invocation_short_name);
        std::exit(1);
    }
    // Character handling only: numbers keep their decimal point.
    std::setlocale(LC_CTYPE, "");
    save_original_modes();
    if (!open_wake_pipe()) {
        std::fprintf(stderr, "%s: cannot start the terminal: %s\n", program_invocation_short_name, std::strerror(errno));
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
    unsigned char bytes[64];
    const ssize_t got = ::read(wake_fd(), bytes, sizeof bytes);
    for (ssize_t i = 0; i < got; ++i) {
        const int b = bytes[i];
        if (b != wake_mailbox && b != wake_draw && b != SIGTSTP) {
            restore_modes();
            raise_default(b);
        }
    }
    console::set_backend(console::backend{});
    restore_modes();
    close_wake_pipe();
}

}  // namespace terminal
