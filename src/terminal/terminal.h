// The real terminal (ncursesw) as the video card and keyboard of the screen model.
#pragma once

namespace terminal {

// Makes the real terminal the display device, the keyboard and the plain console, and
// restores it on every way out (normal exit, SIGINT, SIGTERM, SIGHUP, a crash signal).
void install();
// Stops the renderer and gives the terminal back as it was.
void shutdown();

}  // namespace terminal
