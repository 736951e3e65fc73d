// The counter adapter on a serial line: opened raw, read on a thread of its own, its good
// frames handed on as whole counts, with the link's health for the screens.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol.h"
#include "platform/counter/device.h"
#include "platform/counter/frame_parser.h"

namespace counter {

// One good frame of a known session as the readout takes it.
struct reading {
    std::uint32_t boot_id;
    bool counts_invalid;  // the device counts invalid transitions (caps "E")
    // The adapter restarted (a new boot id, or its sequence ran back): its counts began
    // again, and the positions shown stand on nothing until zeroed or set.
    bool restart;
    bool no_counts;       // only the restart: the frame's session is not known yet
    std::uint32_t rate;   // the banner's edges a second per axis counted exactly
    std::int64_t ns;      // steady_clock nanoseconds when the frame was read
    std::int32_t count[proto::axes];
    std::uint32_t invalid[proto::axes];
    bool lost[proto::axes];  // the adapter says steps may have been lost on the axis
    std::uint8_t flags;
};

// What the USB-serial chip and the PC may hold a frame back by, so that two frames read
// closer together than they were sent still pass the rate's bound: the chips' latency timers
// (16 ms by default) and a busy PC's scheduling.
constexpr std::chrono::milliseconds buffering_slack{100};

// Whether a count moved by `steps` in `ns` nanoseconds can be real at `rate` edges a second
// (a step is an edge), with buffering_slack; a move of 2^30 or more never is.
bool plausible_move(std::int64_t steps, std::int64_t ns, std::uint32_t rate);

// Called on the source's thread, as an interrupt: the main thread's interrupts_off
// excludes it, as it does the encoder interrupt.
using reading_handler = void (*)(const reading&);

enum class link {
    opening,        // not yet heard from
    live,           // a good frame within the last live_window
    silent,         // open, but no good frame lately
    unplugged,      // the device went away (or is not there): opened again periodically
    no_permission,  // the device exists but may not be opened
    not_adapter,    // open, but no banner came
    incompatible,   // a banner of another protocol version or number of axes
    busy,           // another program holds the port (its lock, or TIOCEXCL)
    refused,        // no serial line, or a terminal in use: never opened
    other_device,   // the path leads to another device than the one first opened
};

constexpr std::chrono::milliseconds live_window{200};
constexpr std::chrono::milliseconds banner_wait{3000};

// The text for the operator about a link state, naming the device (and for no_permission
// the group and the fix).
std::string link_message(link state, const std::string& path);
// The state in a few words for the menu's line ("unplugged").
const char* link_words(link state);
// The readout's mark for it: "" when live, else "COUNTER NOT LIVE" and why in capitals.
std::string link_mark(link state);

class count_source {
public:
    explicit count_source(std::string path);
    ~count_source();
    count_source(const count_source&) = delete;
    count_source& operator=(const count_source&) = delete;

    void set_handler(reading_handler h) { handler_ = h; }  // before start()
    // Called on the source's thread after each reading was handed on, outside the
    // interrupt's exclusion (it may take a lock): wakes whoever shows the counts.
    void set_after_delivery(void (*after)()) { after_.store(after, std::memory_order_release); }
    void start();
    void stop();

    // Until the first banner came or the link's first verdict (permission, not an adapter)
    // is known; false when no banner came within `timeout`.
    bool wait_for_banner(std::chrono::milliseconds timeout);
    // The same, and then for the first good frame: true when the link is live.
    bool wait_live(std::chrono::milliseconds timeout);

    link state() const;
    // link_message for the present state, with what the path is when it was refused.
    std::string message() const;
    bool live() const { return state() == link::live; }
    const std::string& path() const { return path_; }
    // The device's name without its folders ("ttyUSB0"), for narrow fields.
    std::string short_name() const;
    std::uint64_t damaged_lines() const { return damaged_.load(std::memory_order_relaxed); }
    std::uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }
    std::uint64_t reopenings() const { return reopened_.load(std::memory_order_relaxed); }
    // Good frames whose flags say the adapter may have lost steps on an axis.
    std::uint64_t loss_frames() const { return losses_.load(std::memory_order_relaxed); }
    // Good frames that say frames were skipped before them, and whether one came lately.
    std::uint64_t skip_frames() const { return skips_.load(std::memory_order_relaxed); }
    bool skipping() const;
    bool have_banner() const { return banners_.load(std::memory_order_acquire) > 0; }
    std::uint32_t boot_id() const { return boot_.load(std::memory_order_relaxed); }
    bool counts_invalid() const { return caps_e_.load(std::memory_order_relaxed); }
    // steady_clock nanoseconds when the last reading was handed on (benchmarks).
    std::int64_t last_delivery_ns() const { return delivered_ns_.load(std::memory_order_acquire); }

private:
    class sink;
    void main();
    bool open_device();
    void read_device();
    void close_device();
    void deliver(const reading& r);
    bool rest(std::chrono::milliseconds t);  // false when stopping
    void set_state(link s) { state_.store(static_cast<int>(s), std::memory_order_release); }

    std::string path_;
    reading_handler handler_ = nullptr;
    std::atomic<void (*)()> after_{nullptr};
    int fd_ = -1;
    int wake_[2] = {-1, -1};  // a pipe that ends the thread's waits
    std::atomic<bool> stop_{false};
    std::thread thread_;
    frame_parser parser_;

    std::atomic<int> state_{static_cast<int>(link::opening)};
    std::atomic<std::int64_t> last_good_ns_{0};
    std::atomic<std::int64_t> delivered_ns_{0};
    std::atomic<std::uint64_t> damaged_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> reopened_{0};
    std::atomic<std::uint64_t> losses_{0};
    std::atomic<std::uint64_t> skips_{0};
    std::atomic<std::int64_t> skipped_ns_{0};
    std::atomic<std::uint64_t> banners_{0};
    std::atomic<std::uint32_t> boot_{0};
    std::atomic<bool> caps_e_{false};
    std::atomic<bool> verdict_{false};  // banner, permission or not-an-adapter known
    mutable std::mutex problem_mutex_;
    std::string problem_;  // why the path was refused (device_problem)
    // The thread's own: the device first opened, which every later opening must be.
    device_identity identity_;
    bool identified_ = false;
    bool path_is_link_ = false;   // when first opened
    bool gone_for_good_ = false;  // a pseudo-terminal that hung up
    // The thread's own: the session known (a banner seen for boot_), its rate, the last
    // frame's sequence number and when it was read, whether the banner is to be asked for.
    bool session_ = false;
    std::uint32_t rate_ = 0;
    bool have_seq_ = false;
    std::uint16_t last_seq_ = 0;
    std::int64_t last_seq_ns_ = 0;
    bool ask_now_ = false;
    std::uint32_t announced_ = 0;  // the boot id last shown as a restart (or first known)
    std::int64_t read_ns_ = 0;  // when the bytes being parsed were read
};

// The serial lines under /dev/serial/by-id, sorted, with what sysfs says of each and who
// else has it; nothing is opened.
struct candidate {
    std::string path;
    usb_details usb;
    std::string user;  // port_user: another program has it
};
std::vector<candidate> list_candidates(const std::string& folder = "/dev/serial/by-id");
// Opens the port (locked) and asks it for its banner for up to `wait`: whether a counter
// adapter of this protocol answered. `why` says what stood in the way otherwise.
bool probe_adapter(const std::string& path, std::chrono::milliseconds wait, std::string& why);

}  // namespace counter
