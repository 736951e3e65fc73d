// A program that crashes for real while the screen is up: the terminal tests check that the
// terminal is given back and that the process still dies by the signal of its fault.
// Usage: terminal_crash_probe [--link NAME] segv|bus|fpe|ill|abrt [thread]
// (--link is what the terminal tests pass to every program they start; it is ignored.)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "console/console.h"
#include "terminal/terminal.h"

namespace {

volatile int zero = 0;
volatile int seven = 7;  // not 1: 1 / x is computed without a division
int* volatile nowhere = nullptr;

// A mapped page past the end of its file.
void bus_error() {
    char name[] = "/tmp/crash-probe-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return;
    ::unlink(name);
    if (::ftruncate(fd, 4096) != 0) return;
    auto* p = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (p == MAP_FAILED) return;
    if (::ftruncate(fd, 0) != 0) return;
    p[0] = 1;
}

void crash(const std::string& how) {
    if (how == "segv") *nowhere = 1;
    if (how == "bus") bus_error();
    if (how == "fpe") std::printf("%d", seven / zero);
    if (how == "ill") __builtin_trap();
    if (how == "abrt") std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--link") == 0) first = 3;
    if (argc <= first) {
        std::fprintf(stderr, "usage: terminal_crash_probe [--link NAME] segv|bus|fpe|ill|abrt [thread]\n");
        return 2;
    }
    const std::string how = argv[first];
    const bool on_thread = argc > first + 1 && std::strcmp(argv[first + 1], "thread") == 0;
    terminal::install();
    console::set_text_mode(80);
    console::set_cursor_shape(console::cursor_hidden);
    console::out_text("crash probe: press a key to crash");
    (void)console::get_key();
    if (on_thread) {
        std::thread t([&] { crash(how); });
        t.join();
    } else {
        crash(how);
    }
    console::restore_mode();
    terminal::shutdown();
    std::fprintf(stderr, "terminal_crash_probe: %s did not crash\n", how.c_str());
    return 3;
}
