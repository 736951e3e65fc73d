// dro-jog: moves the axes of a running dro-sim from a second terminal.
#include <curses.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/jog_link.h"

namespace {

const char* const usage =
    "usage: dro-jog [--link NAME] [--help] [--version]\n"
    "Moves the simulated encoders of a running dro-sim (same user) by keyboard:\n"
    "  Left/Right   X axis down/up        Up/Down   Y axis up/down\n"
    "  PgUp/PgDn    Z axis up/down        1 2 3 4   steps per key: 1, 10, 100, 1000\n"
    "  f / s        jog rate faster / slower (steps per second)\n"
    "  g            a glitch (both phases at once) on the last axis moved\n"
    "  q            quit\n"
    "  --link NAME  jog the dro-sim started with --link NAME\n"
    "  --version    the version of this program\n";

const long step_sizes[] = {1, 10, 100, 1000};
const char* const link_changed =
    "The jog link was changed by something other than dro-sim: quit dro-sim and start it again.";

}  // namespace

int main(int argc, char** argv) {
    std::string link_name;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("dro-jog " DRO_VERSION);
            return 0;
        }
        if (arg == "--link" || arg.rfind("--link=", 0) == 0) {
            if (arg == "--link" && i + 1 >= argc) {
                std::fputs("dro-jog: --link needs a name\n", stderr);
                return 2;
            }
            link_name = arg == "--link" ? argv[++i] : arg.substr(7);
            if (!sim::valid_link_name(link_name)) {
                std::fprintf(stderr, "dro-jog: --link takes 1 to 32 letters, digits, '-' or '_', not '%s'\n",
                             link_name.c_str());
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "dro-jog: unknown option '%s' (try --help)\n", argv[i]);
        return 2;
    }
    std::string folder, why;
    if (!sim::jog_link_folder(false, folder, why)) {
        std::fprintf(stderr, "dro-jog: %s\n", why.c_str());
        return 1;
    }
    const std::string path = sim::jog_link_file(folder, link_name);
    sim::jog_client link;
    switch (link.open(path)) {
    case sim::jog_client::status::ok: break;
    case sim::jog_client::status::not_running:
        // Where it looked: a dro-sim started with another XDG_RUNTIME_DIR keeps its link elsewhere.
        if (link_name.empty())
            std::fprintf(stderr,
                         "dro-jog: no dro-sim is running for this user (no jog link at %s); start dro-sim first.\n",
                         path.c_str());
        else
            std::fprintf(stderr,
                         "dro-jog: no dro-sim is running with --link %s (no jog link at %s); start it first.\n",
                         link_name.c_str(), path.c_str());
        return 1;
    case sim::jog_client::status::malformed:
        std::fprintf(stderr, "dro-jog: %s is not a jog link; remove it, then start dro-sim.\n", path.c_str());
        return 1;
    case sim::jog_client::status::changed:
        std::fprintf(stderr,
                     "dro-jog: the jog link %s was changed by something other than dro-sim; quit dro-sim and "
                     "start it again.\n",
                     path.c_str());
        return 1;
    }
    if (!::isatty(0) || !::isatty(1)) {
        std::fputs("dro-jog: standard input and output must be a terminal\n", stderr);
        return 1;
    }
    std::setlocale(LC_CTYPE, "");
    initscr();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    timeout(100);
    long sent[3] = {0, 0, 0};
    int size_index = 2;
    int last_axis = 0;
    std::string note;
    bool running = true;
    while (running) {
        if (!link.alive()) {
            note = "dro-sim has ended.";
            running = false;
        }
        erase();
        mvprintw(0, 0, "dro-jog: moving the simulated encoders of dro-sim");
        mvprintw(2, 0, "steps per key %ld   jog rate %u steps/s", step_sizes[size_index], link.rate());
        mvprintw(4, 0, "sent  X %+ld   Y %+ld   Z %+ld  (steps)", sent[0], sent[1], sent[2]);
        mvprintw(5, 0, "made  X %+lld   Y %+lld   Z %+lld", static_cast<long long>(link.made(0)),
                 static_cast<long long>(link.made(1)), static_cast<long long>(link.made(2)));
        mvprintw(7, 0, "Left/Right X   Up/Down Y   PgUp/PgDn Z   1-4 step size");
        mvprintw(8, 0, "f/s rate   g glitch on last axis   q quit");
        mvprintw(10, 0, "%s", note.c_str());
        refresh();
        if (!running) break;
        const int key = getch();
        int axis = -1;
        long dir = 0;
        switch (key) {
        case KEY_LEFT: axis = 0; dir = -1; break;
        case KEY_RIGHT: axis = 0; dir = 1; break;
        case KEY_UP: axis = 1; dir = 1; break;
        case KEY_DOWN: axis = 1; dir = -1; break;
        case KEY_PPAGE: axis = 2; dir = 1; break;
        case KEY_NPAGE: axis = 2; dir = -1; break;
        case '1': case '2': case '3': case '4': size_index = key - '1'; break;
        case 'f':
            if (!link.set_rate(link.rate() >= sim::jog_max_rate / 2 ? sim::jog_max_rate : link.rate() * 2))
                note = link_changed;
            break;
        case 's':
            if (!link.set_rate(link.rate() <= 1 ? 1 : link.rate() / 2)) note = link_changed;
            break;
        case 'g':
            note = link.glitch(last_axis) ? std::string("glitch sent on ") + char('X' + last_axis) : link_changed;
            break;
        case 'q': case 27: running = false; break;
        case 12: clearok(curscr, TRUE); break;  // Ctrl+L: the whole screen sent again
        default: break;
        }
        if (axis >= 0) {
            if (link.move(axis, dir * step_sizes[size_index])) {
                sent[axis] += dir * step_sizes[size_index];
                note.clear();
            } else {
                note = link_changed;
            }
            last_axis = axis;
        }
    }
    endwin();
    if (!note.empty()) std::printf("%s\n", note.c_str());
    std::printf("sent X %+ld, Y %+ld, Z %+ld steps\n", sent[0], sent[1], sent[2]);
    return 0;
}
