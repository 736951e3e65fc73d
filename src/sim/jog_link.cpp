#include "sim/jog_link.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

namespace sim {
namespace {

static_assert(std::is_trivially_copyable_v<jog_record> && std::is_standard_layout_v<jog_record>);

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
    if (S_ISLNK(st.st_mode)) {
        why = "the jog link's folder " + dir + " is a symbolic link; remove it, and dro-sim makes the folder";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "the jog link's folder " + dir + " is not a folder; remove it, and dro-sim makes the folder";
        return false;
    }
    if (st.st_uid != ::getuid()) {
        why = "the jog link's folder " + dir + " belongs to another user (uid " + std::to_string(st.st_uid) +
              "); set XDG_RUNTIME_DIR to a folder of yours with mode 0700";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        why = "the jog link's folder " + dir + " is open to other users (mode " + octal_mode(st.st_mode) +
              "); make it private with: chmod 700 " + dir;
        return false;
    }
    return true;
}

// A link file as dro-sim makes it: a regular file of this user's, private, one record long.
bool file_ok(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0 &&
           st.st_size == static_cast<off_t>(sizeof(jog_record));
}

// The record's lock, between dro-sim and any number of dro-jogs (open file description
// locks: independent of the life lock, and of other descriptors of the same process).
bool lock_record(int fd, short type, bool wait) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = sizeof(jog_record);
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) != 0)
        if (errno != EINTR) return false;
    return true;
}

void unlock_record(int fd) { (void)lock_record(fd, F_UNLCK, false); }

bool valid(const jog_record& r) {
    return r.magic == jog_magic && r.version == jog_version && r.size == sizeof(jog_record);
}

// Reads the record under the lock already taken.
bool read_record(int fd, jog_record& r) {
    return file_ok(fd) && ::pread(fd, &r, sizeof r, 0) == static_cast<ssize_t>(sizeof r) && valid(r);
}

bool write_record(int fd, const jog_record& r) {
    return ::pwrite(fd, &r, sizeof r, 0) == static_cast<ssize_t>(sizeof r);
}

// The process that made the link holds its life lock.
bool held_by_someone(int fd) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

bool same_file(const std::string& path, dev_t dev, ino_t ino) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// In the child of a fork of a process that may have threads: system calls only. Waits
// until the parent ends, then removes the link unless a newer dro-sim holds it.
[[noreturn]] void watch(int wake_fd, const char* path, dev_t dev, ino_t ino) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        ::sigaction(sig, &sa, nullptr);
    }
    // Nothing of the parent's stays open here: least of all its life lock, or the link
    // would look alive after it ended.
    if (wake_fd > 0) ::close_range(0, static_cast<unsigned>(wake_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(wake_fd) + 1, ~0U, 0);
    ::prctl(PR_SET_NAME, "dro-sim-link", 0, 0, 0);
    char b;
    while (::read(wake_fd, &b, 1) < 0 && errno == EINTR) {
    }
    const int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino) ::_exit(0);
    // An ending process may let go of its lock only after its other files (this pipe): give
    // it a moment. A lock held longer is a newer dro-sim's, which took the link over.
    for (int tries = 0; tries < 1000; ++tries) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::lstat(path, &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::unlink(path);
            break;
        }
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    ::_exit(0);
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
    std::string ignored;
    if (runtime_dir && runtime_dir[0] == '/' && private_folder(runtime_dir, ignored)) {
        folder = runtime_dir;
        return true;
    }
    if (create) {
        if (::mkdir(fallback.c_str(), 0700) == 0) {
            ::chmod(fallback.c_str(), 0700);  // whatever the umask
        } else if (errno != EEXIST) {
            why = "cannot make the jog link's folder " + fallback + ": " + error_text(errno);
            return false;
        }
    } else {
        struct stat st {};
        if (::lstat(fallback.c_str(), &st) != 0 && errno == ENOENT) {
            folder = fallback;  // no dro-sim has made it: nothing runs
            return true;
        }
    }
    if (!private_folder(fallback, why)) return false;
    folder = fallback;
    return true;
}

bool jog_link_folder(bool create, std::string& folder, std::string& why) {
    return choose_link_folder(std::getenv("XDG_RUNTIME_DIR"), "/tmp/dro-" + std::to_string(::getuid()), create,
                              folder, why);
}

std::string jog_link_file(const std::string& folder, const std::string& link) {
    return folder + "/dro-sim-jog" + (link.empty() ? "" : "-" + link);
}

jog_host::~jog_host() { close(); }

bool jog_host::open(std::string* why, const std::string& path) {
    close();
    std::string reason;
    bool busy = false;
    int fd = -1;
    struct stat st {};
    // A dro-jog that looks at a stale link holds its lock for a moment, and a watcher that
    // removes one takes it: a short while of retries tells those from a running dro-sim.
    for (int attempt = 0; attempt < 50 && fd < 0 && reason.empty(); ++attempt) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            reason = errno == ELOOP || errno == EISDIR ? path + " is not a jog link dro-sim made: remove it"
                                                       : "cannot make the jog link " + path + ": " + error_text(errno);
            break;
        }
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
            reason = path + " is not a jog link dro-sim made: remove it";
        } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) busy = true;
            else reason = "cannot lock the jog link " + path + ": " + error_text(errno);
        } else if (same_file(path, st.st_dev, st.st_ino)) {
            break;  // ours: a fresh file, or a stale one taken over
        }
        // Held, or removed or replaced while we locked it: again.
        ::close(fd);
        fd = -1;
        if (busy && reason.empty()) ::usleep(2000);
    }
    if (fd < 0) {
        if (reason.empty() && busy)
            reason = "another dro-sim is running with the jog link " + path +
                     "; to run one more, give it a link of its own: dro-sim --link NAME, and dro-jog --link NAME";
        else if (reason.empty())
            reason = "the jog link " + path + " is removed and made again by something else all the time";
        if (why) *why = reason;
        return false;
    }
    jog_record r{};
    r.magic = jog_magic;
    r.version = jog_version;
    r.size = sizeof(jog_record);
    r.rate = jog_default_rate;
    // Under the record's lock: a dro-jog that comes meanwhile waits for the whole record.
    bool made = lock_record(fd, F_WRLCK, true);
    if (made) {
        made = ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, sizeof(jog_record)) == 0 &&
               write_record(fd, r);
        unlock_record(fd);
    }
    if (!made) {
        if (why) *why = "cannot write the jog link " + path + ": " + error_text(errno);
        ::unlink(path.c_str());
        ::close(fd);
        return false;
    }
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    path_ = path;
    for (int a = 0; a < 3; ++a) taken_[a] = glitches_taken_[a] = 0;

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
        const char* const file = path_.c_str();
        const pid_t child = ::fork();
        if (child == 0) watch(wake[0], file, dev_, ino_);
        ::close(wake[0]);
        if (child > 0) {
            watcher_ = child;
            watcher_pipe_ = wake[1];
        } else {
            ::close(wake[1]);  // no watcher: a file left after a crash is taken over next time
        }
    }
    return true;
}

void jog_host::close() {
    if (fd_ < 0) return;
    // Removed before the lock goes, so no dro-jog takes a closing link for a stale one.
    if (same_file(path_, dev_, ino_)) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    if (watcher_pipe_ >= 0) ::close(watcher_pipe_);
    watcher_pipe_ = -1;
    if (watcher_ > 0)
        while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
        }
    watcher_ = -1;
}

jog_host::request jog_host::take() {
    request r{};
    r.rate = jog_default_rate;
    if (fd_ < 0) return r;
    // Any process of this user's may write the file: trust nothing in it, and never wait
    // for a lock a dro-jog holds (the next call takes what this one could not).
    jog_record rec{};
    if (!lock_record(fd_, F_RDLCK, false)) return r;
    const bool ok = read_record(fd_, rec);
    unlock_record(fd_);
    if (!ok) return r;
    for (int a = 0; a < 3; ++a) {
        // Unsigned: a scribbled total must not overflow the difference.
        const auto delta = static_cast<std::int64_t>(static_cast<std::uint64_t>(rec.requested[a]) -
                                                     static_cast<std::uint64_t>(taken_[a]));
        r.steps[a] = delta >= -jog_max_request && delta <= jog_max_request ? delta : 0;
        taken_[a] = rec.requested[a];
        r.glitches[a] = rec.glitches[a] - glitches_taken_[a];
        glitches_taken_[a] = rec.glitches[a];
        if (r.glitches[a] > 1000) r.glitches[a] = 1000;
    }
    r.rate = rec.rate == 0 ? jog_default_rate : rec.rate > jog_max_rate ? jog_max_rate : rec.rate;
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
    if (fd_ < 0 || !lock_record(fd_, F_WRLCK, false)) return;
    jog_record rec{};
    if (read_record(fd_, rec)) {
        for (int a = 0; a < 3; ++a) rec.made[a] = made[a];
        (void)::pwrite(fd_, rec.made, sizeof rec.made, offsetof(jog_record, made));
    }
    unlock_record(fd_);
}

jog_client::~jog_client() { close(); }

jog_client::status jog_client::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? status::not_running : status::malformed;
    // Whatever it holds, a file nobody locks was left by a dro-sim that ended (the next
    // one takes it over).
    if (!held_by_someone(fd)) {
        ::close(fd);
        return status::not_running;
    }
    jog_record r{};
    const bool ok = file_ok(fd) && lock_record(fd, F_RDLCK, true) && read_record(fd, r);
    unlock_record(fd);
    if (!ok) {
        ::close(fd);
        return status::changed;
    }
    fd_ = fd;
    return status::ok;
}

void jog_client::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

template <class change>
bool jog_client::update(change c) {
    if (fd_ < 0 || !lock_record(fd_, F_WRLCK, true)) return false;
    jog_record r{};
    bool ok = read_record(fd_, r);
    if (ok) {
        c(r);
        ok = write_record(fd_, r);
    }
    unlock_record(fd_);
    return ok;
}

bool jog_client::move(int axis, std::int64_t steps) {
    if (axis < 0 || axis > 2) return false;
    return update([&](jog_record& r) {
        r.requested[axis] = static_cast<std::int64_t>(static_cast<std::uint64_t>(r.requested[axis]) +
                                                      static_cast<std::uint64_t>(steps));
    });
}

bool jog_client::glitch(int axis) {
    if (axis < 0 || axis > 2) return false;
    return update([&](jog_record& r) { ++r.glitches[axis]; });
}

bool jog_client::set_rate(std::uint32_t steps_per_second) {
    return update([&](jog_record& r) { r.rate = steps_per_second; });
}

namespace {

jog_record snapshot(int fd) {
    jog_record r{};
    if (fd < 0 || !lock_record(fd, F_RDLCK, true)) return r;
    if (!read_record(fd, r)) r = jog_record{};
    unlock_record(fd);
    return r;
}

}  // namespace

std::uint32_t jog_client::rate() const { return snapshot(fd_).rate; }

std::int64_t jog_client::made(int axis) const { return axis >= 0 && axis < 3 ? snapshot(fd_).made[axis] : 0; }

bool jog_client::alive() const { return fd_ >= 0 && held_by_someone(fd_); }

}  // namespace sim
