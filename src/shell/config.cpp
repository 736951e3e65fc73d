#include "shell/config.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "platform/ending_signals.h"
#include "platform/files.h"
#include "state/state.h"

namespace {

const char* const config_path = "encode.cfg";

// The numbers of the file, in order.
constexpr int number_count = 45;
enum class kind { i16, i32, real };
struct field {
    kind k;
    void* p;
};
using field_list = std::array<field, number_count>;

field_list fields() {
    field_list out{};
    int n = 0;
    auto put = [&](kind k, void* p) { out[n++] = field{k, p}; };
    put(kind::i16, &lpt_data_port);
    put(kind::i16, &time_display);
    for (auto& u : unit) put(kind::real, &u);
    for (auto& b : backlash) put(kind::real, &b.distance);
    for (auto& b : backlash) put(kind::i16, &b.on);
    for (auto& b : backlash) put(kind::i16, &b.tension);
    for (auto& c : channel) put(kind::i16, &c.show_errors);
    for (auto& c : channel) put(kind::i16, &c.places);
    for (auto& c : channel) put(kind::i16, &c.count_dir);
    for (auto& c : channel) put(kind::i16, &c.conversion);
    put(kind::i16, &lpt_data_port);
    put(kind::i16, &lpt_status_port);
    put(kind::i16, &lpt_control_port);
    put(kind::i16, &irq_vector);
    put(kind::i16, &irq_mask_bit);
    for (auto& r : rotary) put(kind::i16, &r.on);
    for (auto& r : rotary) put(kind::i16, &r.dms);
    for (auto& r : rotary) put(kind::i32, &r.counts_per_rev);
    for (auto& r : rotary) put(kind::i16, &r.show_revolutions);
    put(kind::i16, &irq_on);
    put(kind::i16, &time_display);
    return out;
}

// Reads the file as a stream of characters: each number starts where the last one stopped,
// after any whitespace, and a number that cannot be read, or the end of the file, ends the
// reading.
class number_reader {
public:
    explicit number_reader(std::FILE* f) : f_(f) {}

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
    int peek() {
        if (!have_) {
            next_ = std::getc(f_);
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
};

}  // namespace

void read_configuration(std::FILE* f) {
    number_reader in(f);
    in.skip_byte_order_mark();
    for (const field& fd : fields()) {
        // The end of the file is no number that cannot be read: this field and every later
        // one keep their values.
        if (in.at_end()) return;
        if (fd.k == kind::real) {
            long double v;
            if (!in.real(v)) return;  // the field keeps its default
            *static_cast<real80*>(fd.p) = v;
            continue;
        }
        long long v = 0;
        if (!in.whole(v)) {
            if (fd.k == kind::i16) *static_cast<int16*>(fd.p) = 0;
            else *static_cast<int32*>(fd.p) = 0;
            return;
        }
        if (fd.k == kind::i16) {
            // The whole 16-bit range: the dialogs keep the low 16 bits of an entry, so -32768
            // is a value this program writes.
            if (v > INT16_MAX || v < INT16_MIN) {
                *static_cast<int16*>(fd.p) = v > 0 ? INT16_MAX : INT16_MIN;
                return;
            }
            *static_cast<int16*>(fd.p) = static_cast<int16>(v);
        } else {
            if (v > INT32_MAX || v < INT32_MIN) {
                *static_cast<int32*>(fd.p) = v > 0 ? INT32_MAX : INT32_MIN;
                return;
            }
            *static_cast<int32*>(fd.p) = static_cast<int32>(v);
        }
    }
}

namespace {

class disk_file_system final : public config_file_system {
public:
    std::string write_whole(const std::string& path, const std::string& text) override { return write_whole_file(path, text); }
};

disk_file_system default_fs;
config_file_system* file_system = &default_fs;

// Ctrl+C, kill or a hang-up in the few milliseconds of a save would leave a temporary file or
// half a file: they wait until the file is complete, then take effect. Any thread may take a
// signal sent to the process, so blocking it on this thread is not enough: the handlers are
// swapped for one that only notes the signal. Every signal that would end the program from
// outside is held so, not only the usual four.
std::atomic<std::uint64_t> noted_signals{0};

extern "C" void note_signal(int sig) {
    if (sig > 0 && sig <= 64) noted_signals.fetch_or(std::uint64_t(1) << (sig - 1));
}

class signals_held {
public:
    signals_held() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig = 1; sig < platform::signal_count() && sig <= 64; ++sig)
            if (platform::ends_the_process_from_outside(sig)) sigaddset(&set, sig);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
        noted_signals.store(0);
        struct sigaction note {};
        note.sa_handler = note_signal;
        sigemptyset(&note.sa_mask);
        note.sa_flags = SA_RESTART;
        for (int sig = 1; sig < platform::signal_count() && sig <= 64; ++sig) {
            if (!platform::ends_the_process_from_outside(sig)) continue;
            ::sigaction(sig, nullptr, &old_[sig]);
            // An ignored signal stays ignored.
            if (old_[sig].sa_handler != SIG_IGN) ::sigaction(sig, &note, nullptr);
        }
        // A file size limit fails the save with a message instead of ending the program.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &old_xfsz_);
    }
    ~signals_held() {
        ::sigaction(SIGXFSZ, &old_xfsz_, nullptr);
        for (int sig = 1; sig < platform::signal_count() && sig <= 64; ++sig)
            if (platform::ends_the_process_from_outside(sig)) ::sigaction(sig, &old_[sig], nullptr);
        const std::uint64_t noted = noted_signals.exchange(0);
        // Raised while still blocked here, they arrive at their own handlers with the old mask.
        for (int sig = 1; sig <= 64; ++sig)
            if (noted & (std::uint64_t(1) << (sig - 1))) ::raise(sig);
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t old_mask_{};
    struct sigaction old_[65] {};
    struct sigaction old_xfsz_ {};
};

}  // namespace

void set_config_file_system(config_file_system* fs) { file_system = fs ? fs : &default_fs; }

void load_configuration() {
    std::string refused;
    std::FILE* f = open_own_file(config_path, refused);
    if (!f && !refused.empty()) {
        console::plain_write("\nCannot read ENCODE.CFG\n" + std::string(config_path) + ": " + refused +
                             "\nLoading default settings.\nPress any key to continue...");
        console::plain_wait_key();
        return;
    }
    if (!f) {
        console::plain_write("\nENCODE.CFG file does not exist in current directory.  Loading default settings.\nPress any key to continue...");
        console::plain_wait_key();
        return;
    }
    read_configuration(f);
    std::fclose(f);
}

std::string configuration_text() {
    const field_list list = fields();
    std::string text;
    char buf[64];
    for (int i = 0; i < number_count; ++i) {
        switch (list[i].k) {
        case kind::i16: std::snprintf(buf, sizeof buf, "%d", int(*static_cast<int16*>(list[i].p))); break;
        case kind::i32: std::snprintf(buf, sizeof buf, "%ld", long(*static_cast<int32*>(list[i].p))); break;
        case kind::real: std::snprintf(buf, sizeof buf, "%.14Lg", *static_cast<real80*>(list[i].p)); break;
        }
        text += buf;
        if (i + 1 < number_count) text += '\n';
    }
    return text;
}

bool save_configuration() {
    const std::string text = configuration_text();
    std::string why;
    {
        const signals_held held;
        why = file_system->write_whole(config_path, text);
    }
    if (why.empty()) return true;
    console::plain_write("\nCannot write ENCODE.CFG\n" + std::string(config_path) + ": " + why + "\n");
    console::plain_wait_key();
    return false;
}
