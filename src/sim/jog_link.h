// The link between dro-jog and a running dro-sim: a small file in a folder only the user
// can create in, locked by the dro-sim that made it for as long as it runs.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "sim/machine_model.h"

namespace sim {

// What the link file holds. Both sides read and write it only with pread and pwrite under
// a lock of the file's record (never mapped: a file cut short cannot fault a reader).
struct jog_record {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t size;
    std::uint32_t reserved;
    // Steps asked for by dro-jog, totals since the link was made (dro-sim keeps its own
    // count of what it took, so a lost update can never move an axis twice).
    std::int64_t requested[3];
    std::uint32_t glitches[3];
    std::uint32_t rate;  // steps per second of jogging moves
    // Jog steps dro-sim has made on each axis, totals (for dro-jog to show).
    std::int64_t made[3];
};

constexpr std::uint32_t jog_magic = 0x4A4F4744;  // "JOGD"
constexpr std::uint32_t jog_version = 3;
constexpr std::uint32_t jog_default_rate = 2000;
constexpr std::uint32_t jog_max_rate = 2000000;

// Steps a single request may add to an axis; more is taken for a scribbled file.
constexpr std::int64_t jog_max_request = 1000000000;

// A link name is 1 to 32 letters, digits, '-' or '_'.
bool valid_link_name(const std::string& link);

// The folder the links live in: `runtime_dir` ($XDG_RUNTIME_DIR) when it is set, absolute
// and a folder of this user's with mode 0700; otherwise `fallback`, made 0700 when missing
// (and `create`), then checked: a folder (no symbolic link), this user's, mode 0700. False
// with the reason and what to do in `why`.
bool choose_link_folder(const char* runtime_dir, const std::string& fallback, bool create, std::string& folder,
                        std::string& why);
// The same for this process: $XDG_RUNTIME_DIR, else /tmp/dro-UID.
bool jog_link_folder(bool create, std::string& folder, std::string& why);
// The link's file in a folder; `link` empty: the user's one link.
std::string jog_link_file(const std::string& folder, const std::string& link = "");

// dro-sim's side. The machine takes its jogs from it (only its thread calls take_order and
// report_made, and only between open and close).
class jog_host final : public jog_source {
public:
    jog_host() = default;
    ~jog_host();
    jog_host(const jog_host&) = delete;
    jog_host& operator=(const jog_host&) = delete;

    // Makes the link at `path` and holds its lock; a file left by a dro-sim that ended
    // (nobody holds its lock) is taken over. A small watcher process removes the file when
    // this process ends in any way. False with the reason and what to do in `why` when
    // another dro-sim holds the link or the file cannot be made.
    bool open(std::string* why, const std::string& path);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // What dro-jog asked for since the last call. A file that was changed into something
    // else (cut short, grown, wrong magic, no longer a file of this user's) gives nothing.
    struct request {
        std::int64_t steps[3];
        std::uint32_t glitches[3];
        std::uint32_t rate;
    };
    request take();

    order take_order() override;
    void report_made(const std::int64_t made[3]) override;

private:
    int fd_ = -1;
    dev_t dev_ = 0;  // the file made, so that close removes no other
    ino_t ino_ = 0;
    pid_t watcher_ = -1;
    int watcher_pipe_ = -1;  // its write end; the watcher wakes when it closes
    std::string path_;
    std::int64_t taken_[3] = {0, 0, 0};
    std::uint32_t glitches_taken_[3] = {0, 0, 0};
};

// dro-jog's side.
class jog_client {
public:
    // malformed: no file dro-sim could use is there (a folder, say); changed: a running
    // dro-sim's link was changed by something else.
    enum class status { ok, not_running, malformed, changed };
    jog_client() = default;
    ~jog_client();
    jog_client(const jog_client&) = delete;
    jog_client& operator=(const jog_client&) = delete;

    status open(const std::string& path);
    void close();
    // False when the link no longer holds a record dro-sim made.
    bool move(int axis, std::int64_t steps);
    bool glitch(int axis);
    bool set_rate(std::uint32_t steps_per_second);
    std::uint32_t rate() const;
    std::int64_t made(int axis) const;
    // The dro-sim that made the link still holds it.
    bool alive() const;

private:
    template <class change>
    bool update(change c);
    int fd_ = -1;
};

}  // namespace sim
