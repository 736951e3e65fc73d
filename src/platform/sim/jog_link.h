// The link between dro-jog and a running dro-sim: a POSIX shared-memory segment private to
// the user. dro-sim creates it; dro-jog adds steps to it; dro-sim moves its axes by them.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace sim {

struct jog_segment {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t size;
    std::int32_t owner_pid;
    std::uint32_t owner_uid;
    std::uint32_t reserved;
    // Steps asked for by dro-jog, totals since the segment was made (dro-sim keeps its own
    // count of what it took, so a lost update can never move an axis twice).
    std::atomic<std::int64_t> requested[3];
    std::atomic<std::uint32_t> glitches[3];
    std::atomic<std::uint32_t> rate;  // steps per second of jogging moves
};

constexpr std::uint32_t jog_magic = 0x4A4F4744;  // "JOGD"
constexpr std::uint32_t jog_version = 1;
constexpr std::uint32_t jog_default_rate = 2000;
constexpr std::uint32_t jog_max_rate = 2000000;

// The segment's name for this user.
std::string jog_segment_name();

// dro-sim's side.
class jog_host {
public:
    jog_host() = default;
    ~jog_host();
    jog_host(const jog_host&) = delete;
    jog_host& operator=(const jog_host&) = delete;

    // Creates the segment (replacing a stale one of this user's that no live process owns).
    // False when it cannot: jogging is then simply not available.
    bool open(std::string* why = nullptr, const std::string& name = jog_segment_name());
    void close();
    bool is_open() const { return seg_ != nullptr; }

    // What dro-jog asked for since the last call. A segment that was changed into something
    // else (wrong magic, size, owner) gives nothing.
    struct request {
        std::int64_t steps[3];
        std::uint32_t glitches[3];
        std::uint32_t rate;
    };
    request take();

private:
    jog_segment* seg_ = nullptr;
    std::string name_;
    std::int64_t taken_[3] = {0, 0, 0};
    std::uint32_t glitches_taken_[3] = {0, 0, 0};
};

// dro-jog's side.
class jog_client {
public:
    enum class status { ok, not_running, malformed };
    jog_client() = default;
    ~jog_client();
    jog_client(const jog_client&) = delete;
    jog_client& operator=(const jog_client&) = delete;

    status open(const std::string& name = jog_segment_name());
    void close();
    void move(int axis, std::int64_t steps);
    void glitch(int axis);
    void set_rate(std::uint32_t steps_per_second);
    std::uint32_t rate() const;
    // The owning dro-sim is still there.
    bool alive() const;

private:
    jog_segment* seg_ = nullptr;
};

}  // namespace sim
