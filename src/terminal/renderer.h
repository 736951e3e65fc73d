// The terminal renderer: the one thread that calls curses, the screen model's video card.
// It reads the terminal's keys into the keyboard queue and draws what changed in the model.
#pragma once

namespace terminal {

void start_renderer();
void stop_renderer();  // the screen given back and the thread joined
bool on_renderer_thread();
// True for the first change the main thread made since the renderer's last snapshot: only
// that change needs to wake it (it draws whatever changed by then).
bool take_change_wanted();

// Requests from the main thread; each returns once the renderer has done it.
bool start_screen();  // false: this terminal cannot show the screen
// Why start_screen() last refused.
enum class refusal { unknown_type, cannot_place_cursor };
refusal screen_refusal();
void stop_screen();

bool screen_active();  // curses owns the terminal

// What the wake pipe held (read without waiting): a drawing asked for, a change of the
// screen model, a stop and a continue, and the last signal that ends the program.
struct wakes {
    bool draw = false, change = false, stop = false, cont = false;
    int signal = 0;
};
wakes take_wakes();
// The readout loop's rest while the interrupt handler counts: until the handler has changed
// something, a key came, or a frame is due (a pass the drawing held off is made then).
// Passes come at most a millisecond apart, a key's at once; the renderer draws what they
// change at once, and at most once a frame while it keeps changing.
void rest_between_passes();

}  // namespace terminal
