// The terminal's signals: the ways out (and the suspension) that must give the terminal back.
#pragma once
#include <cstddef>

namespace terminal {

// Bytes through the wake pipe to the renderer: a signal number, or one of these.
constexpr unsigned char wake_mailbox = 0;
constexpr unsigned char wake_draw = 255;    // draw now (a key's answer is complete)
constexpr unsigned char wake_change = 254;  // the model changed: draw within a frame

bool open_wake_pipe();  // false with errno set
void close_wake_pipe();
int wake_fd();  // the end the renderer waits on
void wake(unsigned char what);

// The terminal modes at start, put back at every exit.
void save_original_modes();
void restore_modes();

// Handlers for every signal that ends the program from outside (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, the real-time signals ...), for SIGTSTP and SIGCONT,
// each unless the caller ignored it, and for the crash signals; take_signals installs,
// give_back_signals puts back the default actions. The renderer is woken with the signal's
// number: it gives the terminal back and ends by that signal, stops, or takes the terminal
// again after a stop. The handlers go on through the platform's signal code, which holds
// the ending ones while a file is saved.
void take_signals();
void give_back_signals();
// Raises a signal with its default action on this thread (the process ends or stops here).
void raise_default(int sig);

// The bytes that give the terminal back after a crash (leave the alternate screen, show the
// cursor ...), written by the crash handler while the screen is up. Empty: nothing written.
// The text is copied; call it from one thread only.
void set_crash_restore(const char* bytes, std::size_t length);

}  // namespace terminal
