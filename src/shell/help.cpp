#include "shell/help.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "console/console.h"
#include "console/screen_helpers.h"
#include "platform/files.h"

using namespace console;

#ifndef DRO_INSTALLED_HELP
#define DRO_INSTALLED_HELP "/usr/local/share/dro/quad.hlp"
#endif
const char* installed_help_file = DRO_INSTALLED_HELP;

namespace {

constexpr const char* help_file = "quad.hlp";

// The folder's own quad.hlp wins; only when there is nothing of that name here is the
// installed copy read, so a folder or pipe named quad.hlp still says "File does not exist".
std::FILE* open_help_file() {
    struct stat st {};
    if (installed_help_file && ::lstat(help_file, &st) != 0 && errno == ENOENT)
        return open_regular_file(installed_help_file);
    return open_regular_file(help_file);
}
constexpr int max_read = 74;     // characters taken by one read of a line
constexpr int page_rows = 22;    // window rows that show lines
constexpr int first_bottom = 23; // bottom line of the first page

using screen::at;

struct help_text {
    std::FILE* f = nullptr;
    help_text() {
        f = open_help_file();
    }
    ~help_text() { close(); }
    help_text(const help_text&) = delete;
    help_text& operator=(const help_text&) = delete;
    void restart() {
        std::rewind(f);
        pending = EOF;
    }
    void close() {
        if (f) std::fclose(f);
        f = nullptr;
    }

    // One read: up to 74 characters, ending early at a line end ("\n" or "\r\n"), which
    // is consumed, also right after the 74th character. False at the end of the file.
    bool read_line(char* buf, int& len) {
        len = 0;
        while (len < max_read) {
            const int c = next();
            if (c == EOF) return len > 0;  // a last line without a line end still counts
            if (line_end(c)) return true;
            buf[len++] = static_cast<char>(c);
        }
        const int c = next();
        if (c != EOF && !line_end(c)) pending = c;
        return true;
    }

private:
    int pending = EOF;
    int next() {
        if (pending != EOF) {
            const int c = pending;
            pending = EOF;
            return c;
        }
        return getc_unlocked(f);
    }
    bool line_end(int c) {
        if (c == '\n') return true;
        if (c != '\r') return false;
        const int after = getc_unlocked(f);
        if (after == '\n') return true;
        if (after != EOF) std::ungetc(after, f);
        return false;
    }
};

// Moves the bottom line, saturating instead of overflowing.
int moved(int last_line, int by) {
    if (by > 0 && last_line > INT_MAX - by) return INT_MAX;
    if (by < 0 && last_line < INT_MIN - by) return INT_MIN;
    return last_line + by;
}

void draw_page(help_text& file, int& last_line) {
    file.restart();
    clear_screen(2);
    if (last_line <= first_bottom) last_line = first_bottom;
    const int first_shown = last_line - (page_rows - 1);
    char buf[max_read];
    int len = 0;
    int row = 1;
    for (int line = 0; file.read_line(buf, len); ++line) {
        if (line >= first_shown) {
            at(row++, 1);
            out_text(std::string_view(buf, static_cast<std::size_t>(len)));
        }
        if (line == last_line) break;  // before the count could pass the largest int
    }
}

}  // namespace

void help_viewer() {
    set_cursor_shape(cursor_hidden);
    set_text_mode(80);
    set_bk_color(light_blue);
    clear_screen(0);
    set_bk_color(white);
    at(screen::legend_row, 1);
    out_text(std::string(80, ' '));
    set_bk_color(light_blue);
    at(24, 1);
    out_text(std::string(80, ' '));
    set_bk_color(white);
    at(1, 1);
    out_text(std::string(80, ' '));
    set_text_color(black);
    at(1, 38);
    out_text("HELP");
    at(screen::legend_row, 1);
    out_text("      Up & Down arrow keys        PgUp        PgDn        Esc to return...  ");
    set_text_color(yellow);
    set_text_window(2, 10, 24, 70);
    set_bk_color(light_blue);
    clear_screen(2);
    at(11, 1);
    help_text file;
    if (!file.f) {
        stream_text("                 File does not exist\n                    Press any key to continue...");
        get_key();
        return;
    }
    int last_line = 2;
    for (;;) {
        draw_page(file, last_line);
        for (;;) {
            int key = get_key();
            if (key == 0) key = get_key();
            if (key == key_down) last_line = moved(last_line, 1);
            else if (key == key_up) last_line = moved(last_line, -1);
            else if (key == key_pgdn) last_line = moved(last_line, page_rows - 1);
            else if (key == key_pgup) last_line = moved(last_line, -(page_rows - 1));
            else if (key == key_esc) return;
            else {
                stream_text("\a");
                continue;
            }
            break;
        }
    }
}

void about_box() {
    set_text_window(3, 10, 23, 70);
    set_bk_color(black);
    clear_screen(2);
    set_text_window(3, 10, 22, 69);
    set_bk_color(white);
    clear_screen(2);
}

void about_screen() {
    static const char* const identification[] = {
        "DRO - digital readout for three quadrature encoders",
        ("Version " DRO_VERSION),
        "Reads X, Y and Z from the parallel port (polling or",
        "interrupt) or from the USB counter adapter (--counter)",
        "Settings are kept in encode.cfg",
    };
    about_box();
    set_text_color(white);
    set_cursor_shape(cursor_underline);
    int row = 1;
    for (const char* line : identification) {
        at(row++, 3);
        out_text(line);
    }
    set_text_color(red);
    at(7, 3);
    out_text("This program will make your computer into a DRO");
    at(8, 3);
    out_text("indexing reader for three 5V encoders.  See dro.txt");
    at(9, 3);
    out_text("and no_irq.gif for attaching encoders to your LPT port.");
    set_cursor_shape(cursor_hidden);
    at(17, 21);
    out_text("Press any key to continue...");
    get_key();
}
