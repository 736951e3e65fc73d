// dro-jog: moves the axes of a running dro-sim from a second terminal.
#include <curses.h>
#include <getopt.h>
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
    "  --link NAME    jog the dro-sim started with --link NAME\n"
    "  --help, -h     this text\n"
    "  --version, -V  the version of this program\n"
    "More in man dro-jog.\n";

// Indexed by the digit key minus '1', so the order here must match the keys 1 to 4 named in the
// usage text.
const long step_sizes[] = {1, 10, 100, 1000};
const char* const link_lost = "The jog link to dro-sim was lost.";

const option long_options[] = {
    {"link", required_argument, nullptr, 'l'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The options: -1 to go on, else the exit status.
int read_options(int argc, char** argv, std::string& link_name) {
    opterr = 0;  // every message is ours
    // The '+' stops at the first word that is not an option, and the ':' makes a missing argument
    // come back as ':' instead of '?', so it gets its own message. 'l' is left out of the short
    // letters: the link is named only by the long option.
    for (int code; (code = ::getopt_long(argc, argv, "+:hV", long_options, nullptr)) != -1;) {
        switch (code) {
        case 'h': std::fputs(usage, stdout); return 0;
        case 'V': std::puts("dro-jog " DRO_VERSION); return 0;
        case 'l':
            link_name = optarg;
            if (!sim::valid_link_name(link_name)) {
                std::fprintf(stderr, "dro-jog: --link takes 1 to 32 letters, digits, '-' or '_', not '%s'\n",
                             link_name.c_str());
                return 2;
            }
            break;
        case ':': std::fputs("dro-jog: --link needs a name\n", stderr); return 2;
        default: {
            // A letter it does not know, or the whole word of a long option.
            const std::string wrong = optopt != 0 && optopt != 'l' && optopt != 'h' && optopt != 'V'
                                          ? std::string("-") + char(optopt)
                                          : argv[optind - 1];
            std::fprintf(stderr, "dro-jog: unknown option '%s' (try --help)\n", wrong.c_str());
            return 2;
        }
        }
    }
    // Plain words are refused too: "dro-jog foo --help" stops at foo and complains about it,
    // without reaching --help.
    if (optind < argc) {
        std::fprintf(stderr, "dro-jog: unknown option '%s' (try --help)\n", argv[optind]);
        return 2;
    }
    return -1;
}

// Why there is no dro-sim to jog, and what to do: a line for standard error.
void say_why(sim::jog_client::status s, sim::jog_refusal refusal, const std::string& path, const std::string& link_name) {
    const std::string which = link_name.empty() ? "no dro-sim is running for this user"
                                                : "no dro-sim is running with --link " + link_name;
    const std::string start = link_name.empty() ? "start dro-sim first" : "start it first";
    switch (s) {
    case sim::jog_client::status::ok: break;
    case sim::jog_client::status::not_running:
        // Where it looked: a dro-sim started with another XDG_RUNTIME_DIR keeps its link elsewhere.
        std::fprintf(stderr, "dro-jog: %s (no jog link at %s); %s.\n", which.c_str(), path.c_str(), start.c_str());
        break;
    case sim::jog_client::status::stale:
        std::fprintf(stderr,
                     "dro-jog: %s: the jog link %s is stale, left by a dro-sim that was killed; %s (it replaces "
                     "the link).\n",
                     which.c_str(), path.c_str(), start.c_str());
        break;
    case sim::jog_client::status::malformed:
        std::fprintf(stderr, "dro-jog: %s is not a jog link; remove it, then start dro-sim.\n", path.c_str());
        break;
    case sim::jog_client::status::refused:
        if (refusal == sim::jog_refusal::out_of_files)
            std::fprintf(stderr,
                         "dro-jog: the dro-sim at %s turned this dro-jog away: it has no open file left for it (its "
                         "ulimit -n); end another dro-jog, or start dro-sim with a higher limit.\n",
                         path.c_str());
        else if (refusal == sim::jog_refusal::too_many)
            std::fprintf(stderr, "dro-jog: the dro-sim at %s turned this dro-jog away: it serves %d dro-jogs at once.\n",
                         path.c_str(), sim::jog_max_clients);
        else
            std::fprintf(stderr,
                         "dro-jog: the dro-sim at %s turned this dro-jog away: it serves %d dro-jogs at once, and only "
                         "its own user's.\n",
                         path.c_str(), sim::jog_max_clients);
        break;
    case sim::jog_client::status::changed:
        std::fprintf(stderr,
                     "dro-jog: what answers at %s is not a dro-sim of this version run by you; end that program, "
                     "then start dro-sim.\n",
                     path.c_str());
        break;
    }
}

// What the screen shows and what was sent.
struct jog_screen {
    long sent[3] = {0, 0, 0};
    int size_index = 2;
    int last_axis = 0;
    std::string note;
};

void start_screen() {
    std::setlocale(LC_CTYPE, "");
    initscr();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    timeout(100);
}

void draw(sim::jog_client& link, const jog_screen& j) {
    erase();
    mvprintw(0, 0, "dro-jog: moving the simulated encoders of dro-sim");
    mvprintw(2, 0, "steps per key %ld   jog rate %u steps/s", step_sizes[j.size_index], link.rate());
    mvprintw(4, 0, "sent  X %+ld   Y %+ld   Z %+ld  (steps)", j.sent[0], j.sent[1], j.sent[2]);
    mvprintw(5, 0, "made  X %+lld   Y %+lld   Z %+lld", static_cast<long long>(link.made(0)),
             static_cast<long long>(link.made(1)), static_cast<long long>(link.made(2)));
    mvprintw(7, 0, "Left/Right X   Up/Down Y   PgUp/PgDn Z   1-4 step size");
    mvprintw(8, 0, "f/s rate   g glitch on last axis   q quit");
    mvprintw(10, 0, "%s", j.note.c_str());
    refresh();
}

// One key: false when it ends the run.
bool take_key(int key, sim::jog_client& link, jog_screen& j) {
    int axis = -1;
    long dir = 0;
    switch (key) {
    case KEY_LEFT: axis = 0; dir = -1; break;
    case KEY_RIGHT: axis = 0; dir = 1; break;
    case KEY_UP: axis = 1; dir = 1; break;
    case KEY_DOWN: axis = 1; dir = -1; break;
    case KEY_PPAGE: axis = 2; dir = 1; break;
    case KEY_NPAGE: axis = 2; dir = -1; break;
    case '1': case '2': case '3': case '4': j.size_index = key - '1'; break;
    case 'f':
        if (!link.set_rate(link.rate() >= sim::jog_max_rate / 2 ? sim::jog_max_rate : link.rate() * 2)) j.note = link_lost;
        break;
    case 's':
        if (!link.set_rate(link.rate() <= 1 ? 1 : link.rate() / 2)) j.note = link_lost;
        break;
    case 'g':
        j.note = link.glitch(j.last_axis) ? std::string("glitch sent on ") + char('X' + j.last_axis) : link_lost;
        break;
    case 'q': case 27: return false;
    case 12: clearok(curscr, TRUE); break;  // Ctrl+L: the whole screen sent again
    default: break;
    }
    if (axis >= 0) {
        if (link.move(axis, dir * step_sizes[j.size_index])) {
            j.sent[axis] += dir * step_sizes[j.size_index];
            j.note.clear();
        } else {
            j.note = link_lost;
        }
        j.last_axis = axis;
    }
    return true;
}

// The link to the dro-sim of `link_name`: 0 when open, else the exit status (said why).
int open_link(sim::jog_client& link, const std::string& link_name) {
    std::string folder, why;
    if (!sim::jog_link_folder(false, folder, why)) {
        std::fprintf(stderr, "dro-jog: %s\n", why.c_str());
        return 1;
    }
    const std::string path = sim::jog_link_file(folder, link_name);
    if (const auto s = link.open(path); s != sim::jog_client::status::ok) {
        say_why(s, link.refusal(), path, link_name);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string link_name;
    if (const int status = read_options(argc, argv, link_name); status >= 0) return status;
    sim::jog_client link;
    if (const int status = open_link(link, link_name); status != 0) return status;
    if (!::isatty(0) || !::isatty(1)) {
        std::fputs("dro-jog: standard input and output must be a terminal\n", stderr);
        return 1;
    }
    start_screen();
    jog_screen j;
    for (bool running = true; running;) {
        if (!link.alive()) {
            j.note = "dro-sim has ended.";
            running = false;
        }
        draw(link, j);
        if (running) running = take_key(getch(), link, j);
    }
    endwin();
    if (!j.note.empty()) std::printf("%s\n", j.note.c_str());
    std::printf("sent X %+ld, Y %+ld, Z %+ld steps\n", j.sent[0], j.sent[1], j.sent[2]);
    return 0;
}
