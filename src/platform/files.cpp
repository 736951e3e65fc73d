#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

std::FILE* open_regular_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* f = nullptr;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        f = ::fdopen(fd, "r");
    if (!f) ::close(fd);
    return f;
}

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

// The file that `path` stands for once every symbolic link on the way is followed; it need
// not exist yet. 0 or the error.
int follow_links(const std::string& path, std::string& target) {
    std::string p = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            target = p;  // a new file, or a link that leads to one
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = p;
            return 0;
        }
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n < 0) return errno;
        if (std::size_t(n) >= sizeof buf) return ENAMETOOLONG;
        const std::string to(buf, std::size_t(n));
        p = to.starts_with('/') ? to : folder_of(p) + to;
    }
    return ELOOP;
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
void remove_leftovers(const std::string& target) {
    const std::string folder = folder_of(target);
    const std::string prefix = name_of(target) + saving_suffix;
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return;
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        if (!is_leftover_name(e->d_name, prefix)) continue;
        const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            (void)::unlinkat(dfd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

// A new, locked temporary file beside `target`: private while it replaces a file, else with
// the mode a new file gets (the umask applies). -1 with errno set when the folder takes none.
int make_temporary(const std::string& target, bool replacing, std::string& tmp) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long long seed = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL + unsigned(now.tv_nsec) + unsigned(::getpid());
        tmp = target + saving_suffix;
        for (int i = 0; i < 6; ++i) tmp += letters[(seed >> (10 + 6 * i)) % (sizeof letters - 1)];
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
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

void sync_folder(const std::string& target) {
    const std::string folder = folder_of(target);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Over the file itself: other links, the owner, the mode and the place stay as they are.
// What can be known to fail is checked before the first byte changes, and a write that
// fails part way puts the old bytes back where it can.
std::string write_in_place(const std::string& target, const std::string& text) {
    int fd = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return reason(errno, file_denied);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return "it is not a regular file";
    }
    const off_t size = off_t(text.size());
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && rlim_t(size) > limit.rlim_cur) {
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
    if (!write_all(fd, text.data(), text.size()) || ::ftruncate(fd, size) != 0 || ::fsync(fd) != 0) {
        why = reason(errno, file_denied);
        if (!old.empty() && write_all(fd, old.data(), old.size()) && ::ftruncate(fd, off_t(old.size())) == 0) (void)::fsync(fd);
    }
    if (::close(fd) != 0 && why.empty()) why = reason(errno, file_denied);
    return why;
}

}  // namespace

std::string write_whole_file(const std::string& path, const std::string& text) {
    std::string target;
    if (const int err = follow_links(path, target)) return reason(err, "a folder on the way cannot be entered");
    remove_leftovers(target);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return reason(errno, file_denied);
    if (exists) {
        // A file the operator made read-only stays as it is.
        if (!S_ISREG(st.st_mode)) return "it is not a regular file";
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return reason(errno, file_denied);
        // Renaming over one of several hard links would part it from the others.
        if (st.st_nlink > 1) return write_in_place(target, text);
    }
    std::string tmp;
    const int fd = make_temporary(target, exists, tmp);
    if (fd < 0) {
        if (exists) return write_in_place(target, text);
        return reason(errno, folder_denied);
    }
    if (exists && !same_owner_and_mode(fd, st)) {
        ::unlink(tmp.c_str());
        ::close(fd);
        return write_in_place(target, text);
    }
    std::string why;
    if (!write_all(fd, text.data(), text.size()) || ::fsync(fd) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) {
        why = reason(errno, folder_denied);
        ::unlink(tmp.c_str());
    }
    // Closed only now: the lock tells other saves this file is no leftover.
    ::close(fd);
    if (why.empty()) sync_folder(target);
    return why;
}
