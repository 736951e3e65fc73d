// A counter adapter played on a pseudo-terminal, for tests: the PC's side opens the slave
// by a fixed name (a symbolic link, as /dev/serial/by-id gives one) that survives being
// unplugged and plugged back, while the test writes the adapter's lines into the master.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "common/protocol.h"

class pty_adapter {
public:
    // Plugged in at once under `link_path`.
    explicit pty_adapter(std::string link_path);
    ~pty_adapter();
    pty_adapter(const pty_adapter&) = delete;
    pty_adapter& operator=(const pty_adapter&) = delete;

    const std::string& link_path() const { return link_; }
    const std::string& device() const { return device_; }  // the present /dev/pts/N
    bool plugged() const { return master_ >= 0; }

    // The device goes away (the PC's reads fail) and its name with it.
    void unplug();
    // A new device under the same name.
    void plug();

    // Bytes as they are; false when the line would not take them all now.
    bool send(const std::string& bytes);
    // One write, as a board's serial line takes it: what does not fit now is dropped.
    bool try_send(const std::string& bytes);
    // The banner, whose boot id the frames after it then carry.
    void send_banner(std::uint32_t boot_id, bool counts_invalid = true, std::uint32_t rate = default_rate);
    // A frame of these counts and totals, with the boot id and the next sequence number.
    void send_frame(const std::int32_t count[3], const std::uint32_t invalid[3] = nullptr, std::uint8_t flags = 0);
    // The boot id and sequence number the next frame carries, without a banner.
    void set_boot(std::uint32_t boot_id) { boot_ = boot_id; }
    void set_seq(std::uint16_t seq) { seq_ = seq; }

    // Fast enough that the tests' moves are plausible however their frames are timed.
    static constexpr std::uint32_t default_rate = 4000000000u;
    // What the PC wrote since the last call (its "?" requests).
    std::string take_received();

private:
    std::string link_;
    std::string device_;
    int master_ = -1;
    int slave_ = -1;
    // Set by a test's thread while another sends frames.
    std::atomic<std::uint32_t> boot_{0};
    std::uint16_t seq_ = 0;
};
