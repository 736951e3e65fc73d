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
#include <cstring>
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

// "dir/" of "dir/name", "" of "name".
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) { return path.substr(folder_of(path).size()); }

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

// Follows `path` link by link to the file it stands for (which need not exist). Returns ""
// with `out` set, else why not. Each link is read once: what is written later is the file
// this found, whatever the link says by then.
std::string find_file(const std::string& path, found_file& out) {
    out.dir = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.dir < 0) return reason(errno, "a folder on the way cannot be entered");
    std::string p = path;
    for (int hops = 0; hops <= 40; ++hops) {
        const std::string folder = folder_of(p);
        if (!folder.empty()) {
            const int next = ::openat(out.dir, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) return reason(errno, "a folder on the way cannot be entered");
            ::close(out.dir);
            out.dir = next;
        }
        out.name = name_of(p);
        if (out.name.empty() || out.name == "." || out.name == "..") return "it is not a regular file";
        struct stat st {};
        if (::fstatat(out.dir, out.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return "";  // a new file, or a link that leads to one
            return reason(errno, "a folder on the way cannot be entered");
        }
        if (!S_ISLNK(st.st_mode)) return "";
        struct stat in {};
        if (::fstat(out.dir, &in) != 0) return reason(errno, "a folder on the way cannot be entered");
        if (!may_follow(st, in)) return hops == 0 ? planted_link : std::string("it leads through ") + planted_link;
        char buf[PATH_MAX];
        const ssize_t n = ::readlinkat(out.dir, out.name.c_str(), buf, sizeof buf);
        if (n < 0) return reason(errno, "a folder on the way cannot be entered");
        if (std::size_t(n) >= sizeof buf) return reason(ENAMETOOLONG, "");
        p.assign(buf, std::size_t(n));
    }
    return reason(ELOOP, "");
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

// Over the file itself: other links, the owner, the mode, the attributes and the place stay
// as they are. What can be known to fail is checked before the first byte changes. The new
// text goes in one write, padded with line ends to the old length, and only once it is on
// disk is the file cut to it: a reader, or the next run after a kill, finds the old
// settings or the new ones, never the new text ending in old bytes. A write that fails part
// way puts the old bytes back where it can.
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
    std::string padded = text;
    padded.resize(std::size_t(written), '\n');
    std::string why;
    if (!write_all(fd, padded.data(), padded.size()) || ::fsync(fd) != 0 || ::ftruncate(fd, size) != 0 || ::fsync(fd) != 0) {
        why = reason(errno, file_denied);
        if (!old.empty() && write_all(fd, old.data(), old.size()) && ::ftruncate(fd, off_t(old.size())) == 0) (void)::fsync(fd);
    }
    if (::close(fd) != 0 && why.empty()) why = reason(errno, file_denied);
    return why;
}

// A descriptor opened without blocking, as a stream for reading if it is a regular file
// (a FIFO or a device would hang the reader); closed otherwise.
std::FILE* regular_file_from(int fd) {
    if (fd < 0) return nullptr;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* f = nullptr;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        f = ::fdopen(fd, "r");
    if (!f) ::close(fd);
    return f;
}

}  // namespace

std::FILE* open_regular_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return regular_file_from(fd);
}

std::FILE* open_own_file(const char* path, std::string& refused) {
    refused.clear();
    found_file found;
    const std::string why = find_file(path, found);
    if (why == planted_link || why.starts_with("it leads through ")) {
        refused = why;
        return nullptr;
    }
    if (!why.empty()) return nullptr;
    const int fd = ::openat(found.dir, found.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return regular_file_from(fd);
}

std::string write_whole_file(const std::string& path, const std::string& text) {
    found_file target;
    if (std::string why = find_file(path, target); !why.empty()) return why;
    remove_leftovers(target);
    struct stat st {};
    const bool exists = ::fstatat(target.dir, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return reason(errno, file_denied);
    attribute_list attributes;
    bool keep_in_place = false;
    if (exists) {
        // A link put in its place since it was found is not followed either.
        if (!S_ISREG(st.st_mode)) return "it is not a regular file";
        // A file the operator made read-only stays as it is; root is told so too, where
        // access() would let it write.
        if ((st.st_mode & 0222) == 0) return reason(EACCES, file_denied);
        if (std::string why = refused_by_attributes(target); !why.empty()) return why;
        if (::faccessat(target.dir, target.name.c_str(), W_OK, AT_EACCESS) != 0) return reason(errno, file_denied);
        // Renaming over one of several hard links would part it from the others; a new file
        // without the old one's attributes would lose them.
        keep_in_place = st.st_nlink > 1 || !read_attributes(target, attributes);
    }
    if (keep_in_place) return write_in_place(target, text);
    std::string tmp;
    const int fd = make_temporary(target, exists, tmp);
    if (fd < 0) {
        if (exists) return write_in_place(target, text);
        return reason(errno, folder_denied);
    }
    if (exists && (!same_owner_and_mode(fd, st) || !same_attributes(fd, attributes))) {
        ::unlinkat(target.dir, tmp.c_str(), 0);
        ::close(fd);
        return write_in_place(target, text);
    }
    std::string why;
    if (!write_all(fd, text.data(), text.size()) || ::fsync(fd) != 0 ||
        ::renameat(target.dir, tmp.c_str(), target.dir, target.name.c_str()) != 0) {
        why = reason(errno, folder_denied);
        ::unlinkat(target.dir, tmp.c_str(), 0);
    }
    // Closed only now: the lock tells other saves this file is no leftover.
    ::close(fd);
    if (why.empty()) sync_folder(target);
    return why;
}
