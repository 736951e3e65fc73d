// A simulated counter adapter behind a pseudo-terminal: it counts the simulated machine's
// positions as the real one counts its encoders and sends the protocol's frames at its
// rates, so the readout reads it through the real count source.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/sim/board.h"

namespace sim {

class sim_adapter {
public:
    explicit sim_adapter(const board& b) : board_(b) {}
    ~sim_adapter();
    sim_adapter(const sim_adapter&) = delete;
    sim_adapter& operator=(const sim_adapter&) = delete;

    // A board that stays powered while the readout is closed: its boot id and counts are
    // kept in the file at `path` from one run of dro-sim to the next (read by open, written
    // by stop). Without the file it boots anew, with a new boot id and counts from 0.
    void keep_state_in(std::string path) { state_path_ = std::move(path); }
    // The pseudo-terminal; false with a message when there is none.
    bool open(std::string& error);
    // The device the readout opens (/dev/pts/N).
    const std::string& device() const { return device_; }
    void start();
    void stop();
    std::uint64_t frames_sent() const { return frames_.load(); }

private:
    void main();
    void send(const char* line, int length);

    const board& board_;
    int master_ = -1;
    int slave_ = -1;  // held open so the line keeps its settings between the readout's opens
    std::string device_;
    std::uint32_t boot_id_ = 0;
    std::string state_path_;
    std::int32_t base_[3] = {0, 0, 0};  // the counts kept from the last run
    std::atomic<std::int32_t> sent_[3] = {0, 0, 0};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> frames_{0};
    bool skipped_ = false;
    std::thread thread_;
};

}  // namespace sim
