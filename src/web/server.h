// The web readout's server: one thread that answers every client from a poll loop, so a
// slow or stalled client costs the others nothing, and one that turns the snapshot's
// changes into a wake-up of that loop. Neither touches the program's records: all they
// read is the snapshot seam.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "web/http.h"

namespace web {

// --web [ADDR:]PORT and --web-control.
struct web_options {
    bool asked = false;
    std::string address = "127.0.0.1";  // numeric IPv4 or IPv6, or localhost
    int port = 0;                       // 0: any free port
    bool control = false;
};

// Takes --web [ADDR:]PORT (or --web=...) and --web-control out of argv, as the programs'
// other options are read after it. False with a message on a bad or repeated value.
bool take_web_options(int& argc, char** argv, web_options& out, std::string& error);

// The help lines of the two options, their words from `column` on, within 80 columns.
std::string web_help(int column);

// Limits of the server.
constexpr int max_clients = 64;               // connections at once; more are answered 429
constexpr int max_refusing = 16;              // those being answered 429 at once; more are closed
constexpr int closing_ms = 1000;              // a closed connection's last input read and dropped
constexpr int head_timeout_ms = 5000;         // a request's head must come within this
constexpr int idle_timeout_ms = 15000;        // a kept-alive connection with nothing asked
constexpr int stall_timeout_ms = 3000;        // a stream that takes nothing for this long goes
constexpr int beat_interval_ms = 500;         // the stream's sign of life
constexpr int min_event_interval_ms = 15;     // one event a screen refresh, at most
constexpr std::size_t max_pending_out = 65536;  // bytes waiting for one client

class server {
public:
    server() = default;
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Binds, makes the key and starts the threads. False with a message for the user.
    bool start(const web_options& options, std::string& error);
    void stop();
    bool running() const { return thread_.joinable(); }

    int port() const { return site_.port; }
    const std::string& token() const { return site_.token; }
    // The address to open: with the key in it whenever the page needs it.
    std::string url() const;
    // Connections now open, and streams among them (tests and benchmarks).
    int clients() const { return clients_.load(); }
    int streams() const { return streams_.load(); }

private:
    void loop();
    void bridge();

    site site_;
    std::string url_host_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> clients_{0};
    std::atomic<int> streams_{0};
    std::thread thread_;
    std::thread bridge_;
};

// A new key: 26 letters and digits from the kernel's random source (130 bits).
std::string make_token();

// The address as a QR code of block characters for a terminal, dark on light; empty when
// it cannot be made.
std::string qr_text(const std::string& text);

}  // namespace web
