/*
 * Carries jog requests between two processes through a shared-memory segment. The host side
 * creates and initialises the segment and removes its name on close; the client side maps one that
 * exists and adds to running totals in it. The host's take() subtracts what it took before from
 * those totals, so neither side resets a counter the other is using. Both sides use map_checked
 * and process_alive to tell a usable segment from a malformed or abandoned one.
 */
#include "platform/sim/jog_link.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace sim {
namespace {

// Signal 0 delivers nothing and only tests for existence; EPERM still means the process exists.
// Zero and negative pids are refused first because kill() would read them as process groups.
bool process_alive(std::int32_t pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Maps an existing segment of this user's after checking what it is; nullptr otherwise.
jog_segment* map_checked(const std::string& name, bool* malformed) {
    *malformed = false;
    const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) return nullptr;
    struct stat st {};
    // The size is checked before mapping, since touching pages past the end of a shorter object
    // would raise SIGBUS. Any group or other permission bit rejects it: 0600 passes, 0640 does
    // not.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) != 0 ||
        st.st_size != static_cast<off_t>(sizeof(jog_segment))) {
        ::close(fd);
        *malformed = true;
        return nullptr;
    }
    void* p = ::mmap(nullptr, sizeof(jog_segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return nullptr;
    auto* seg = static_cast<jog_segment*>(p);
    if (seg->magic != jog_magic || seg->version != jog_version || seg->size != sizeof(jog_segment) ||
        seg->owner_uid != ::getuid()) {
        ::munmap(p, sizeof(jog_segment));
        *malformed = true;
        return nullptr;
    }
    return seg;
}

}  // namespace

std::string jog_segment_name() { return "/dro-sim-jog-" + std::to_string(::getuid()); }

jog_host::~jog_host() { close(); }

bool jog_host::open(std::string* why, const std::string& name) {
    close();
    name_ = name;
    // O_EXCL makes creation itself the test for an existing segment, so two hosts starting
    // together cannot both create it.
    int fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Another dro-sim of ours may be running; otherwise the segment is stale.
        bool malformed = false;
        if (jog_segment* old = map_checked(name_, &malformed)) {
            const bool live = process_alive(old->owner_pid);
            ::munmap(old, sizeof(jog_segment));
            if (live) {
                if (why) *why = "another dro-sim is running and has the jog link";
                return false;
            }
        } else if (malformed) {
            // map_checked also rejects a segment of this user's with a wrong size or mode, so
            // ownership is looked up again here. One that cannot be opened counts as not ours and
            // is left alone.
            struct stat st {};
            const int probe = ::shm_open(name_.c_str(), O_RDONLY, 0);
            const bool ours = probe >= 0 && ::fstat(probe, &st) == 0 && st.st_uid == ::getuid();
            if (probe >= 0) ::close(probe);
            if (!ours) {
                if (why) *why = "the jog link name is taken by another user";
                return false;
            }
        }
        ::shm_unlink(name_.c_str());
        fd = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    }
    if (fd < 0) {
        if (why) *why = std::string("cannot create the jog link: ") + std::strerror(errno);
        return false;
    }
    // A new shared-memory object has length zero and must be sized before it is mapped.
    if (::ftruncate(fd, sizeof(jog_segment)) != 0) {
        if (why) *why = std::string("cannot size the jog link: ") + std::strerror(errno);
        ::close(fd);
        ::shm_unlink(name_.c_str());
        return false;
    }
    void* p = ::mmap(nullptr, sizeof(jog_segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        if (why) *why = std::string("cannot map the jog link: ") + std::strerror(errno);
        ::shm_unlink(name_.c_str());
        return false;
    }
    seg_ = new (p) jog_segment{};
    for (int a = 0; a < 3; ++a) {
        seg_->requested[a].store(0);
        seg_->glitches[a].store(0);
    }
    seg_->rate.store(jog_default_rate);
    seg_->owner_pid = ::getpid();
    seg_->owner_uid = ::getuid();
    seg_->size = sizeof(jog_segment);
    seg_->version = jog_version;
    seg_->magic = jog_magic;  // last: a reader that sees it sees a whole segment
    // The new segment's totals start at zero, so counts kept from an earlier open() must too, or
    // the first take() would report a false difference.
    for (int a = 0; a < 3; ++a) taken_[a] = glitches_taken_[a] = 0;
    return true;
}

void jog_host::close() {
    // The name is unlinked only when this host holds a segment; after an open() refused because of
    // a live owner, closing leaves that owner's link in place.
    if (!seg_) return;
    ::munmap(seg_, sizeof(jog_segment));
    seg_ = nullptr;
    ::shm_unlink(name_.c_str());
}

jog_host::request jog_host::take() {
    request r{};
    if (!seg_) return r;
    // The segment is writable by any process of this user: trust nothing in it.
    if (seg_->magic != jog_magic || seg_->version != jog_version || seg_->size != sizeof(jog_segment) ||
        seg_->owner_pid != ::getpid())
        return r;
    for (int a = 0; a < 3; ++a) {
        const std::int64_t total = seg_->requested[a].load(std::memory_order_acquire);
        r.steps[a] = total - taken_[a];
        taken_[a] = total;
        const std::uint32_t g = seg_->glitches[a].load(std::memory_order_acquire);
        // Unsigned subtraction survives a wrap of the counter: 2 after 4294967295 gives 3. The
        // full total is remembered before the cap below, so of 5000 requests 1000 are returned and
        // the rest dropped.
        r.glitches[a] = g - glitches_taken_[a];
        glitches_taken_[a] = g;
        if (r.glitches[a] > 1000) r.glitches[a] = 1000;
    }
    std::uint32_t rate = seg_->rate.load(std::memory_order_relaxed);
    r.rate = rate == 0 ? jog_default_rate : rate > jog_max_rate ? jog_max_rate : rate;
    return r;
}

jog_client::~jog_client() { close(); }

jog_client::status jog_client::open(const std::string& name) {
    close();
    bool malformed = false;
    seg_ = map_checked(name, &malformed);
    if (!seg_) return malformed ? status::malformed : status::not_running;
    // A host that died without closing leaves a well-formed segment behind, which only its owner's
    // pid gives away.
    if (!process_alive(seg_->owner_pid)) {
        close();
        return status::not_running;
    }
    return status::ok;
}

void jog_client::close() {
    if (seg_) ::munmap(seg_, sizeof(jog_segment));
    seg_ = nullptr;
}

// Steps add up until the host takes them, so +10 and -10 between two takes cancel out.
void jog_client::move(int axis, std::int64_t steps) {
    if (seg_ && axis >= 0 && axis < 3) seg_->requested[axis].fetch_add(steps, std::memory_order_release);
}

void jog_client::glitch(int axis) {
    if (seg_ && axis >= 0 && axis < 3) seg_->glitches[axis].fetch_add(1, std::memory_order_release);
}

void jog_client::set_rate(std::uint32_t steps_per_second) {
    if (seg_) seg_->rate.store(steps_per_second, std::memory_order_relaxed);
}

// Gives the stored value as it is: take() applies the default and the upper limit only to its own
// copy.
std::uint32_t jog_client::rate() const { return seg_ ? seg_->rate.load(std::memory_order_relaxed) : 0; }

bool jog_client::alive() const { return seg_ && process_alive(seg_->owner_pid); }

}  // namespace sim
