#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const file_denied = "the file is read-only";
const char* const folder_denied = "the folder is not writable";

std::string reason(int err, const char* denied) {
    switch (err) {
    case EACCES:
    case EPERM: return std::string("permission denied: ") + denied;
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EFBIG: return "the file size limit is reached";
    case EROFS: return "the file system is read-only";
    case ENOENT:
    case ENOTDIR: return "the folder does not exist";
    case ELOOP: return "too many symbolic links";
    default: break;
    }
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
    return text;
}

// What a file that is not regular is, for a message.
std::string not_regular(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder, not a file";
    if (S_ISFIFO(mode)) return "it is a pipe (FIFO), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
    if (S_ISSOCK(mode)) return "it is a socket, not a file";
    return "it is not a regular file";
}

// Why a file could not be opened for reading.
std::string read_reason(int err) {
    switch (err) {
    case EACCES:
    case EPERM: return "permission denied: the file is not readable";
    case EMFILE: {
        rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            return "too many open files (the limit, ulimit -n, is " + std::to_string(limit.rlim_cur) + ")";
        return "too many open files";
    }
    case ENFILE: return "the system has too many open files";
    case ENOMEM: return "out of memory";
    default: return reason(err, "the file is not readable");
    }
}

// A file as it was found: its folder held open, so a folder renamed or a link swapped later
// cannot send the reading or the writing anywhere else, and its name in that folder.
class found_file {
public:
    found_file() = default;
    found_file(const found_file&) = delete;
    found_file& operator=(const found_file&) = delete;
    ~found_file() {
        if (dir >= 0) ::close(dir);
    }
    int dir = -1;
    std::string name;
    int err = 0;  // the errno behind a failure of find_file, 0 when it found the file
    bool followed = false;  // a link was followed on the way
    std::string given;  // the path as the caller gave it

    // A file beside this one, as the user can find it: by the path given where no link was
    // followed, else by the folder's own path.
    std::string path_of(const std::string& beside) const {
        if (!followed) {
            const auto slash = given.rfind('/');
            return (slash == std::string::npos ? std::string() : given.substr(0, slash + 1)) + beside;
        }
        char buf[PATH_MAX];
        const std::string fd_path = "/proc/self/fd/" + std::to_string(dir);
        const ssize_t n = ::readlink(fd_path.c_str(), buf, sizeof buf);
        if (n <= 0 || std::size_t(n) >= sizeof buf) return beside;
        std::string folder(buf, std::size_t(n));
        return (folder == "/" ? folder : folder + "/") + beside;
    }
};

// The kernel's rule for protected symbolic links, here whatever the system's setting: a link
// in a sticky folder that others may write (/tmp, a shared workshop folder) is followed only
// when it is the user's own or the folder's owner's. Anyone else's may have been put there
// to send the program's writing to a file of the user's choosing.
bool may_follow(const struct stat& link, const struct stat& folder) {
    if (link.st_uid == ::geteuid() || link.st_uid == folder.st_uid) return true;
    return !((folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH));
}

const char* const planted_link = "a link another user may have planted in a shared folder";
const char* const leads_through = "it leads through ";

// The parts of a path, in order; empty parts and "." left out.
void push_parts(const std::string& path, std::deque<std::string>& parts) {
    std::deque<std::string> mine;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".") mine.push_back(std::move(part));
        at = slash + 1;
    }
    // A path ending in a slash names a folder: kept as an empty last part.
    if (!path.empty() && path.back() == '/') mine.emplace_back();
    parts.insert(parts.begin(), mine.begin(), mine.end());
}

// Follows `path` part by part to the file it stands for (which need not exist): every
// folder on the way and the file itself are looked at without following a link, and each
// link is judged before it is read. Returns "" with `out` set, else why not. Each link is
// read once: what is written later is the file this found, whatever the link says by then.
std::string find_file(const std::string& path, found_file& out) {
    const auto fail = [&](int err, const char* denied) {
        out.err = err;
        return reason(err, denied);
    };
    const char* const entering = "a folder on the way cannot be entered";
    out.given = path;
    out.dir = ::open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.dir < 0) return fail(errno, entering);
    std::deque<std::string> parts;
    push_parts(path, parts);
    int hops = 0;
    while (!parts.empty()) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        const bool last = parts.empty();
        if (part.empty() || part == "..") {
            if (last) return "it is not a regular file";
            const int up = ::openat(out.dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (up < 0) return fail(errno, entering);
            ::close(out.dir);
            out.dir = up;
            continue;
        }
        struct stat st {};
        if (::fstatat(out.dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && last) {
                out.name = part;
                return "";  // a new file, or a link that leads to one
            }
            return fail(errno, entering);
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat in {};
            if (::fstat(out.dir, &in) != 0) return fail(errno, entering);
            if (!may_follow(st, in)) {
                out.err = EACCES;
                return last && hops == 0 ? std::string(planted_link) : leads_through + std::string(planted_link);
            }
            if (++hops > 40) return fail(ELOOP, "");
            out.followed = true;
            char buf[PATH_MAX];
            const ssize_t n = ::readlinkat(out.dir, part.c_str(), buf, sizeof buf);
            if (n < 0) return fail(errno, entering);
            if (std::size_t(n) >= sizeof buf) return fail(ENAMETOOLONG, "");
            const std::string target(buf, std::size_t(n));
            if (!target.empty() && target[0] == '/') {
                const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0) return fail(errno, entering);
                ::close(out.dir);
                out.dir = root;
            }
            push_parts(target, parts);
            continue;
        }
        if (last) {
            out.name = part;
            return "";
        }
        if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR, entering);
        // Not followed if it has become a link since it was looked at.
        const int next = ::openat(out.dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(errno, entering);
        ::close(out.dir);
        out.dir = next;
    }
    return "it is not a regular file";
}

// Append-only and immutable files refuse every write but an append, even root's.
std::string refused_by_attributes(const found_file& f) {
    struct statx sx {};
    if (::statx(f.dir, f.name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) return "";
    const auto has = [&](unsigned long long attr) { return (sx.stx_attributes_mask & attr) && (sx.stx_attributes & attr); };
    if (has(STATX_ATTR_IMMUTABLE)) return "the file is immutable (chattr +i)";
    if (has(STATX_ATTR_APPEND)) return "the file is append-only (chattr +a)";
    return "";
}

bool write_all(int fd, const char* p, std::size_t left) {
    off_t at = 0;
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, p, left, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        at += n;
        left -= std::size_t(n);
    }
    return true;
}

bool is_leftover_name(const char* name, const std::string& prefix) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
    const char* tail = name + prefix.size();
    if (std::strlen(tail) != 6) return false;
    for (const char* c = tail; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return false;
    return true;
}

// A save that was killed or lost its power leaves its temporary file. A save still running
// holds its own locked, so only files no one holds are removed.
void remove_leftovers(const found_file& target) {
    const std::string prefix = target.name + saving_suffix;
    const int listing = ::openat(target.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        if (!is_leftover_name(e->d_name, prefix)) continue;
        const int fd = ::openat(target.dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            (void)::unlinkat(target.dir, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

// A new, locked temporary file beside `target`: private while it replaces a file, else with
// the mode a new file gets (the umask applies). -1 with errno set when the folder takes none.
int make_temporary(const found_file& target, bool replacing, std::string& tmp) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long long seed = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL + unsigned(now.tv_nsec) + unsigned(::getpid());
        tmp = target.name + saving_suffix;
        for (int i = 0; i < 6; ++i) tmp += letters[(seed >> (10 + 6 * i)) % (sizeof letters - 1)];
        const int fd = ::openat(target.dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replacing ? 0600 : 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Another save may have taken it for a leftover before the lock: then make another.
        // Without locks on this file system it goes on unlocked.
        struct stat st {};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink > 0) return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// The old file's owner, group and mode on the new one; false when they cannot be given.
bool same_owner_and_mode(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) return false;
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

using attribute_list = std::vector<std::pair<std::string, std::string>>;

// The extended attributes of the old file (its ACL among them), as far as the user can see
// them; false when they cannot be listed or read, so the save does not lose them unseen.
bool read_attributes(const found_file& f, attribute_list& out) {
    // By the folder's descriptor: the name is looked up in the folder found, and a link in
    // its place is not followed.
    const std::string at = "/proc/self/fd/" + std::to_string(f.dir) + "/" + f.name;
    std::string names;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t n = ::llistxattr(at.c_str(), nullptr, 0);
        if (n < 0) return errno == ENOTSUP;
        names.resize(std::size_t(n));
        const ssize_t got = n == 0 ? 0 : ::llistxattr(at.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(std::size_t(got));
            break;
        }
        if (errno != ERANGE || attempt == 4) return false;
    }
    for (std::size_t i = 0; i < names.size();) {
        const std::string name(names.c_str() + i);
        i += name.size() + 1;
        if (name.empty()) continue;
        std::string value;
        for (int attempt = 0;; ++attempt) {
            const ssize_t n = ::lgetxattr(at.c_str(), name.c_str(), nullptr, 0);
            if (n < 0) return false;
            value.resize(std::size_t(n));
            const ssize_t got = n == 0 ? 0 : ::lgetxattr(at.c_str(), name.c_str(), value.data(), value.size());
            if (got >= 0) {
                value.resize(std::size_t(got));
                break;
            }
            if (errno != ERANGE || attempt == 4) return false;
        }
        out.emplace_back(name, value);
    }
    return true;
}

// The old file's attributes on the new one, after its mode (an ACL sets the group bits to
// its mask, as they were). An attribute the new file already has as it should (a security
// label the system gave it) is left alone. False when one cannot be given.
bool same_attributes(int fd, const attribute_list& old) {
    for (const auto& [name, value] : old) {
        std::string now(value.size() + 1, '\0');
        const ssize_t n = ::fgetxattr(fd, name.c_str(), now.data(), now.size());
        if (n == ssize_t(value.size()) && now.compare(0, value.size(), value) == 0) continue;
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    return true;
}

void sync_folder(const found_file& target) {
    const int fd = ::openat(target.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

bool write_padding(int fd, off_t at, off_t end) {
    static const std::string line_ends(1 << 16, '\n');
    while (at < end) {
        const std::size_t n = std::size_t(std::min<off_t>(end - at, off_t(line_ends.size())));
        const ssize_t w = ::pwrite(fd, line_ends.data(), n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        at += w;
    }
    return true;
}

// Over the file itself: other links, the owner, the mode, the attributes and the place stay
// as they are. What can be known to fail is checked before the first byte changes. The new
// text goes first with line ends after it, the rest of the old length is overwritten with
// line ends, and only once that is on disk is the file cut to the new length: a reader, or
// the next run after a kill, finds the old settings or the new ones, never the new text
// ending in old bytes. The line ends go out a block at a time, so the memory used does not
// grow with the old file. A write that fails part way puts a small old file's bytes back.
std::string write_in_place(const found_file& target, const std::string& text) {
    int fd = ::openat(target.dir, target.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::openat(target.dir, target.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return reason(errno, file_denied);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return "it is not a regular file";
    }
    const off_t size = off_t(text.size());
    const off_t written = size > st.st_size ? size : st.st_size;
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && rlim_t(written) > limit.rlim_cur) {
        ::close(fd);
        return reason(EFBIG, file_denied);
    }
    // Room for the longer text is taken before anything is overwritten.
    if (size > st.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        const int err = errno;
        ::close(fd);
        return reason(err, file_denied);
    }
    std::string old;
    if (st.st_size <= (1 << 20)) {
        old.resize(std::size_t(st.st_size));
        if (::pread(fd, old.data(), old.size(), 0) != ssize_t(old.size())) old.clear();
    }
    std::string why;
    // The text and the first line ends go in one write: the file never reads as the new
    // numbers running on into old bytes.
    std::string first = text;
    first.append(std::size_t(std::min<off_t>(written - size, 1 << 16)), '\n');
    if (!write_all(fd, first.data(), first.size()) || !write_padding(fd, off_t(first.size()), written) || ::fsync(fd) != 0 ||
        ::ftruncate(fd, size) != 0 || ::fsync(fd) != 0) {
        why = reason(errno, file_denied);
        if (!old.empty() && write_all(fd, old.data(), old.size()) && ::ftruncate(fd, off_t(old.size())) == 0) (void)::fsync(fd);
    }
    if (::close(fd) != 0 && why.empty()) why = reason(errno, file_denied);
    return why;
}

// A descriptor opened without blocking, as a stream for reading if it is a regular file
// (a FIFO or a device would hang the reader); closed otherwise, with why in `refused`.
std::FILE* regular_file_from(int fd, std::string* refused = nullptr, file_seen* seen = nullptr) {
    if (fd < 0) return nullptr;
    struct stat st {};
    std::FILE* f = nullptr;
    std::string why;
    if (::fstat(fd, &st) != 0) {
        why = read_reason(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = not_regular(st.st_mode);
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !(f = ::fdopen(fd, "r"))) why = read_reason(errno);
    }
    if (!f) {
        ::close(fd);
        if (refused) *refused = why;
        return nullptr;
    }
    if (seen) {
        seen->exists = true;
        seen->dev = st.st_dev;
        seen->ino = st.st_ino;
        seen->size = st.st_size;
        seen->modified = st.st_mtim;
    }
    return f;
}

bool same_file(const file_seen& seen, const struct stat& st) {
    return seen.exists && seen.dev == st.st_dev && seen.ino == st.st_ino && seen.size == st.st_size &&
           seen.modified.tv_sec == st.st_mtim.tv_sec && seen.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// Names `target` NAME, NAME2 ... NAME99 in its folder (an earlier one is never replaced):
// `link` makes the name for a free candidate, 0 done, else an errno (EEXIST: the next).
int under_free_name(const found_file& target, const char* suffix, std::string& kept, const std::function<int(const std::string&)>& link) {
    for (int n = 1; n < 100; ++n) {
        const std::string name = target.name + suffix + (n == 1 ? std::string() : std::to_string(n));
        const int err = link(name);
        if (err == 0) {
            kept = name;
            return 0;
        }
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

bool copy_bytes(int from, int to) {
    off_t in = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &in, to, nullptr, 1 << 20, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) return false;
        break;
    }
    // Where the kernel does not copy between these files: a block at a time.
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::pread(from, buf, sizeof buf, in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buf + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = EIO;
                return false;
            }
            done += w;
        }
        in += n;
    }
}

// Keeps the file now at `target` beside it under a free name with `suffix`: as a second
// name of the same file where the new text is to go to a new file (nothing copied, every
// attribute kept), else as a copy with its mode, made as carefully as a save (a temporary
// file, synced, then named). "" with `kept` set, else why not.
std::string all_taken(const found_file& target, const char* suffix) {
    const std::string first = target.name + suffix;
    return first + " to " + first + "99 are all taken: remove those no longer needed";
}

std::string keep_beside(const found_file& target, const char* suffix, bool new_file_follows, std::string& kept) {
    if (new_file_follows) {
        const int err = under_free_name(target, suffix, kept, [&](const std::string& name) {
            return ::linkat(target.dir, target.name.c_str(), target.dir, name.c_str(), 0) == 0 ? 0 : errno;
        });
        if (err == 0) {
            kept = target.path_of(kept);
            return "";
        }
        if (err == EEXIST) return "the old file cannot be kept beside the new one (" + all_taken(target, suffix) + ")";
    }
    const int from = ::openat(target.dir, target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0) return "the old file cannot be kept beside the new one (" + read_reason(errno) + ")";
    struct stat st {};
    std::string tmp;
    const int to = ::fstat(from, &st) == 0 ? make_temporary(target, true, tmp) : -1;
    if (to < 0) {
        const std::string why = reason(errno, folder_denied);
        ::close(from);
        return "the old file cannot be kept beside the new one (" + why + ")";
    }
    std::string why;
    if (!copy_bytes(from, to) || ::fchmod(to, st.st_mode & 07777) != 0 || ::fsync(to) != 0) why = reason(errno, folder_denied);
    if (why.empty()) {
        const int err = under_free_name(target, suffix, kept, [&](const std::string& name) {
            return ::renameat2(target.dir, tmp.c_str(), target.dir, name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
        });
        if (err == EEXIST) why = all_taken(target, suffix);
        else if (err != 0) why = reason(err, folder_denied);
    }
    if (!why.empty()) ::unlinkat(target.dir, tmp.c_str(), 0);
    ::close(to);
    ::close(from);
    if (!why.empty()) return "the old file cannot be kept beside the new one (" + why + ")";
    kept = target.path_of(kept);
    return "";
}

}  // namespace

std::FILE* open_regular_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return regular_file_from(fd);
}

std::FILE* open_own_file(const char* path, std::string& refused, file_seen* seen) {
    refused.clear();
    if (seen) *seen = file_seen{};
    // A file replaced by an editor (removed, then made again) may be missing for a moment
    // between the look and the open: looked for again before it counts as missing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        found_file found;
        if (std::string why = find_file(path, found); !why.empty()) {
            if (found.err == ENOENT || found.err == ENOTDIR) return nullptr;  // no such file or folder
            refused = found.err != 0 && found.err != EACCES && found.err != ELOOP && found.err != ENAMETOOLONG
                          ? read_reason(found.err)
                          : why;
            return nullptr;
        }
        struct stat st {};
        if (::fstatat(found.dir, found.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return nullptr;
            refused = read_reason(errno);
            return nullptr;
        }
        const int fd = ::openat(found.dir, found.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) continue;
        if (fd < 0) {
            refused = errno == ELOOP ? "it became a link while it was opened" : read_reason(errno);
            return nullptr;
        }
        return regular_file_from(fd, &refused, seen);
    }
    return nullptr;
}

save_result save_whole_file(const std::string& path, const std::string& text, const save_care& care) {
    save_result result;
    found_file target;
    if (std::string why = find_file(path, target); !why.empty()) {
        result.refused = why;
        return result;
    }
    remove_leftovers(target);
    struct stat st {};
    const bool exists = ::fstatat(target.dir, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        result.refused = reason(errno, file_denied);
        return result;
    }
    attribute_list attributes;
    bool keep_in_place = false;
    if (exists) {
        // A link put in its place since it was found is not followed either.
        if (!S_ISREG(st.st_mode)) {
            result.refused = "it is not a regular file";
            return result;
        }
        // A file the operator made read-only stays as it is; root is told so too, where
        // access() would let it write.
        if ((st.st_mode & 0222) == 0) {
            result.refused = reason(EACCES, file_denied);
            return result;
        }
        if (std::string why = refused_by_attributes(target); !why.empty()) {
            result.refused = why;
            return result;
        }
        if (::faccessat(target.dir, target.name.c_str(), W_OK, AT_EACCESS) != 0) {
            result.refused = reason(errno, file_denied);
            return result;
        }
        // Renaming over one of several hard links would part it from the others; a new file
        // without the old one's attributes would lose them.
        keep_in_place = st.st_nlink > 1 || !read_attributes(target, attributes);
    }
    // What is to be kept beside: another program's file in place of the one read, or else
    // the old bytes when asked.
    const bool other = exists && care.as_read && !same_file(*care.as_read, st);
    const char* keep = other ? kept_other_suffix : exists && care.keep_old ? kept_old_suffix : nullptr;
    std::string& kept = other ? result.kept_other : result.kept_old;
    const auto in_place = [&] {
        if (keep) {
            if (std::string why = keep_beside(target, keep, false, kept); !why.empty()) {
                kept.clear();
                result.refused = why;
                return;
            }
        }
        result.refused = write_in_place(target, text);
    };
    if (keep_in_place) {
        in_place();
        return result;
    }
    std::string tmp;
    const int fd = make_temporary(target, exists, tmp);
    if (fd < 0) {
        if (exists) in_place();
        else result.refused = reason(errno, folder_denied);
        return result;
    }
    if (exists && (!same_owner_and_mode(fd, st) || !same_attributes(fd, attributes))) {
        ::unlinkat(target.dir, tmp.c_str(), 0);
        ::close(fd);
        in_place();
        return result;
    }
    std::string why;
    if (!write_all(fd, text.data(), text.size()) || ::fsync(fd) != 0) why = reason(errno, folder_denied);
    if (why.empty() && keep) {
        why = keep_beside(target, keep, true, kept);
        if (!why.empty()) kept.clear();
    }
    if (why.empty() && ::renameat(target.dir, tmp.c_str(), target.dir, target.name.c_str()) != 0) why = reason(errno, folder_denied);
    if (!why.empty()) ::unlinkat(target.dir, tmp.c_str(), 0);
    // Closed only now: the lock tells other saves this file is no leftover.
    ::close(fd);
    if (why.empty()) sync_folder(target);
    result.refused = why;
    return result;
}

std::string write_whole_file(const std::string& path, const std::string& text) { return save_whole_file(path, text, {}).refused; }
