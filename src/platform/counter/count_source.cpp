#include "platform/counter/count_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace counter {
namespace {

using clock = std::chrono::steady_clock;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch()).count();
}

// Raw bytes at the protocol's rate, one byte a read at least, never a line discipline.
bool make_raw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B500000);
    // CLOCAL ignores the modem control lines, so a missing carrier does not count as a hang-up;
    // CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    // With O_NONBLOCK a read then returns what there is, or EAGAIN; 0 only at a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
    ::tcflush(fd, TCIFLUSH);
    return true;
}

void ask_banner(int fd) {
    static const char ask[] = "?\r\n";
    // A failed or short write is let go because the callers ask again while no banner has come.
    [[maybe_unused]] const ssize_t n = ::write(fd, ask, sizeof ask - 1);
}

// Reads what the device sends into `parser` (its lines to `sink`), with `read_ns` the time
// of each read, until `turn` (called after every read or every 100 ms) says to stop, a byte
// on `wake` comes, or the device fails (hung up, gone). False when it failed.
template <typename Turn>
bool listen(int fd, int wake, frame_parser& parser, line_sink& sink, std::int64_t& read_ns, Turn turn) {
    char buffer[4096];
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(p, wake >= 0 ? 2 : 1, 100);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && (p[0].revents & POLLIN)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0) return false;  // hung up
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR) return false;  // EIO: the device went away
            } else {
                read_ns = now_ns();
                parser.feed(buffer, static_cast<std::size_t>(n), sink);
            }
        } else if (ready > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            return false;
        }
        if (ready > 0 && wake >= 0 && (p[1].revents & POLLIN)) return true;
        if (!turn()) return true;
    }
}

// Internal states; `connected` is live or silent by the time since the last good frame.
constexpr int connected = 100;

}  // namespace

std::string link_message(link state, const std::string& path) {
    switch (state) {
    case link::opening: return "Waiting for the counter adapter on " + path + ".";
    case link::live: return "The counter adapter on " + path + " is counting.";
    case link::silent: return "The counter adapter on " + path + " sends nothing: check its cable.";
    case link::unplugged: return path + " is not there: is the counter adapter plugged in?";
    case link::no_permission:
        return "No permission to open " + path +
               ". Serial lines belong to the dialout group: join it with\n"
               "  sudo adduser $USER dialout\nthen log out and in again.";
    case link::not_adapter:
        return path + " sent no counter adapter banner in " +
               std::to_string(banner_wait.count() / 1000) +
               " seconds: it is not a counter adapter, or not one that speaks this protocol.";
    case link::incompatible:
        return "The device on " + path + " speaks another protocol version or has another number of axes.";
    case link::busy: return path + " is in use by another program: it is left alone.";
    case link::refused: return path + " is not a serial line: it is left alone.";
    case link::other_device:
        return path + " leads to another device than the counter adapter first opened there: it is left alone.";
    }
    return {};
}

namespace {

struct link_text {
    const char* words;   // for the menu's line
    const char* reason;  // after "COUNTER NOT LIVE: " on the readout, or nullptr
};

link_text text_of(link state) {
    switch (state) {
    case link::live: return {"live", nullptr};
    case link::opening:
    case link::silent: return {"not live", nullptr};
    case link::unplugged: return {"unplugged", "UNPLUGGED"};
    case link::no_permission: return {"no permission", "NO PERMISSION"};
    case link::not_adapter: return {"no banner", "NO BANNER"};
    case link::incompatible: return {"wrong protocol", "WRONG PROTOCOL"};
    case link::busy: return {"in use elsewhere", "IN USE ELSEWHERE"};
    case link::refused: return {"refused", "NOT A SERIAL LINE"};
    case link::other_device: return {"another device", "ANOTHER DEVICE"};
    }
    return {"not live", nullptr};
}

}  // namespace

const char* link_words(link state) { return text_of(state).words; }

std::string link_mark(link state) {
    if (state == link::live) return {};
    const link_text t = text_of(state);
    return t.reason ? std::string("COUNTER NOT LIVE: ") + t.reason : std::string("COUNTER NOT LIVE");
}

bool plausible_move(std::int64_t steps, std::int64_t ns, std::uint32_t rate) {
    const std::int64_t size = steps < 0 ? -steps : steps;
    if (size >= (std::int64_t{1} << 30)) return false;
    if (ns < 0) ns = 0;
    const long double seconds = static_cast<long double>(ns) * 1e-9L +
                                std::chrono::duration<long double>(buffering_slack).count();
    // One edge more: a move that began just before the first frame and ends just after.
    return static_cast<long double>(size) <= static_cast<long double>(rate) * seconds + 1.0L;
}

class count_source::sink final : public line_sink {
public:
    explicit sink(count_source& s) : s_(s) {}
    void banner(const banner_fields& b) override {
        if (b.protocol != proto::version || b.axes != proto::axes || b.rate == 0) {
            s_.session_ = false;
            s_.set_state(link::incompatible);
            s_.verdict_.store(true, std::memory_order_release);
            return;
        }
        const bool known = s_.have_banner();
        const bool new_boot = known && b.boot_id != s_.boot_.load(std::memory_order_relaxed);
        s_.boot_.store(b.boot_id, std::memory_order_relaxed);
        s_.caps_e_.store(b.counts_invalid, std::memory_order_relaxed);
        s_.rate_ = b.rate;
        s_.session_ = true;
        keep_board_running(s_.fd_);
        s_.ask_now_ = false;
        if (new_boot) {
            s_.have_seq_ = false;
            if (b.boot_id != s_.announced_) restart_only(b.boot_id);
        }
        s_.announced_ = b.boot_id;
        s_.state_.store(connected, std::memory_order_release);
        s_.banners_.fetch_add(1, std::memory_order_release);
        s_.verdict_.store(true, std::memory_order_release);
    }
    void frame(const proto::frame& f) override {
        if (!s_.have_banner() || f.boot != s_.boot_.load(std::memory_order_relaxed)) {
            // A session whose banner has not come: nothing of it is applied against the
            // counts of another. A new boot id is a restart, shown at once.
            if (s_.have_banner() && f.boot != s_.announced_) {
                s_.announced_ = f.boot;
                restart_only(f.boot);
            }
            s_.session_ = false;
            s_.ask_now_ = true;
            return;
        }
        reading r{};
        r.boot_id = f.boot;
        r.counts_invalid = s_.caps_e_.load(std::memory_order_relaxed);
        r.restart = ran_back(f.seq);
        r.rate = s_.rate_;
        r.ns = s_.read_ns_;
        bool lost = false;
        for (int a = 0; a < proto::axes; ++a) {
            r.count[a] = f.count[a];
            r.invalid[a] = f.invalid[a];
            r.lost[a] = (f.flags & (proto::flag_lost(a) | proto::flag_reserved)) != 0;
            lost = lost || r.lost[a];
        }
        r.flags = f.flags;
        s_.last_good_ns_.store(s_.read_ns_, std::memory_order_release);
        if (s_.state_.load(std::memory_order_relaxed) == static_cast<int>(link::opening))
            s_.state_.store(connected, std::memory_order_release);
        s_.frames_.fetch_add(1, std::memory_order_relaxed);
        if (lost) s_.losses_.fetch_add(1, std::memory_order_relaxed);
        if (f.flags & proto::flag_frames_skipped) {
            s_.skips_.fetch_add(1, std::memory_order_relaxed);
            s_.skipped_ns_.store(s_.read_ns_, std::memory_order_relaxed);
        }
        s_.deliver(r);
    }

private:
    void restart_only(std::uint32_t boot) {
        reading r{};
        r.boot_id = boot;
        r.restart = true;
        r.no_counts = true;
        r.ns = s_.read_ns_;
        s_.deliver(r);
    }
    // A sequence number that is no more than the frames sent in the time since the last
    // one allows: anything else (the same number, or one behind) is a board that began
    // again under the same boot id. After a gap long enough for the numbers to wrap
    // nothing can be told.
    bool ran_back(std::uint16_t seq) {
        const bool had = s_.have_seq_;
        const std::uint16_t ahead = static_cast<std::uint16_t>(seq - s_.last_seq_);
        const std::int64_t gap = s_.read_ns_ - s_.last_seq_ns_ +
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(buffering_slack).count();
        const std::int64_t most = gap / (std::int64_t{proto::fast_period_us} * 1000) + 1;
        s_.have_seq_ = true;
        s_.last_seq_ = seq;
        s_.last_seq_ns_ = s_.read_ns_;
        return had && most < 65536 && (ahead == 0 || ahead > most);
    }

    count_source& s_;
};

bool count_source::skipping() const {
    const std::int64_t at = skipped_ns_.load(std::memory_order_relaxed);
    return at != 0 && now_ns() - at < std::chrono::nanoseconds(std::chrono::seconds(1)).count();
}

count_source::count_source(std::string path) : path_(std::move(path)) {}

count_source::~count_source() { stop(); }

void count_source::start() {
    // A second start() while the thread is joinable does nothing.
    if (thread_.joinable()) return;
    // Without the pipe the source still works: the waits then end by their timeouts, 100 ms in
    // read_device() and 250 ms between openings.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    stop_.store(false);
    thread_ = std::thread(&count_source::main, this);
    ::pthread_setname_np(thread_.native_handle(), "counter");
}

// Must not run on the source's own thread, so not from the handler: a thread cannot join itself. A
// repeated call finds no thread and both descriptors at -1, and does nothing.
void count_source::stop() {
    stop_.store(true);
    if (wake_[1] >= 0) {
        const char c = 0;
        // The flag is set before this byte, so a woken thread sees it. Nobody reads the byte: the
        // pipe stays readable and every later poll on it returns at once.
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    // Closed only after the join, since the thread polls wake_[0] until it ends.
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

// An unplugged device gives no verdict, so the wait goes on in case it appears. Banners are
// counted and never reset: once one has come, this returns true even after the device is gone.
bool count_source::wait_for_banner(std::chrono::milliseconds timeout) {
    const auto end = clock::now() + timeout;
    while (clock::now() < end) {
        if (have_banner()) return true;
        if (verdict_.load(std::memory_order_acquire)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return have_banner();
}

bool count_source::wait_live(std::chrono::milliseconds timeout) {
    // One deadline covers both waits: with a timeout of 1000 ms and a banner after 300 ms, 700 ms
    // are left for the first frame.
    const auto end = clock::now() + timeout;
    if (!wait_for_banner(timeout)) return false;
    while (clock::now() < end) {
        if (live()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return live();
}

link count_source::state() const {
    const int s = state_.load(std::memory_order_acquire);
    // The thread stores only `connected`; live or silent is worked out at each call. A last frame
    // 150 ms old gives live, one 200 ms old gives silent.
    if (s == connected) {
        const std::int64_t age = now_ns() - last_good_ns_.load(std::memory_order_acquire);
        return age < std::chrono::nanoseconds(live_window).count() ? link::live : link::silent;
    }
    const link l = static_cast<link>(s);
    // Opened again after having counted: silent until its banner comes.
    if (l == link::opening && have_banner()) return link::silent;
    return l;
}

std::string count_source::short_name() const {
    // A /dev/serial/by-id name is long: the device it stands for is short.
    std::string name = path_;
    // realpath follows the symbolic link and allocates the result, hence the free. It returns null
    // when the device is absent, and the name then comes from the path as given.
    if (char* real = ::realpath(path_.c_str(), nullptr)) {
        name = real;
        std::free(real);
    }
    // Only the "/dev/" prefix goes here, so "/dev/pts/3" becomes "pts/3"; a path elsewhere keeps
    // just its last part.
    if (name.rfind("/dev/", 0) == 0) return name.substr(5);
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool count_source::rest(std::chrono::milliseconds t) {
    if (stop_.load()) return false;
    // With no pipe the count is 0 and poll is a plain sleep of the full time.
    pollfd p{wake_[0], POLLIN, 0};
    ::poll(&p, wake_[0] >= 0 ? 1 : 0, static_cast<int>(t.count()));
    return !stop_.load();
}

void count_source::deliver(const reading& r) {
    if (handler_) {
        // Held off while the main thread holds interrupts off; the hold is short.
        int tries = 0;
        while (!platform::begin_delivery()) {
            // Lets stop() join while the main thread still holds delivery off. The reading is
            // dropped, and no end_delivery() is due because begin_delivery() did not succeed.
            if (stop_.load(std::memory_order_relaxed)) return;
            // The first 63 tries spin for a short hold; from the 64th on the thread sleeps 50 µs
            // between tries.
            if (++tries < 64) platform::cpu_relax();
            else std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        handler_(r);
        platform::end_delivery();
    }
    delivered_ns_.store(now_ns(), std::memory_order_release);
    // Loaded once into a local, so a change to null between test and call does no harm.
    if (void (*after)() = after_.load(std::memory_order_acquire)) after();
}

std::string count_source::message() const {
    const link l = state();
    if (l != link::refused) return link_message(l, path_);
    std::lock_guard<std::mutex> lock(problem_mutex_);
    return path_ + " " + problem_ + ": it is left alone.";
}

bool count_source::open_device() {
    if (gone_for_good_) {
        set_state(link::other_device);
        return false;
    }
    // Told before the device is opened: opening a serial line raises DTR, which resets an
    // Arduino-type board, and a terminal in use is someone's.
    const std::string problem = device_problem(path_);
    if (!problem.empty()) {
        {
            std::lock_guard<std::mutex> lock(problem_mutex_);
            problem_ = problem;
        }
        set_state(link::refused);
        verdict_.store(true, std::memory_order_release);
        return false;
    }
    const device_identity now = identify(path_);
    if (identified_ && now.known && !same_device(path_, identity_, now)) {
        set_state(link::other_device);
        return false;
    }
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        if (e == EACCES || e == EPERM) set_state(link::no_permission);
        else if (e == EBUSY) set_state(link::busy);
        else set_state(link::unplugged);
        if (e == EACCES || e == EPERM || e == EBUSY) verdict_.store(true, std::memory_order_release);
        return false;
    }
    if (!lock_port(fd)) {
        ::close(fd);
        set_state(link::busy);
        verdict_.store(true, std::memory_order_release);
        return false;
    }
    if (!make_raw(fd)) {
        // Not a serial line at all.
        ::close(fd);
        set_state(link::not_adapter);
        verdict_.store(true, std::memory_order_release);
        return false;
    }
    if (!identified_ && now.known) {
        identity_ = now;
        identified_ = true;
        path_is_link_ = is_link(path_);
    }
    fd_ = fd;
    return true;
}

void count_source::close_device() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    session_ = false;
}

void count_source::read_device() {
    sink lines(*this);
    parser_.resync();
    set_state(link::opening);
    ask_banner(fd_);
    const auto opened = clock::now();
    auto asked = opened;
    listen(fd_, wake_[0], parser_, lines, read_ns_, [&] {
        damaged_.store(parser_.damaged(), std::memory_order_relaxed);
        if (stop_.load(std::memory_order_relaxed)) return false;
        if (!session_) {
            // A frame of an unknown session asks at once (but not for every frame).
            const auto now = clock::now();
            if (now - asked >= std::chrono::seconds(1) || (ask_now_ && now - asked >= std::chrono::milliseconds(100))) {
                ask_banner(fd_);
                asked = now;
                ask_now_ = false;
            }
            if (now - opened >= banner_wait && state_.load() == static_cast<int>(link::opening)) {
                set_state(link::not_adapter);
                verdict_.store(true, std::memory_order_release);
            }
        }
        return true;
    });
}

void count_source::main() {
    bool first = true;
    while (!stop_.load()) {
        if (open_device()) {
            if (!first) reopened_.fetch_add(1, std::memory_order_relaxed);
            first = false;
            read_device();
            close_device();
            if (stop_.load()) break;
            set_state(link::unplugged);
            // A pseudo-terminal that hung up never comes back: its number, given out again,
            // is another terminal. Only a link to one (a fake adapter's) is followed again.
            gone_for_good_ = identified_ && is_pseudo_terminal(identity_.rdev) && !path_is_link_;
        }
        // Opened again periodically: a device plugged back in comes back under its name.
        if (!rest(std::chrono::milliseconds(250))) break;
    }
}

std::vector<candidate> list_candidates(const std::string& folder) {
    std::vector<candidate> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        candidate c;
        c.path = folder + "/" + e->d_name;
        found.push_back(c);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const candidate& a, const candidate& b) { return a.path < b.path; });
    for (candidate& c : found) {
        c.usb = describe(c.path);
        c.user = port_user(c.path);
    }
    return found;
}

bool probe_adapter(const std::string& path, std::chrono::milliseconds wait, std::string& why) {
    why = device_problem(path);
    if (!why.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = errno == EBUSY ? "is in use by another program" : std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    if (!lock_port(fd) || !make_raw(fd)) {
        why = "is in use by another program, or no serial line";
        ::close(fd);
        return false;
    }
    struct banner_seen final : line_sink {
        bool seen = false, other = false;
        void banner(const banner_fields& b) override {
            const bool ours = b.protocol == proto::version && b.axes == proto::axes && b.rate > 0;
            seen = seen || ours;
            other = other || !ours;
        }
        void frame(const proto::frame&) override {}
    } seen;
    frame_parser parser;
    parser.resync();
    ask_banner(fd);
    const auto end = clock::now() + wait;
    auto asked = clock::now();
    std::int64_t read_ns = 0;
    listen(fd, -1, parser, seen, read_ns, [&] {
        const auto now = clock::now();
        if (seen.seen || now >= end) return false;
        if (now - asked > std::chrono::milliseconds(500)) {
            ask_banner(fd);
            asked = now;
        }
        return true;
    });
    if (seen.seen) keep_board_running(fd);
    ::close(fd);
    if (!seen.seen) why = seen.other ? "speaks another protocol version" : "sent no counter adapter banner";
    return seen.seen;
}

}  // namespace counter
