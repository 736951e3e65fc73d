#include "terminal/plain.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace terminal {
namespace {

// The raw mode of a key wait in progress, which a suspension must put back.
std::mutex plain_mutex;
bool plain_raw_active = false;
termios plain_raw{};

int read_byte() {
    unsigned char c = 0;
    ssize_t n;
    do n = ::read(STDIN_FILENO, &c, 1);
    while (n < 0 && errno == EINTR);
    // End of input and read errors both become -1, which no byte can equal because c is unsigned.
    return n == 1 ? c : -1;
}

// The rest of an escape sequence or of a multi-byte character belongs to the same key.
void drain_key_rest() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int wait_ms = 30;
    // Up to 32 bytes are dropped; a lone Esc just waits out the first 30 ms.
    for (int i = 0; i < 32 && ::poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN); ++i) {
        if (read_byte() < 0) return;
        wait_ms = 5;
    }
}

class terminal_plain final : public console::plain_console {
public:
    void write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    void wait_key() override { (void)read_plain_key(); }
    int read_key() override { return read_plain_key(); }
};
terminal_plain plain;

}  // namespace

console::plain_console& plain_terminal() { return plain; }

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
        // Cleared before the old modes return, so a late reapply cannot leave the terminal raw.
        plain_raw_active = false;
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    return c;
}

void reapply_plain_mode() {
    std::lock_guard<std::mutex> lock(plain_mutex);
    if (plain_raw_active) ::tcsetattr(STDIN_FILENO, TCSANOW, &plain_raw);
}

}  // namespace terminal
