#include "state/snapshot.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/platform.h"
#include "platform/thread_safety.h"

namespace snapshot {
namespace {

// std::mutex as clang's analysis sees it: a capability that the guard below takes.
class CAPABILITY("mutex") seam_mutex {
public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }

private:
    std::mutex m_;
};

class SCOPED_CAPABILITY seam_lock {
public:
    explicit seam_lock(seam_mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~seam_lock() RELEASE() { m_.unlock(); }
    seam_lock(const seam_lock&) = delete;
    seam_lock& operator=(const seam_lock&) = delete;

private:
    seam_mutex& m_;
};

seam_mutex seam;
std::condition_variable_any changed;
view shown GUARDED_BY(seam);
std::uint64_t woken GUARDED_BY(seam) = 0;  // raised by wake_waiters
int keys[remote_queue_size] GUARDED_BY(seam);
int key_head GUARDED_BY(seam) = 0;
int key_count GUARDED_BY(seam) = 0;
std::string menu GUARDED_BY(seam);
// The readout loop has started: the next view published is the first one shown live.
bool opening GUARDED_BY(seam) = false;
std::atomic<bool> publishing{false};

// Called with the seam held.
void raise() REQUIRES(seam) {
    ++shown.sequence;
    changed.notify_all();
}

}  // namespace

bool operator==(const axis_view& a, const axis_view& b) {
    return a.value == b.value && a.unit == b.unit && a.errors == b.errors && a.marks == b.marks &&
           a.revolutions == b.revolutions && a.diameter == b.diameter;
}

bool same_content(const view& a, const view& b) {
    for (int i = 0; i < 3; ++i)
        if (!(a.axis[i] == b.axis[i])) return false;
    return a.readout_open == b.readout_open && a.mode == b.mode && a.link_mark == b.link_mark &&
           a.restart_mark == b.restart_mark && a.tool == b.tool && a.hole == b.hole && a.note == b.note;
}

void publish(const view& v) {
    seam_lock hold(seam);
    // Whether the readout is open is the loop's to say, not the pass's.
    const bool open = shown.readout_open || opening;
    opening = false;
    view next = v;
    next.readout_open = open;
    if (same_content(next, shown)) return;
    next.sequence = shown.sequence;
    shown = std::move(next);
    raise();
}

void readout_closed() {
    seam_lock hold(seam);
    key_count = 0;
    opening = false;
    if (!shown.readout_open) return;
    shown.readout_open = false;
    raise();
}

view current() {
    seam_lock hold(seam);
    return shown;
}

view wait_change(std::uint64_t seen, std::chrono::milliseconds timeout) {
    seam_lock hold(seam);
    const std::uint64_t woken_at = woken;
    // The predicate runs with the seam held (the wait takes it back before calling it).
    changed.wait_for(seam, timeout, [&]() NO_THREAD_SAFETY_ANALYSIS {
        return shown.sequence != seen || woken != woken_at;
    });
    return shown;
}

void wake_waiters() {
    seam_lock hold(seam);
    ++woken;
    changed.notify_all();
}

void set_enabled(bool on) { publishing.store(on, std::memory_order_relaxed); }
bool enabled() { return publishing.load(std::memory_order_relaxed); }

bool is_remote_key(int key) { return (key >= 59 && key <= 64) || key == 'm' || key == 'n' || key == 'p'; }

push_result push_remote_key(int key) {
    if (!is_remote_key(key)) return push_result::not_a_remote_key;
    {
        seam_lock hold(seam);
        if (!shown.readout_open) return push_result::readout_not_open;
        if (key_count == remote_queue_size) return push_result::full;
        keys[(key_head + key_count) % remote_queue_size] = key;
        ++key_count;
    }
    platform::wake_main(platform::wake_key);
    return push_result::taken;
}

int take_remote_key() {
    seam_lock hold(seam);
    if (key_count == 0 || !shown.readout_open) return -1;
    const int key = keys[key_head];
    key_head = (key_head + 1) % remote_queue_size;
    --key_count;
    return key;
}

void readout_opened() {
    seam_lock hold(seam);
    key_count = 0;
    if (!shown.readout_open) opening = true;
}

void set_menu_line(const std::string& line) {
    seam_lock hold(seam);
    menu = line;
}

std::string menu_line() {
    seam_lock hold(seam);
    return menu;
}

void reset() {
    {
        seam_lock hold(seam);
        shown = view{};
        key_count = 0;
        key_head = 0;
        menu.clear();
        opening = false;
    }
    set_enabled(false);
}

}  // namespace snapshot
