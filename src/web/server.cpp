#include "web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "state/snapshot.h"

namespace web {
namespace {

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct client {
    int fd = -1;
    std::string in;
    std::string out;
    bool stream = false;
    bool close_after = false;  // ends once `out` is sent
    bool refused = false;      // over the limit: answered 429 and closed, outside the count
    std::int64_t closing_since = -1;  // its answer sent and the writing side shut
    bool peer_done = false;    // the client sends no more; an answer under way still goes out
    std::uint64_t sent_sequence = ~0ull;
    std::int64_t since = 0;          // the connection's start, or its last answer
    std::int64_t last_event = -1000000;  // a stream's last view sent
    std::int64_t last_beat = 0;
    std::int64_t last_progress = 0;  // the last time a send took bytes
};

bool is_loopback_name(const std::string& a) { return a == "127.0.0.1" || a == "::1" || a == "localhost"; }

// Writes what it can without waiting; false when the connection is gone.
bool flush(client& c, std::int64_t now) {
    while (!c.out.empty()) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<std::size_t>(n));
            c.last_progress = now;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

// A non-loopback address of this machine to put in the URL when listening on all of them.
std::string first_address(bool v6) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET && !v6)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        else if (i->ifa_addr->sa_family == AF_INET6 && v6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
        found = text;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

std::string make_token() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    unsigned char bytes[17];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) return {};
    }
    // Five bits a letter: 26 letters from 130 of the 136 bits.
    std::string token;
    unsigned buffer = 0;
    int bits = 0;
    for (const unsigned char b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5 && token.size() < 26) {
            token += alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    return token;
}

server::~server() { stop(); }

bool server::start(const web_options& options, std::string& error) {
    const std::string where = options.address + " port " + std::to_string(options.port);
    site_ = site{};
    site_.token = make_token();
    if (site_.token.empty()) {
        error = "no random key for the web readout: " + std::string(std::strerror(errno));
        return false;
    }
    site_.control = options.control;
    site_.loopback_only = is_loopback_name(options.address);
    site_.token_required = !site_.loopback_only;

    sockaddr_storage addr{};
    socklen_t length = 0;
    const std::string numeric = options.address == "localhost" ? "127.0.0.1" : options.address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    bool is_v6 = false;
    if (::inet_pton(AF_INET, numeric.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(options.port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, numeric.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(options.port));
        length = sizeof *v6;
        is_v6 = true;
    } else {
        error = "--web: '" + options.address + "' is not an IP address (such as 0.0.0.0 or 192.168.1.20)";
        return false;
    }
    listen_fd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        error = "the web readout has no socket: " + std::string(std::strerror(errno));
        return false;
    }
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (is_v6) ::setsockopt(listen_fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        const int e = errno;
        ::close(listen_fd_);
        listen_fd_ = -1;
        if (e == EADDRINUSE)
            error = "the web readout cannot listen on " + where +
                    ": the port is in use (another program, or another dro); choose another with --web";
        else if (e == EADDRNOTAVAIL)
            error = "the web readout cannot listen on " + options.address +
                    ": it is not an address of this machine (0.0.0.0 listens on all of them)";
        else if (e == EACCES)
            error = "the web readout cannot listen on " + where + ": ports below 1024 need root; choose another";
        else
            error = "the web readout cannot listen on " + where + ": " + std::strerror(e);
        return false;
    }
    if (::listen(listen_fd_, 64) != 0) {
        error = "the web readout cannot listen on " + where + ": " + std::strerror(errno);
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    site_.port = ntohs(is_v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        error = "the web readout has no event: " + std::string(std::strerror(errno));
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }

    std::string host = numeric;
    if (numeric == "0.0.0.0" || numeric == "::") {
        const std::string mine = first_address(is_v6);
        if (!mine.empty()) host = mine;
    }
    url_host_ = is_v6 ? "[" + host + "]" : host;

    stopping_ = false;
    snapshot::set_enabled(true);
    thread_ = std::thread([this] { loop(); });
    bridge_ = std::thread([this] { bridge(); });
    // As top and the benchmark show them.
    ::pthread_setname_np(thread_.native_handle(), "web");
    ::pthread_setname_np(bridge_.native_handle(), "web-wake");
    return true;
}

void server::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    snapshot::wake_waiters();
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
    bridge_.join();
    snapshot::set_enabled(false);
    ::close(listen_fd_);
    ::close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
}

std::string server::url() const {
    std::string u = "http://" + url_host_ + ":" + std::to_string(site_.port) + "/";
    if (site_.token_required || site_.control) u += "?t=" + site_.token;
    return u;
}

void server::bridge() {
    std::uint64_t seen = snapshot::current().sequence;
    while (!stopping_) {
        const snapshot::view v = snapshot::wait_change(seen, std::chrono::milliseconds(1000));
        if (v.sequence == seen) continue;
        seen = v.sequence;
        const std::uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
    }
}

void server::loop() {
    std::vector<std::unique_ptr<client>> all;
    std::vector<pollfd> fds;
    std::string event;  // the latest view as an event, made once for every stream
    std::uint64_t event_sequence = ~0ull;

    auto count_clients = [&] {
        int n = 0;
        for (const auto& c : all) n += !c->refused;
        clients_ = n;
    };
    auto close_client = [&](std::size_t i) {
        if (all[i]->stream) --streams_;
        // What a client did not take is thrown away with a reset, not kept sending.
        if (!all[i]->out.empty()) {
            const linger now{1, 0};
            ::setsockopt(all[i]->fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(all[i]->fd);
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
        count_clients();
    };
    auto latest_event = [&] {
        const snapshot::view v = snapshot::current();
        if (v.sequence != event_sequence || event.empty()) {
            event = "data: " + view_json(v, site_.control) + "\n\n";
            event_sequence = v.sequence;
        }
    };

    while (!stopping_) {
        const std::int64_t now = now_ms();
        // The next thing due: a beat, an event held back to one a frame, a timeout.
        std::int64_t due = now + beat_interval_ms;
        for (const auto& c : all) {
            if (c->stream) {
                due = std::min(due, c->last_beat + beat_interval_ms);
                if (c->sent_sequence != event_sequence) due = std::min(due, c->last_event + min_event_interval_ms);
                if (!c->out.empty()) due = std::min(due, c->last_progress + stall_timeout_ms);
            } else if (c->closing_since >= 0) {
                due = std::min(due, c->closing_since + closing_ms);
            } else {
                due = std::min(due, c->since + (c->in.empty() ? idle_timeout_ms : head_timeout_ms));
                if (!c->out.empty()) due = std::min(due, c->last_progress + stall_timeout_ms);
            }
        }
        fds.clear();
        fds.push_back({listen_fd_, POLLIN, 0});
        fds.push_back({wake_fd_, POLLIN, 0});
        for (const auto& c : all) {
            short want = c->out.empty() ? 0 : POLLOUT;
            if (!c->peer_done) want |= POLLIN;
            fds.push_back({c->fd, want, 0});
        }
        const int wait = static_cast<int>(std::max<std::int64_t>(0, due - now));
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) break;
        const std::int64_t t = now_ms();

        if (fds[1].revents & POLLIN) {
            std::uint64_t n;
            (void)!::read(wake_fd_, &n, sizeof n);
        }
        latest_event();

        // Clients, newest last; closing one shifts the rest, so walk from the end.
        const std::size_t polled = all.size();
        for (std::size_t i = polled; i-- > 0;) {
            client& c = *all[i];
            const short got = fds[i + 2].revents;
            bool gone = (got & (POLLERR | POLLNVAL)) != 0;
            if (!gone && (got & (POLLIN | POLLHUP))) {
                char buffer[4096];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 && !c.out.empty()) {
                    c.peer_done = true;
                    c.close_after = true;
                } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    gone = true;
                } else if (n > 0 && !c.stream && !c.close_after) {
                    if (c.in.empty()) c.since = t;
                    c.in.append(buffer, static_cast<std::size_t>(n));
                    // Requests one after another on the connection, while none opened a stream.
                    while (!c.stream && !c.close_after) {
                        request r;
                        const parse_result p = parse_request(c.in, r);
                        if (p.status == parse_status::incomplete) break;
                        if (p.status == parse_status::refused) {
                            c.out += serialize(refusal(p.refusal, p.why), false);
                            c.close_after = true;
                            c.in.clear();
                            break;
                        }
                        c.in.erase(0, p.consumed);
                        answer a = respond(r, site_, &snapshot::push_remote_key);
                        if (!r.keep_alive) a.close = true;
                        if (a.stream && streams_.load() >= max_clients) a = refusal(429, "too many readers");
                        c.out += serialize(a, r.method == "HEAD");
                        c.since = t;
                        if (a.close) c.close_after = true;
                        if (a.stream && r.method != "HEAD") {
                            c.stream = true;
                            ++streams_;
                            c.out += "retry: 1000\n\n";
                            c.last_beat = t;
                            c.last_event = -1000000;
                            c.sent_sequence = ~0ull;
                        } else if (a.stream) {
                            c.close_after = true;
                        }
                    }
                    c.last_progress = t;
                }
            }
            if (!gone && c.stream) {
                // The latest view once a frame at most, and only onto an emptied buffer: a
                // slow reader gets fewer views, never a growing heap of old ones.
                if (c.sent_sequence != event_sequence && c.out.empty() && t - c.last_event >= min_event_interval_ms) {
                    c.out += event;
                    c.sent_sequence = event_sequence;
                    c.last_event = t;
                    c.last_beat = t;
                }
                if (t - c.last_beat >= beat_interval_ms && c.out.size() < max_pending_out) {
                    c.out += "event: beat\ndata: " + std::to_string(event_sequence) + "\n\n";
                    c.last_beat = t;
                }
            }
            if (!gone && !c.stream && c.out.empty() && !c.close_after) {
                if (c.in.empty() && t - c.since >= idle_timeout_ms) {
                    gone = true;
                } else if (!c.in.empty() && t - c.since >= head_timeout_ms) {
                    c.out = serialize(refusal(408, "the request took too long"), false);
                    c.close_after = true;
                    c.in.clear();
                }
            }
            if (!gone && !c.out.empty() && !flush(c, t)) gone = true;
            if (!gone && c.out.empty() && c.peer_done) gone = true;
            if (!gone && c.out.empty() && c.close_after && c.closing_since < 0) {
                // The answer is out: the writing side shuts, and what the client still sends
                // is read and dropped for a moment, so that its last answer is not lost to
                // a reset.
                ::shutdown(c.fd, SHUT_WR);
                c.closing_since = t;
            }
            if (!gone) {
                if (!c.out.empty() && t - c.last_progress >= stall_timeout_ms) gone = true;
                if (c.out.size() > max_pending_out) gone = true;
                if (c.closing_since >= 0 && t - c.closing_since >= closing_ms) gone = true;
            }
            if (gone) close_client(i);
        }

        if (fds[0].revents & POLLIN) {
            for (;;) {
                const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                const bool over = clients_.load() >= max_clients;
                if (over && static_cast<int>(all.size()) >= max_clients + max_refusing) {
                    ::close(fd);  // answering them too would be no limit
                    continue;
                }
                // A small send buffer: a client that stops reading is seen to stall soon.
                const int buffer = 32 * 1024;
                ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto c = std::make_unique<client>();
                c->fd = fd;
                c->since = c->last_progress = t;
                if (over) {
                    c->refused = true;
                    c->out = serialize(refusal(429, "too many clients at once"), false);
                    c->close_after = true;
                    (void)flush(*c, t);
                }
                all.push_back(std::move(c));
                count_clients();
            }
        }
    }
    for (std::size_t i = all.size(); i-- > 0;) close_client(i);
}

}  // namespace web
