#include "sim/jog_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

namespace sim {
namespace {

std::string error_text(int error) { return std::strerror(error); }

std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A folder only this user can create in; otherwise why not, and what to do.
bool private_folder(const std::string& dir, std::string& why) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        why = "the jog link's folder " + dir + ": " + error_text(errno);
        return false;
    }
    // Another user's (a folder, a link or a file): this user cannot remove it from /tmp.
    if (st.st_uid != ::getuid()) {
        why = "the jog link's folder " + dir + " belongs to another user (uid " + std::to_string(st.st_uid) +
              "); set XDG_RUNTIME_DIR to a folder of yours with mode 0700";
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        why = "the jog link's folder " + dir + " is a symbolic link; remove it, and dro-sim makes the folder";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "the jog link's folder " + dir + " is not a folder; remove it, and dro-sim makes the folder";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        why = "the jog link's folder " + dir + " is open to other users (mode " + octal_mode(st.st_mode) +
              "); make it private with: chmod 700 " + dir;
        return false;
    }
    return true;
}

bool address(const std::string& path, sockaddr_un& a) {
    a = sockaddr_un{};
    a.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

const sockaddr* as_address(const sockaddr_un& a) { return reinterpret_cast<const sockaddr*>(&a); }

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Replacing a stale link and removing one are done holding a lock of the folder, so that
// no dro-sim (or watcher) removes a link another has just made. Held for microseconds; a
// process that keeps it longer is waited for a moment, then taken as a fault.
bool lock_folder(const char* folder, int& fd) {
    fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    for (int tries = 0; tries < 2000; ++tries) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    const int e = errno;
    ::close(fd);
    fd = -1;
    errno = e;
    return false;
}

bool same_file(const char* path, dev_t dev, ino_t ino) {
    struct stat st {};
    return ::lstat(path, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

uid_t peer_uid(int fd) {
    ucred who{};
    socklen_t size = sizeof who;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &size) == 0 ? who.uid : static_cast<uid_t>(-1);
}

// What is at a link's path that bind found taken.
enum class found { answered, stale, gone, not_a_link };

found look_at(const std::string& path, const sockaddr_un& a) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? found::gone : found::not_a_link;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return found::not_a_link;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return found::not_a_link;
    const int r = ::connect(fd, as_address(a), sizeof a);
    const int e = errno;
    ::close(fd);
    if (r == 0 || e == EAGAIN) return found::answered;  // EAGAIN: answered, but busy
    if (e == ECONNREFUSED) return found::stale;
    if (e == ENOENT) return found::gone;
    return found::not_a_link;  // a socket of another kind, say
}

// In the child of a fork of a process that may have threads: system calls only. Waits
// until the parent ends, then removes the link unless it is no longer the one it made.
[[noreturn]] void watch(int wake_fd, const char* folder, const char* path, dev_t dev, ino_t ino) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        ::sigaction(sig, &sa, nullptr);
    }
    // Nothing of the parent's stays open here: least of all its listening socket, or the
    // link would still answer after it ended.
    if (wake_fd > 0) ::close_range(0, static_cast<unsigned>(wake_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(wake_fd) + 1, ~0U, 0);
    ::prctl(PR_SET_NAME, "dro-sim-link", 0, 0, 0);
    char b;
    while (::read(wake_fd, &b, 1) < 0 && errno == EINTR) {
    }
    int lock = -1;
    if (lock_folder(folder, lock) && same_file(path, dev, ino)) ::unlink(path);
    ::_exit(0);
}

bool valid(const jog_order_message& m) {
    if (m.magic != jog_order_magic || m.version != jog_version || m.rate > jog_max_rate) return false;
    for (int a = 0; a < 3; ++a)
        if (m.steps[a] < -jog_max_request || m.steps[a] > jog_max_request || m.glitches[a] > jog_max_glitches)
            return false;
    return true;
}

}  // namespace

bool valid_link_name(const std::string& link) {
    if (link.empty() || link.size() > 32) return false;
    for (const char c : link)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

bool choose_link_folder(const char* runtime_dir, const std::string& fallback, bool create, std::string& folder,
                        std::string& why) {
    return choose_link_folder(runtime_dir, fallback, "", create, folder, why, nullptr);
}

namespace {

// `dir` as the links' folder: made 0700 when missing (and `create`), then checked private.
// A missing folder is taken by dro-jog as it is: no dro-sim has made it, nothing runs.
bool usable_folder(const std::string& dir, bool create, std::string& why) {
    if (create) {
        if (::mkdir(dir.c_str(), 0700) == 0) {
            ::chmod(dir.c_str(), 0700);  // whatever the umask
        } else if (errno != EEXIST) {
            why = "cannot make the jog link's folder " + dir + ": " + error_text(errno);
            return false;
        }
    } else {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return true;
    }
    return private_folder(dir, why);
}

// Another user has taken `dir` in a folder this user cannot remove it from.
bool taken_by_another_user(const std::string& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && st.st_uid != ::getuid();
}

// A folder in which only this user (or root) can make or replace an entry.
bool only_ours(const std::string& dir, std::string& why) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        why = dir + ": " + error_text(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || (st.st_uid != ::getuid() && st.st_uid != 0) || (st.st_mode & 022) != 0) {
        why = dir + " is not a folder only you can write";
        return false;
    }
    return true;
}

}  // namespace

bool choose_link_folder(const char* runtime_dir, const std::string& fallback, const std::string& second, bool create,
                        std::string& folder, std::string& why, std::string* moved) {
    std::string ignored;
    if (runtime_dir && runtime_dir[0] == '/' && private_folder(runtime_dir, ignored)) {
        folder = runtime_dir;
        return true;
    }
    if (!second.empty() && taken_by_another_user(fallback)) {
        // Any user may make /tmp/dro-UID first, and this user cannot remove it: the links go
        // to a folder of the user's own instead, where dro-jog looks next.
        const std::string parent = folder_of(second);
        std::string no_second;
        if (!only_ours(parent, no_second) || !usable_folder(second, create, no_second)) {
            private_folder(fallback, why);
            why += "; nor can it be " + second + " (" + no_second + ")";
            return false;
        }
        folder = second;
        if (moved) {
            std::string taken;
            private_folder(fallback, taken);
            *moved = taken.substr(0, taken.find(';')) + "; the jog link is in " + second + " instead";
        }
        return true;
    }
    if (!usable_folder(fallback, create, why)) return false;
    folder = fallback;
    return true;
}

bool jog_link_folder(bool create, std::string& folder, std::string& why, std::string* moved) {
    std::string second;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/' && home[1] != '\0') second = std::string(home) + "/.dro-sim";
    return choose_link_folder(std::getenv("XDG_RUNTIME_DIR"), "/tmp/dro-" + std::to_string(::getuid()), second, create,
                              folder, why, moved);
}

std::string jog_link_file(const std::string& folder, const std::string& link) {
    return folder + "/dro-sim-jog" + (link.empty() ? "" : "-" + link);
}

jog_host::~jog_host() { close(); }

// Binds a new socket at `path` (the folder locked by the caller); a socket nobody answers,
// left by a dro-sim that was killed, is replaced. False with the reason, or with `fd` -1 and
// no reason when the path kept being taken and freed under it.
bool jog_host::make_socket(const std::string& path, int& fd, std::string& reason) {
    sockaddr_un a{};
    address(path, a);
    fd = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            reason = "cannot make the jog link " + path + ": " + error_text(errno);
            return false;
        }
        if (::bind(fd, as_address(a), sizeof a) == 0) return true;
        const int e = errno;
        ::close(fd);
        fd = -1;
        if (e != EADDRINUSE) {
            reason = "cannot make the jog link " + path + ": " + error_text(e);
            return false;
        }
        switch (look_at(path, a)) {
        case found::answered:
            reason = "another dro-sim is running with the jog link " + path +
                     "; to run one more, give it a link of its own: dro-sim --link NAME, and dro-jog --link NAME";
            return false;
        case found::stale: ::unlink(path.c_str()); break;  // its dro-sim was killed: replaced
        case found::gone: break;
        case found::not_a_link: reason = path + " is not a jog link dro-sim made: remove it"; return false;
        }
    }
    return false;
}

// The bound socket made private and listening, with what the thread waits on; the socket
// is removed again when any of it cannot be had.
bool jog_host::start_serving(const std::string& path, int fd, std::string& reason) {
    struct stat st {};
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, jog_max_clients) != 0 || ::lstat(path.c_str(), &st) != 0 ||
        (wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0 ||
        (spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
        reason = "cannot make the jog link " + path + ": " + error_text(errno);
        if (wake_ >= 0) ::close(wake_);
        wake_ = -1;
        ::unlink(path.c_str());
        return false;
    }
    listener_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    path_ = path;
    for (int i = 0; i < 3; ++i) {
        steps_[i] = made_[i] = 0;
        glitches_[i] = 0;
    }
    rate_ = jog_default_rate;
    no_accept_until_ns_ = 0;
    return true;
}

// Forked before the thread starts, from this one thread alone.
void jog_host::start_watcher(const std::string& folder) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return;  // no watcher: a link left after a crash is replaced next time
    const pid_t child = ::fork();
    if (child == 0) watch(wake[0], folder.c_str(), path_.c_str(), dev_, ino_);
    ::close(wake[0]);
    if (child > 0) {
        watcher_ = child;
        watcher_pipe_ = wake[1];
    } else {
        ::close(wake[1]);
    }
}

bool jog_host::open(std::string* why, const std::string& path) {
    close();
    sockaddr_un a{};
    if (!address(path, a)) {
        if (why)
            *why = "the jog link's path " + path + " is too long for a socket (at most " +
                   std::to_string(sizeof a.sun_path - 1) + " characters); set XDG_RUNTIME_DIR to a shorter folder";
        return false;
    }
    const std::string folder = folder_of(path);
    int lock = -1;
    if (!lock_folder(folder.c_str(), lock)) {
        if (why) *why = "cannot lock the jog link's folder " + folder + ": " + error_text(errno);
        return false;
    }
    std::string reason;
    int fd = -1;
    const bool made = make_socket(path, fd, reason) && start_serving(path, fd, reason);
    ::close(lock);
    if (!made) {
        if (fd >= 0) ::close(fd);
        if (why) *why = reason.empty() ? "the jog link " + path + " is removed and made again by something else" : reason;
        return false;
    }
    start_watcher(folder);
    try {
        thread_ = std::thread(&jog_host::serve, this);
    } catch (const std::system_error& e) {
        if (why) *why = "cannot start the jog link's thread: " + std::string(e.what());
        close();
        return false;
    }
    ::pthread_setname_np(thread_.native_handle(), "jog-link");
    return true;
}

void jog_host::close() {
    if (listener_ < 0) return;
    // Removed before the socket closes, so no dro-jog takes a closing link for a stale one.
    int lock = -1;
    const bool locked = lock_folder(folder_of(path_).c_str(), lock);
    if (same_file(path_.c_str(), dev_, ino_)) ::unlink(path_.c_str());
    if (locked) ::close(lock);
    {
        const std::lock_guard<std::mutex> hold(m_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    stopping_ = false;
    for (peer& p : peers_) drop(p);
    ::close(listener_);
    ::close(wake_);
    if (spare_ >= 0) ::close(spare_);
    listener_ = wake_ = spare_ = -1;
    if (watcher_pipe_ >= 0) ::close(watcher_pipe_);
    watcher_pipe_ = -1;
    if (watcher_ > 0)
        while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
        }
    watcher_ = -1;
}

namespace {

std::int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// How long the thread waits for a descriptor to be given back before it looks again.
constexpr std::int64_t no_files_pause_ns = 200000000;

void tell_refused(int fd, jog_refusal why) {
    jog_refusal_message m{jog_refusal_magic, jog_version, why, 0};
    (void)::send(fd, &m, sizeof m, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
}

}  // namespace

void jog_host::serve() {
    pollfd fds[2 + jog_max_clients];
    peer* polled[jog_max_clients];
    for (;;) {
        int n = 0;
        int timeout_ms = -1;
        fds[n++] = {wake_, POLLIN, 0};
        {
            const std::lock_guard<std::mutex> hold(m_);
            ++turns_;
            const std::int64_t left = no_accept_until_ns_ - now_ns();
            // A negative descriptor is not waited on.
            fds[n++] = {left > 0 ? -1 : listener_, POLLIN, 0};
            if (left > 0) timeout_ms = int(left / 1000000) + 1;
            // Only this thread drops peers (take may add one), so the list stays true while
            // it waits.
            for (peer& p : peers_)
                if (p.fd >= 0) {
                    polled[n - 2] = &p;
                    fds[n++] = {p.fd, static_cast<short>(POLLIN | (p.owed ? POLLOUT : 0)), 0};
                }
        }
        if (::poll(fds, static_cast<nfds_t>(n), timeout_ms) < 0 && errno != EINTR) return;
        std::uint64_t woken;
        if (fds[0].revents != 0) (void)!::read(wake_, &woken, sizeof woken);
        const std::lock_guard<std::mutex> hold(m_);
        if (stopping_) return;
        if ((fds[1].revents & POLLIN) || (fds[1].fd < 0 && now_ns() >= no_accept_until_ns_)) accept_peers();
        for (int i = 2; i < n; ++i) {
            peer& p = *polled[i - 2];
            if (!p.ended && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) receive(p);
            if (!p.ended && p.owed) send_status(p);
            if (p.ended) drop(p);  // closed here only, where no poll waits on it
        }
    }
}

// A process of another user is turned away, as is one more than the link serves; with no
// descriptor left for it, one is made free for a moment to tell it why.
void jog_host::accept_peers() {
    if (now_ns() < no_accept_until_ns_) return;
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno != EMFILE && errno != ENFILE) return;
            if (refuse_for_want_of_files()) continue;
            // Nobody waiting, or not even the spare to be had: looked at again later.
            no_accept_until_ns_ = now_ns() + no_files_pause_ns;
            return;
        }
        peer* slot = nullptr;
        for (peer& p : peers_)
            if (p.fd < 0 && !slot) slot = &p;
        if (peer_uid(fd) != ::getuid()) {
            ::close(fd);
            continue;
        }
        if (!slot) {
            tell_refused(fd, jog_refusal::too_many);
            continue;
        }
        *slot = peer{fd, 0, true};
        send_status(*slot);  // the greeting: dro-jog knows it reached a dro-sim
        // Taken by take, the thread must wait on it too.
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
}

// The spare descriptor given up for one dro-jog, which is told why it cannot be served,
// and taken again. False when there is no dro-jog to take or the spare cannot be had.
bool jog_host::refuse_for_want_of_files() {
    if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (spare_ < 0) {
        errno = EMFILE;
        return false;
    }
    ::close(spare_);
    spare_ = -1;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    const int e = errno;
    if (fd >= 0) {
        if (peer_uid(fd) == ::getuid()) tell_refused(fd, jog_refusal::out_of_files);
        else ::close(fd);
        ++refused_for_files_;
    }
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    errno = fd >= 0 ? EMFILE : e;
    return fd >= 0 && spare_ >= 0;
}

std::uint64_t jog_host::turns() {
    const std::lock_guard<std::mutex> hold(m_);
    return turns_;
}

std::uint64_t jog_host::refused_for_files() {
    const std::lock_guard<std::mutex> hold(m_);
    return refused_for_files_;
}

// Any process of this user's may connect: each packet is taken only as a whole order
// within the bounds, and anything else is dropped.
void jog_host::receive(peer& p) {
    for (int count = 0; count < 256; ++count) {
        jog_order_message m{};
        const ssize_t got = ::recv(p.fd, &m, sizeof m, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got <= 0) {  // the end (or an empty packet, which no dro-jog sends)
            p.ended = true;
            return;
        }
        if (got != static_cast<ssize_t>(sizeof m) || !valid(m)) continue;
        bool fits = true;
        for (int a = 0; a < 3; ++a) {
            const std::int64_t sum = steps_[a] + m.steps[a];
            fits = fits && sum >= -jog_max_request && sum <= jog_max_request;
        }
        if (fits) {
            for (int a = 0; a < 3; ++a) {
                steps_[a] += m.steps[a];
                glitches_[a] = std::min(glitches_[a] + m.glitches[a], jog_max_glitches);
            }
            if (m.rate != 0 && m.rate != rate_) {
                rate_ = m.rate;
                for (peer& other : peers_) other.owed = true;
            }
        }
        p.sequence = m.sequence;
        p.owed = true;
    }
}

void jog_host::send_status(peer& p) {
    jog_status_message s{};
    s.magic = jog_status_magic;
    s.version = jog_version;
    s.sequence = p.sequence;
    for (int a = 0; a < 3; ++a) s.made[a] = made_[a];
    s.rate = rate_;
    // Never waits: a dro-jog that reads nothing only misses its statuses.
    if (::send(p.fd, &s, sizeof s, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof s)) p.owed = false;
    else if (errno != EAGAIN && errno != EINTR) p.ended = true;
}

void jog_host::drop(peer& p) {
    if (p.fd >= 0) ::close(p.fd);
    p = peer{};
}

jog_host::request jog_host::take() {
    request r{};
    r.rate = jog_default_rate;
    if (listener_ < 0) return r;
    const std::lock_guard<std::mutex> hold(m_);
    // What has arrived counts now, whether or not the thread has seen it yet.
    accept_peers();
    for (peer& p : peers_)
        if (p.fd >= 0 && !p.ended) receive(p);
    send_owed();
    for (int a = 0; a < 3; ++a) {
        r.steps[a] = steps_[a];
        r.glitches[a] = glitches_[a];
        steps_[a] = 0;
        glitches_[a] = 0;
    }
    r.rate = rate_;
    return r;
}

jog_source::order jog_host::take_order() {
    const request r = take();
    order o{};
    for (int a = 0; a < 3; ++a) {
        o.steps[a] = r.steps[a];
        o.glitches[a] = r.glitches[a];
    }
    o.rate = r.rate;
    return o;
}

void jog_host::report_made(const std::int64_t made[3]) {
    if (listener_ < 0) return;
    const std::lock_guard<std::mutex> hold(m_);
    if (made[0] == made_[0] && made[1] == made_[1] && made[2] == made_[2]) return;
    for (int a = 0; a < 3; ++a) made_[a] = made[a];
    for (peer& p : peers_) p.owed = true;
    send_owed();
}

void jog_host::send_owed() {
    for (peer& p : peers_)
        if (p.fd >= 0 && !p.ended && p.owed) send_status(p);
}

jog_client::~jog_client() { close(); }

jog_client::status jog_client::open(const std::string& path) {
    close();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? status::not_running : status::malformed;
    sockaddr_un a{};
    if (!S_ISSOCK(st.st_mode) || !address(path, a)) return status::malformed;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return status::malformed;
    status s = status::ok;
    if (::connect(fd, as_address(a), sizeof a) != 0) {
        s = errno == ENOENT         ? status::not_running
            : errno == ECONNREFUSED ? status::stale
            : errno == EACCES       ? status::refused
                                    : status::malformed;
    } else if (peer_uid(fd) != ::getuid()) {
        s = status::changed;  // served by another user: nothing is sent there
    } else {
        // The greeting, at once from a running dro-sim (its own thread answers).
        pollfd p{fd, POLLIN, 0};
        jog_status_message m{};
        ssize_t got = -1;
        if (::poll(&p, 1, 3000) == 1) got = ::recv(fd, &m, sizeof m, MSG_DONTWAIT | MSG_TRUNC);
        jog_refusal_message r{};
        if (got == static_cast<ssize_t>(sizeof r)) std::memcpy(&r, &m, sizeof r);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            s = status::refused;
        } else if (got == static_cast<ssize_t>(sizeof r) && r.magic == jog_refusal_magic && r.version == jog_version) {
            s = status::refused;
            refusal_ = r.reason == jog_refusal::too_many || r.reason == jog_refusal::out_of_files ? r.reason : jog_refusal::none;
        } else if (got != static_cast<ssize_t>(sizeof m) || m.magic != jog_status_magic || m.version != jog_version) {
            s = status::changed;
        } else {
            rate_ = m.rate;
            for (int i = 0; i < 3; ++i) made_[i] = m.made[i];
        }
    }
    if (s != status::ok) {
        ::close(fd);
        return s;
    }
    const timeval moment{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &moment, sizeof moment);
    fd_ = fd;
    return status::ok;
}

void jog_client::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    lost_ = false;
    refusal_ = jog_refusal::none;
    sent_ = rate_order_ = 0;
    rate_ = jog_default_rate;
    for (auto& m : made_) m = 0;
}

// Waits a moment at most: dro-sim's thread takes every order as it comes.
bool jog_client::send(jog_order_message m) {
    if (fd_ < 0 || lost_) return false;
    m.magic = jog_order_magic;
    m.version = jog_version;
    m.sequence = sent_ + 1;
    if (::send(fd_, &m, sizeof m, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof m)) {
        lost_ = errno != EAGAIN && errno != EINTR;  // else a dro-sim that does not take them
        return false;
    }
    sent_ = m.sequence;
    if (m.rate != 0) rate_order_ = sent_;
    return true;
}

void jog_client::read_statuses() {
    while (fd_ >= 0 && !lost_) {
        jog_status_message m{};
        const ssize_t got = ::recv(fd_, &m, sizeof m, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got <= 0) {
            lost_ = true;
            return;
        }
        if (got != static_cast<ssize_t>(sizeof m) || m.magic != jog_status_magic || m.version != jog_version) continue;
        for (int a = 0; a < 3; ++a) made_[a] = m.made[a];
        // A status from before this dro-jog's last change of rate does not undo it.
        if (m.sequence >= rate_order_) rate_ = m.rate;
    }
}

bool jog_client::move(int axis, std::int64_t steps) {
    if (axis < 0 || axis > 2 || steps < -jog_max_request || steps > jog_max_request) return false;
    jog_order_message m{};
    m.steps[axis] = steps;
    return send(m);
}

bool jog_client::glitch(int axis) {
    if (axis < 0 || axis > 2) return false;
    jog_order_message m{};
    m.glitches[axis] = 1;
    return send(m);
}

bool jog_client::set_rate(std::uint32_t steps_per_second) {
    if (steps_per_second == 0 || steps_per_second > jog_max_rate) return false;
    jog_order_message m{};
    m.rate = steps_per_second;
    if (!send(m)) return false;
    rate_ = steps_per_second;
    return true;
}

std::uint32_t jog_client::rate() {
    read_statuses();
    return rate_;
}

std::int64_t jog_client::made(int axis) {
    read_statuses();
    return axis >= 0 && axis < 3 ? made_[axis] : 0;
}

bool jog_client::alive() {
    if (fd_ < 0) return false;
    read_statuses();
    return !lost_;
}

}  // namespace sim
