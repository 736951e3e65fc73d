// The link between dro-jog and a running dro-sim: a Unix-domain socket in a folder only
// the user can create in, answered by dro-sim for as long as it runs, and only to
// processes of the same user.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "sim/jog_source.h"

namespace sim {

// The messages, one a packet (SOCK_SEQPACKET); anything else that arrives is dropped.
// dro-jog to dro-sim: what to add to the machine's jogs.
struct jog_order_message {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint64_t sequence;  // numbered by the sender from 1
    std::int64_t steps[3];
    std::uint32_t glitches[3];
    std::uint32_t rate;  // steps per second of jogging moves; 0: unchanged
};
// dro-sim to dro-jog, at the start and whenever it changes.
struct jog_status_message {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint64_t sequence;  // the last order of this dro-jog's taken into account
    std::int64_t made[3];    // jog steps made on each axis, totals
    std::uint32_t rate;
    std::uint32_t reserved;
};

// dro-sim to a dro-jog it turns away, just before it closes the link: why.
enum class jog_refusal : std::uint32_t { none = 0, too_many = 1, out_of_files = 2 };
struct jog_refusal_message {
    std::uint32_t magic;
    std::uint32_t version;
    jog_refusal reason;
    std::uint32_t reserved;
};

constexpr std::uint32_t jog_order_magic = 0x4A4F474F;    // "JOGO"
constexpr std::uint32_t jog_status_magic = 0x4A4F4753;   // "JOGS"
constexpr std::uint32_t jog_refusal_magic = 0x4A4F4752;  // "JOGR"
constexpr std::uint32_t jog_version = 4;
constexpr std::uint32_t jog_default_rate = 2000;
constexpr std::uint32_t jog_max_rate = 2000000;

// Steps an axis may have asked for and not yet taken, and glitches in one order; an order
// beyond them is dropped.
constexpr std::int64_t jog_max_request = 1000000000;
constexpr std::uint32_t jog_max_glitches = 1000;
// dro-jogs one dro-sim answers at once; more are refused.
constexpr int jog_max_clients = 16;

// A link name is 1 to 32 letters, digits, '-' or '_'.
bool valid_link_name(const std::string& link);

// The folder the links live in: `runtime_dir` ($XDG_RUNTIME_DIR) when it is set, absolute
// and a folder of this user's with mode 0700; otherwise `fallback`, made 0700 when missing
// (and `create`), then checked: a folder (no symbolic link), this user's, mode 0700. When
// another user has taken `fallback` (which this user cannot remove from /tmp) and `second`
// is given, `second` instead, in a folder only this user can write, with `moved` saying
// so. False with the reason and what to do in `why`.
bool choose_link_folder(const char* runtime_dir, const std::string& fallback, const std::string& second, bool create,
                        std::string& folder, std::string& why, std::string* moved);
bool choose_link_folder(const char* runtime_dir, const std::string& fallback, bool create, std::string& folder,
                        std::string& why);
// The same for this process: $XDG_RUNTIME_DIR, else /tmp/dro-UID, else $HOME/.dro-sim.
bool jog_link_folder(bool create, std::string& folder, std::string& why, std::string* moved = nullptr);
// The link's socket in a folder; `link` empty: the user's one link.
std::string jog_link_file(const std::string& folder, const std::string& link = "");

// dro-sim's side. The machine takes its jogs from it; a thread of its own answers the
// dro-jogs, so they are served while the machine waits (paced, in a menu).
class jog_host final : public jog_source {
public:
    jog_host() = default;
    ~jog_host();
    jog_host(const jog_host&) = delete;
    jog_host& operator=(const jog_host&) = delete;

    // Makes the link at `path`; a socket nobody answers (left by a dro-sim that was
    // killed) is replaced. A small watcher process removes it when this process ends in
    // any way. False with the reason and what to do in `why` when another dro-sim answers
    // there, or the socket cannot be made.
    bool open(std::string* why, const std::string& path);
    void close();
    bool is_open() const { return listener_ >= 0; }

    // What the dro-jogs asked for since the last call.
    struct request {
        std::int64_t steps[3];
        std::uint32_t glitches[3];
        std::uint32_t rate;
    };
    request take();

    order take_order() override;
    void report_made(const std::int64_t made[3]) override;

    // Turns of the link's thread so far, and dro-jogs turned away for want of open files
    // (tests: a thread that spins turns without end).
    std::uint64_t turns();
    std::uint64_t refused_for_files();

private:
    struct peer {
        int fd = -1;
        std::uint64_t sequence = 0;  // its last order taken into account
        bool owed = false;           // a status it has not had
        bool ended = false;          // gone, to be closed by the thread
    };
    bool make_socket(const std::string& path, int& fd, std::string& reason);
    bool start_serving(const std::string& path, int fd, std::string& reason);
    void start_watcher(const std::string& folder);
    void serve();
    void accept_peers();
    bool refuse_for_want_of_files();
    void receive(peer& p);
    void send_status(peer& p);
    void send_owed();
    void drop(peer& p);

    int listener_ = -1;
    int wake_ = -1;  // an eventfd that wakes the thread: a peer to wait on, or the end
    dev_t dev_ = 0;  // the socket made, so that close removes no other
    ino_t ino_ = 0;
    pid_t watcher_ = -1;
    int watcher_pipe_ = -1;  // its write end; the watcher wakes when it closes
    std::string path_;
    std::thread thread_;
    // Held open to be given up when the process has no descriptor left: one dro-jog is then
    // accepted and told why it is turned away, instead of waiting unanswered.
    int spare_ = -1;

    std::mutex m_;  // everything below, between the thread, the machine and close
    bool stopping_ = false;
    peer peers_[jog_max_clients];
    std::int64_t steps_[3] = {0, 0, 0};
    std::uint32_t glitches_[3] = {0, 0, 0};
    std::uint32_t rate_ = jog_default_rate;
    std::int64_t made_[3] = {0, 0, 0};
    // Until then the listening socket is not waited on: no descriptor could be had for a
    // dro-jog knocking there (it would keep the socket readable and the thread turning).
    std::int64_t no_accept_until_ns_ = 0;
    std::uint64_t turns_ = 0;
    std::uint64_t refused_for_files_ = 0;
};

// dro-jog's side.
class jog_client {
public:
    // not_running: nothing at the path; stale: a socket nobody answers (its dro-sim was
    // killed); malformed: something there that is no jog link (a folder, a file);
    // refused: the dro-sim there turned this dro-jog away (too many, or another user's);
    // changed: what answers is not a dro-sim of this user's and of this version.
    enum class status { ok, not_running, stale, malformed, refused, changed };
    jog_client() = default;
    ~jog_client();
    jog_client(const jog_client&) = delete;
    jog_client& operator=(const jog_client&) = delete;

    status open(const std::string& path);
    // Why the dro-sim turned this dro-jog away, when it said (open gave refused).
    jog_refusal refusal() const { return refusal_; }
    void close();
    // False when the link is lost (dro-sim ended), or for a move no dro-sim would take.
    bool move(int axis, std::int64_t steps);
    bool glitch(int axis);
    bool set_rate(std::uint32_t steps_per_second);
    std::uint32_t rate();
    std::int64_t made(int axis);
    // dro-sim still answers.
    bool alive();

private:
    bool send(jog_order_message m);
    void read_statuses();
    int fd_ = -1;
    bool lost_ = false;
    jog_refusal refusal_ = jog_refusal::none;
    std::uint64_t sent_ = 0;        // the last order's number
    std::uint64_t rate_order_ = 0;  // the order that last set the rate
    std::uint32_t rate_ = jog_default_rate;
    std::int64_t made_[3] = {0, 0, 0};
};

}  // namespace sim
