/*
 * Turns a text script of moves and waits into the timed segments of a motion plan. The loader
 * reads a regular file into memory and hands it to the parser, which takes one bounded line at a
 * time, cuts comments, splits words and passes them to the `reading` struct. That struct carries
 * the units and line number from line to line, so a units line affects only the moves below it.
 * The first fault ends the parse with a message, and the caller's plan is written only after every
 * check has passed.
 */
#include "sim/motion_script.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include <sys/stat.h>

#include "platform/files.h"

namespace sim {
namespace {

constexpr double max_steps = 1e9;       // one move's distance
constexpr double max_rate = 1e6;        // steps per second
constexpr double min_rate = 1e-3;       // steps per second
constexpr double max_seconds = 1e6;     // one move or wait
constexpr long max_steps_per_rev = 1000000;
// Far beyond any script written by hand; what a device or a wrong file would feed without end.
constexpr std::size_t max_line_length = 1000;
constexpr std::size_t max_script_bytes = 1 << 20;
// A round that repeats takes at least this long: a shorter one is a typing slip, and would
// turn the machine over faster than anything could read it.
constexpr double min_round_seconds = 1e-3;

std::string too_large(const std::string& file) {
    return file + ": a motion script may be at most " + std::to_string(max_script_bytes) + " bytes (1 MiB)";
}

std::string shown_seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g s", s);
    return text;
}

// `end` means no character was left at all; an empty line is still a `line`.
enum class got { line, end, too_long, too_large };

// One line without its end, taking no more than the limits allow.
got next_line(std::istream& in, std::string& text, std::size_t& total) {
    // `total` runs on across calls and counts newlines too, so the caller sets it to 0 once per
    // script, not per line.
    text.clear();
    bool any = false;
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        any = true;
        if (++total > max_script_bytes) return got::too_large;
        if (c == '\n') return got::line;
        // Tested after the newline and before the append: a line of exactly 1000 characters
        // passes, and the 1001st is refused. Comment text counts, since '#' is cut later.
        if (text.size() == max_line_length) return got::too_long;
        text += static_cast<char>(c);
    }
    // A last line without a newline still counts, while a newline at the very end adds no empty
    // line.
    return any ? got::line : got::end;
}

// A word as it may be shown in a message: printable, not too long.
std::string shown(const std::string& word) {
    std::string out;
    for (const char c : word) {
        // Tested before appending, so a word of 24 characters is shown whole and only a longer one
        // gets the dots.
        if (out.size() == 24) {
            out += "...";
            break;
        }
        out += (c >= 32 && c < 127) ? c : '?';
    }
    return out;
}

// The word between quotes. Built by appending: GCC 12 at -O3 warns falsely about
// "..." + std::string&&.
std::string quoted(const std::string& word) {
    std::string out = "'";
    out += shown(word);
    out += "'";
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The whole word must be used up: "1e3" passes, "1.5x" and "+5" do not. from_chars also accepts
// "inf" and "nan", which isfinite then turns away.
bool number(const std::string& word, double& value) {
    const char* end = word.data() + word.size();
    const auto r = std::from_chars(word.data(), end, value, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(value);
}

// Where the script is read: its units, and the line for messages.
struct reading {
    // Keeps a reference to the name, which must outlive this object.
    explicit reading(const std::string& name) : file(name) {}
    const std::string& file;
    int line = 0;
    double steps_per_unit = 1;
    bool in_revs = false;
    std::string error;

    // Returns false so that a check can record its message and leave in one statement.
    bool fail(const std::string& what) {
        error = file + ":" + std::to_string(line) + ": " + what;
        return false;
    }

    bool parse_number(const std::string& word, const char* what, double& value) {
        if (number(word, value)) return true;
        return fail(quoted(word) + " is not a number (" + what + ")");
    }

    bool units(const std::vector<std::string>& w) {
        const std::string kind = w.size() > 1 ? lower(w[1]) : "";
        if ((kind == "steps" || kind == "step") && w.size() == 2) {
            in_revs = false;
            steps_per_unit = 1;
            return true;
        }
        if ((kind == "rev" || kind == "revs") && w.size() == 3) {
            double n = 0;
            if (!parse_number(w[2], "steps per revolution", n)) return false;
            // Whole and in range, so the cast to long in move's message is exact.
            if (n < 1 || n > max_steps_per_rev || n != std::floor(n))
                return fail("steps per revolution must be a whole number from 1 to 1000000, not " + shown(w[2]));
            in_revs = true;
            steps_per_unit = n;
            return true;
        }
        return fail("units takes 'steps' or 'rev' and the steps in one revolution (units rev 1440)");
    }

    bool wait(const std::vector<std::string>& w, motion_plan& plan) {
        if (w.size() != 2) return fail("wait takes one number of seconds (wait 1.5)");
        double s = 0;
        if (!parse_number(w[1], "seconds", s)) return false;
        if (!(s > 0 && s <= max_seconds)) return fail("a wait must be more than 0 and at most 1000000 seconds");
        // All rates 0: the machine stands still for this long.
        plan.segments.push_back(segment{s, {0, 0, 0}});
        return true;
    }

    bool move(const std::vector<std::string>& w, motion_plan& plan) {
        double steps[3] = {0, 0, 0};
        bool given[3] = {false, false, false};
        std::size_t i = 1;
        // Takes axis and distance in pairs until 'at' or the end of the line; `i` then tells the
        // checks below which of the two stopped it.
        while (i < w.size() && lower(w[i]) != "at") {
            const std::string axis = lower(w[i]);
            if (axis.size() != 1 || axis[0] < 'x' || axis[0] > 'z')
                return fail(quoted(w[i]) + " is not an axis (x, y or z)");
            const int a = axis[0] - 'x';
            if (given[a]) return fail(std::string("axis ") + axis + " is given twice in one move");
            if (i + 1 >= w.size() || lower(w[i + 1]) == "at")
                return fail(std::string("axis ") + axis + " has no distance");
            double d = 0;
            if (!parse_number(w[i + 1], "a distance", d)) return false;
            const double s = d * steps_per_unit;
            const double whole = std::round(s);
            // Decimal revolutions seldom multiply out exactly, so a small relative error is
            // forgiven. At 1440 steps per revolution, 0.3333333 gives 479.999952 and is taken as
            // 480, while 0.333 gives 479.52 and is refused.
            if (std::fabs(s - whole) > 1e-6 * std::max(1.0, std::fabs(s)))
                return fail(in_revs ? shown(w[i + 1]) + " rev is not a whole number of steps at " +
                                          std::to_string(static_cast<long>(steps_per_unit)) + " steps per revolution"
                                    : "a distance in steps must be a whole number, not " + shown(w[i + 1]));
            if (std::fabs(whole) > max_steps) return fail("a move may be at most 1000000000 steps");
            steps[a] = whole;
            given[a] = true;
            i += 2;
        }
        // Must come before the next check: a bare "move" meets both conditions, and this message
        // explains more.
        if (i == 1) return fail("move takes an axis and a distance, then 'at' and a rate (move x 2500 at 1000)");
        if (i >= w.size()) return fail("the move has no 'at' and rate (move x 2500 at 1000)");
        if (i + 1 >= w.size()) return fail("'at' has no rate after it");
        if (i + 2 < w.size()) return fail(quoted(w[i + 2]) + " after the rate: a move ends with its rate");
        double r = 0;
        if (!parse_number(w[i + 1], "a rate", r)) return false;
        // The limits apply after conversion to steps: at 1440 steps per revolution, a rate of 1000
        // is 1440000 and too fast. A negative rate fails too, as direction comes from the sign of
        // the distance.
        const double rate = r * steps_per_unit;
        if (!(rate >= min_rate && rate <= max_rate))
            return fail(std::string("the rate must be more than 0 and at most 1000000 steps per second, not ") +
                        shown(w[i + 1]) + (in_revs ? " rev" : ""));
        const double longest = std::max({std::fabs(steps[0]), std::fabs(steps[1]), std::fabs(steps[2])});
        // Also keeps the division by `seconds` below from being 0 / 0.
        if (longest == 0) return fail("nothing moves: every distance is 0 (use wait to stand still)");
        const double seconds = longest / rate;
        if (seconds > max_seconds) return fail("this move would take longer than 1000000 seconds");
        segment seg{seconds, {0, 0, 0}};
        // The given rate belongs to the axis with the farthest to go; the others are slowed so
        // that all arrive together. "move x 2500 y -500 at 1000" lasts 2.5 s, with x at 1000 and y
        // at -200 steps per second.
        for (int a = 0; a < 3; ++a) seg.rate[a] = steps[a] / seconds;
        plan.segments.push_back(seg);
        return true;
    }
};

}  // namespace

bool parse_motion_script(std::istream& in, const std::string& file_name, motion_plan& plan, std::string& error) {
    motion_plan out;
    reading r(file_name);
    int repeat_line = 0;
    std::string text;
    std::size_t total = 0;
    for (got g; (g = next_line(in, text, total)) != got::end;) {
        // Counted before anything can fail or be skipped, so messages number lines from 1 and
        // `repeat_line` is 0 only while no repeat was seen.
        ++r.line;
        if (g == got::too_large) {
            error = too_large(file_name);
            return false;
        }
        if (g == got::too_long) {
            r.fail("a line may be at most " + std::to_string(max_line_length) + " characters");
            error = r.error;
            return false;
        }
        if (const auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        // Splitting on white space also drops the carriage return of a CRLF line end.
        std::istringstream words(text);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        const std::string command = lower(w[0]);
        // Comes after the skip of empty lines, so blanks and comments may still follow repeat.
        if (repeat_line != 0) {
            r.fail(quoted(w[0]) + " after repeat (line " + std::to_string(repeat_line) +
                   "): repeat must be the last line");
            error = r.error;
            return false;
        }
        bool ok = true;
        if (command == "move") ok = r.move(w, out);
        else if (command == "wait") ok = r.wait(w, out);
        else if (command == "units") ok = r.units(w);
        else if (command == "repeat") {
            if (w.size() != 1) ok = r.fail("repeat takes nothing after it");
            repeat_line = r.line;
            out.repeat = true;
        } else {
            ok = r.fail("unknown command '" + shown(w[0]) + "' (move, wait, units or repeat)");
        }
        if (!ok) {
            error = r.error;
            return false;
        }
    }
    // next_line sees a failed read as the end of input; without this test, a script cut short by
    // one could pass as complete.
    if (in.bad()) {
        error = file_name + ": cannot be read";
        return false;
    }
    if (out.segments.empty()) {
        error = file_name + ": the script has no move or wait";
        return false;
    }
    // Only the sum counts, so this waits for the last segment. A lone "move x 1 at 2000" lasts
    // 0.0005 s and cannot repeat; with "wait 0.001" added, the round is 0.0015 s and can.
    if (out.repeat) {
        double round = 0;
        for (const segment& s : out.segments) round += s.seconds;
        if (round < min_round_seconds) {
            error = file_name + ":" + std::to_string(repeat_line) +
                    ": a round that repeats must take at least 0.001 seconds (this one takes " +
                    shown_seconds(round) + ")";
            return false;
        }
    }
    // Only these two members are replaced; whatever else the plan holds stays as the caller set
    // it.
    plan.segments = std::move(out.segments);
    plan.repeat = out.repeat;
    return true;
}

bool load_motion_script(const std::string& path, motion_plan& plan, std::string& error) {
    // Only a regular file: a device never ends, and a pipe with no writer would wait for ever.
    std::FILE* f = open_regular_file(path.c_str());
    if (!f) {
        // Saved first, because the stat below may overwrite errno. That stat only chooses the
        // message.
        const int open_error = errno;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            error = path + ": a motion script must be a regular file";
        else
            error = path + ": cannot open the motion script: " + std::strerror(open_error);
        return false;
    }
    struct stat st {};
    // Faults are gathered here instead of returned at once, so that every path reaches the one
    // fclose.
    std::string text, fault;
    if (::fstat(::fileno(f), &st) == 0 && st.st_size > static_cast<off_t>(max_script_bytes)) {
        fault = too_large(path);
    } else {
        // Up to one byte over the limit, so that a file grown meanwhile still meets it.
        char chunk[4096];
        // Whole chunks are appended, so the text can pass the limit by up to 4096 bytes;
        // next_line's own count then refuses it.
        for (std::size_t n; text.size() <= max_script_bytes && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            text.append(chunk, n);
        if (std::ferror(f)) fault = path + ": cannot be read";
    }
    std::fclose(f);
    if (!fault.empty()) {
        error = fault;
        return false;
    }
    std::istringstream in(text);
    return parse_motion_script(in, path, plan, error);
}

}  // namespace sim
