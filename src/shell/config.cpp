#include "shell/config.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "state/settings.h"
#include "state/state.h"

namespace {

const char* const config_path = "encode.cfg";

// Far more than any settings file holds: reading stops here.
constexpr long config_size_bound = 1L << 20;

// Reads the file as a stream of characters: each number starts where the last one stopped,
// after any whitespace, and a number that cannot be read, or the end of the file, ends the
// reading.
class number_reader {
public:
    explicit number_reader(std::FILE* f) : f_(f) {}

    // The bound was met: the rest of the file is not read.
    bool past_bound() const { return past_bound_; }

    // An editor's UTF-8 byte-order mark before the first number. A mark cut short is no mark:
    // the first number then cannot be read, as it could not with the bytes in its way.
    void skip_byte_order_mark() {
        static const int mark[] = {0xEF, 0xBB, 0xBF};
        for (int i = 0; i < 3; ++i) {
            if (peek() != mark[i]) {
                if (i > 0) next_ = mark[0];
                return;
            }
            take();
        }
    }

    // Whole number with the usual base prefixes (0 octal, 0x hex). Sets `value` (saturated
    // to the 64-bit range) and returns false when no digit could be read.
    bool whole(long long& value) {
        skip_space();
        bool negative = false;
        int c = peek();
        if (c == '+' || c == '-') {
            negative = c == '-';
            take();
            c = peek();
        }
        int base = 10;
        bool digits = false;
        if (c == '0') {
            take();
            digits = true;
            base = 8;
            c = peek();
            if (c == 'x' || c == 'X') {
                take();
                base = 16;
                digits = false;
            }
        }
        unsigned long long magnitude = 0;
        bool overflow = false;
        for (;;) {
            const int d = digit(peek(), base);
            if (d < 0) break;
            take();
            digits = true;
            if (magnitude > (ULLONG_MAX - unsigned(d)) / unsigned(base)) overflow = true;
            else magnitude = magnitude * unsigned(base) + unsigned(d);
        }
        if (!digits) return false;
        const unsigned long long limit = negative ? 1ULL << 63 : (1ULL << 63) - 1;
        if (overflow || magnitude > limit) magnitude = limit;
        value = negative ? -static_cast<long long>(magnitude - 1) - 1 : static_cast<long long>(magnitude);
        if (negative && magnitude == 0) value = 0;
        return true;
    }

    // Decimal real: sign, digits with one point, optional exponent.
    bool real(long double& value) {
        skip_space();
        std::string text;
        int c = peek();
        if (c == '+' || c == '-') {
            text.push_back(char(take()));
            c = peek();
        }
        bool digits = false;
        while (is_digit(peek())) {
            text.push_back(char(take()));
            digits = true;
        }
        if (peek() == '.') {
            text.push_back(char(take()));
            while (is_digit(peek())) {
                text.push_back(char(take()));
                digits = true;
            }
        }
        if (!digits) return false;
        if (peek() == 'e' || peek() == 'E') {
            // Only an exponent with digits belongs to the number.
            std::string exp(1, char(take()));
            if (peek() == '+' || peek() == '-') exp.push_back(char(take()));
            if (is_digit(peek())) {
                while (is_digit(peek())) exp.push_back(char(take()));
                text += exp;
            } else {
                return false;
            }
        }
        value = std::strtold(text.c_str(), nullptr);
        // Too large for a real: it would be written back as "inf", which no reading takes.
        return !std::isinf(value);
    }

    // Only whitespace is left: the file has ended.
    bool at_end() {
        skip_space();
        return peek() == EOF;
    }

private:
    static bool is_digit(int c) { return c >= '0' && c <= '9'; }
    static int digit(int c, int base) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        return d >= 0 && d < base ? d : -1;
    }
    // Past the bound the file reads as ended, so a huge file neither fills memory nor
    // takes long.
    int peek() {
        if (!have_) {
            if (taken_ >= config_size_bound) {
                past_bound_ = past_bound_ || std::getc(f_) != EOF;
                next_ = EOF;
            } else {
                next_ = std::getc(f_);
                if (next_ != EOF) ++taken_;
            }
            have_ = true;
        }
        return next_;
    }
    int take() {
        const int c = peek();
        have_ = false;
        return c;
    }
    void skip_space() {
        for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; c = peek()) take();
    }

    std::FILE* f_;
    int next_ = EOF;
    bool have_ = false;
    long taken_ = 0;
    bool past_bound_ = false;
};

}  // namespace

namespace {

std::string number_named(const setting& s) { return "number " + std::to_string(s.line) + " (" + s.name + ")"; }

std::string bound_text() { return "it is larger than " + std::to_string(config_size_bound >> 20) + " MiB, far more than a settings file"; }

}  // namespace

read_end read_configuration(std::FILE* f) {
    number_reader in(f);
    in.skip_byte_order_mark();
    const auto stopped = [&](const setting& s, const char* what) {
        return read_end{false, in.past_bound() ? bound_text() : "reading stopped at " + number_named(s) + ": " + what};
    };
    for (const setting& s : settings) {
        // The end of the file is no number that cannot be read: this field and every later
        // one keep their values.
        if (in.at_end()) return in.past_bound() ? read_end{false, bound_text()} : read_end{};
        if (s.type == setting_type::real) {
            long double v;
            if (!in.real(v)) return stopped(s, "not a number");  // the field keeps its default
            put_real(s, v);
            continue;
        }
        long long v = 0;
        if (!in.whole(v)) {
            put_whole(s, 0);
            return stopped(s, "not a whole number");
        }
        const whole_clamp c = clamp_whole(s.type, v);
        put_whole(s, c.value);
        if (c.clamped) return stopped(s, "out of range");
    }
    // Whatever follows the 45 numbers would be lost by the next save.
    if (!in.at_end() || in.past_bound())
        return read_end{false, in.past_bound() ? bound_text() : "more follows its " + std::to_string(setting_count) + " numbers"};
    return read_end{};
}

namespace {

class disk_file_system final : public config_file_system {
public:
    save_result save(const std::string& path, const std::string& text, const save_care& care) override {
        return save_whole_file(path, text, care);
    }
};

disk_file_system default_fs;
config_file_system* file_system = &default_fs;

// How the load at start-up went, for the save at exit.
enum class loaded { not_yet, clean, missing, unreadable, damaged };
loaded load_state = loaded::not_yet;
std::string load_problem;  // what was wrong, for unreadable and damaged
file_seen seen_at_load;

void wait_for_key(const std::string& text) {
    console::plain_write(text);
    console::plain_wait_key();
}

}  // namespace

void set_config_file_system(config_file_system* fs) { file_system = fs ? fs : &default_fs; }

void forget_configuration_load() {
    load_state = loaded::not_yet;
    load_problem.clear();
    seen_at_load = file_seen{};
}

void load_configuration() {
    std::string refused;
    std::FILE* f = open_own_file(config_path, refused, &seen_at_load);
    if (!f && !refused.empty()) {
        // There is a file, and it may hold settings: the save at exit does not replace it
        // unless the operator says so.
        load_state = loaded::unreadable;
        load_problem = refused;
        wait_for_key("\nCannot read ENCODE.CFG\n" + std::string(config_path) + ": " + refused +
                     "\nLoading default settings; at exit the file is replaced only if you say so.\nPress any key to continue...");
        return;
    }
    if (!f) {
        load_state = loaded::missing;
        wait_for_key("\nENCODE.CFG file does not exist in current directory.  Loading default settings.\nPress any key to continue...");
        return;
    }
    const read_end end = read_configuration(f);
    std::fclose(f);
    if (end.clean) {
        load_state = loaded::clean;
        return;
    }
    load_state = loaded::damaged;
    load_problem = end.problem;
    // Said without a wait: the run goes on as the file's own rules have it, and the text
    // stays on the terminal above the screen.
    console::plain_write("\nENCODE.CFG did not load cleanly\n" + std::string(config_path) + ": " + end.problem +
                         "\nThe settings not read take their start-up values; the file's bytes are kept beside it at "
                         "exit.\n");
}

std::string configuration_text() {
    std::string text;
    char buf[64];
    for (const setting& s : settings) {
        switch (s.type) {
        case setting_type::whole16: std::snprintf(buf, sizeof buf, "%d", int(whole_value(s))); break;
        case setting_type::whole32: std::snprintf(buf, sizeof buf, "%ld", long(whole_value(s))); break;
        case setting_type::real: std::snprintf(buf, sizeof buf, "%.14Lg", real_value(s)); break;
        }
        text += buf;
        if (s.line < setting_count) text += '\n';
    }
    return text;
}

bool save_configuration() {
    const std::string path = config_path;
    save_care care;
    if (load_state != loaded::not_yet) care.as_read = &seen_at_load;
    care.keep_old = load_state == loaded::damaged;
    if (load_state == loaded::unreadable) {
        console::plain_write("\nENCODE.CFG was not read at start-up\n" + path + ": " + load_problem +
                             "\nThis run's settings would replace it. Press y to save them (the old file is\n"
                             "kept beside it), any other key to keep the file as it is...");
        if (console::plain_read_key() != 'y') {
            console::plain_write("\nCannot write ENCODE.CFG\n" + path + ": not read at start-up, so kept as it is\n");
            return false;
        }
        console::plain_write("\n");
        care.keep_old = true;
        care.as_read = nullptr;  // the operator has seen what is there
    }
    const std::string text = configuration_text();
    save_result r;
    {
        // Ctrl+C, kill or a hang-up in the few milliseconds of a save would leave a temporary
        // file or half a file: they wait until the file is complete, then take effect.
        const platform::signals_held held;
        r = file_system->save(path, text, care);
    }
    if (!r.refused.empty()) {
        wait_for_key("\nCannot write ENCODE.CFG\n" + path + ": " + r.refused + "\n");
        return false;
    }
    // The exit goes on: what was kept, and where, stays on the terminal.
    if (!r.kept_other.empty())
        console::plain_write("\nENCODE.CFG was changed by another program while this one ran: that version is kept as " +
                             r.kept_other + "; this run's settings are in " + path + "\n");
    else if (!r.kept_old.empty())
        console::plain_write("\nENCODE.CFG had not loaded cleanly: its old bytes are kept as " + r.kept_old +
                             "; this run's settings are in " + path + "\n");
    return true;
}
