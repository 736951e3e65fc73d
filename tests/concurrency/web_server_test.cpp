// The web server on loopback with real sockets: the stream follows the snapshot, a client
// that stops reading is dropped while the others read on, the limits answer, a port in use
// is a message, and stopping ends every stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "state/snapshot.h"
#include "support/reset.h"
#include "web/server.h"

namespace {

using clock_type = std::chrono::steady_clock;
// Only a bound on a wait for a condition: a test that gets there has failed.
constexpr auto give_up = std::chrono::seconds(20);

class connection {
public:
    explicit connection(int port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~connection() { ::close(fd_); }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
    bool ok() const { return ok_; }
    void send(const std::string& s) { (void)!::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
    void end_sending() { ::shutdown(fd_, SHUT_WR); }
    // Reads until `text` has come (true), the peer closed or the wait gave up (false).
    bool read_until(const std::string& text) {
        const auto end = clock_type::now() + give_up;
        while (got.find(text) == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count());
            if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
            char b[8192];
            const ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n <= 0) return false;
            got.append(b, static_cast<std::size_t>(n));
        }
        return true;
    }
    // True once the peer has closed (reading whatever came before).
    bool closed_by_peer() {
        const auto end = clock_type::now() + give_up;
        while (clock_type::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char b[8192];
            const ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n <= 0) return true;
            got.append(b, static_cast<std::size_t>(n));
        }
        return false;
    }
    std::string got;

private:
    int fd_ = -1;
    bool ok_ = false;
};

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

template <class F>
bool eventually(F condition) {
    const auto end = clock_type::now() + give_up;
    while (!condition()) {
        if (clock_type::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

snapshot::view view_with(const std::string& x, std::size_t padding = 0) {
    snapshot::view v;
    v.axis[0].value = x;
    v.tool = std::string(padding, 't');
    return v;
}

class web_server : public ::testing::Test {
protected:
    void SetUp() override {
        reset_program_state();
        web::web_options o;
        o.asked = true;
        o.port = 0;
        std::string error;
        ASSERT_TRUE(server.start(o, error)) << error;
        snapshot::readout_opened();
        snapshot::publish(view_with("0.0000"));
    }
    void TearDown() override {
        server.stop();
        reset_program_state();
    }
    web::server server;
};

TEST_F(web_server, the_stream_follows_the_snapshot_and_beats_while_still) {
    connection c(server.port());
    ASSERT_TRUE(c.ok());
    c.send(get("/events"));
    ASSERT_TRUE(c.read_until("\"value\":\"0.0000\""));
    EXPECT_EQ(c.got.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n", 0), 0u);
    snapshot::publish(view_with("1.2345"));
    EXPECT_TRUE(c.read_until("\"value\":\"1.2345\""));
    EXPECT_TRUE(c.read_until("event: beat\n"));
    // The page and the view once, on another connection kept alive for both.
    connection d(server.port());
    d.send(get("/") + get("/state"));
    EXPECT_TRUE(d.read_until("</html>"));
    EXPECT_TRUE(d.read_until("\"value\":\"1.2345\""));
    // A client that stops sending after its request still gets the whole answer.
    connection e(server.port());
    e.send(get("/"));
    e.end_sending();
    EXPECT_TRUE(e.closed_by_peer());
    EXPECT_NE(e.got.find("</html>"), std::string::npos);
}

TEST_F(web_server, a_client_that_reads_nothing_is_dropped_and_the_others_read_on) {
    connection stalled(server.port(), 4096);
    stalled.send(get("/events"));
    connection reader(server.port());
    reader.send(get("/events"));
    ASSERT_TRUE(eventually([&] { return server.streams() == 2; }));
    // Large views, one after the other, until the stalled one's buffers are full.
    int n = 0;
    const bool dropped = eventually([&] {
        snapshot::publish(view_with(std::to_string(++n), 3000));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!reader.read_until("\"value\":\"" + std::to_string(n) + "\"")) return true;  // fails below
        return server.streams() == 1;
    });
    ASSERT_TRUE(dropped);
    EXPECT_EQ(server.streams(), 1);
    snapshot::publish(view_with("last"));
    EXPECT_TRUE(reader.read_until("\"value\":\"last\""));
    EXPECT_TRUE(stalled.closed_by_peer());
}

TEST_F(web_server, clients_beyond_the_limit_are_answered_429) {
    std::vector<std::unique_ptr<connection>> held;
    for (int i = 0; i < web::max_clients; ++i) {
        held.push_back(std::make_unique<connection>(server.port()));
        held.back()->send(get("/events"));
    }
    ASSERT_TRUE(eventually([&] { return server.streams() == web::max_clients; }));
    // Its request and more besides, unread when it is closed: the answer still arrives.
    connection extra(server.port());
    extra.send(get("/") + std::string(20000, 'x'));
    EXPECT_TRUE(extra.read_until("HTTP/1.1 429 Too Many Requests"));
    EXPECT_TRUE(extra.closed_by_peer());
    held.pop_back();
    ASSERT_TRUE(eventually([&] { return server.clients() < web::max_clients; }));
    connection again(server.port());
    again.send(get("/state"));
    EXPECT_TRUE(again.read_until("HTTP/1.1 200 OK"));
}

TEST_F(web_server, a_head_that_does_not_come_in_time_is_refused_and_bad_ones_closed) {
    connection slow(server.port());
    slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_TRUE(slow.read_until("HTTP/1.1 408 Request Timeout"));
    EXPECT_TRUE(slow.closed_by_peer());
    connection bad(server.port());
    bad.send("GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n");
    EXPECT_TRUE(bad.read_until("HTTP/1.1 414 URI Too Long"));
    EXPECT_TRUE(bad.closed_by_peer());
}

TEST_F(web_server, stopping_ends_every_stream) {
    connection c(server.port());
    c.send(get("/events"));
    ASSERT_TRUE(c.read_until("\"value\":\"0.0000\""));
    server.stop();
    EXPECT_TRUE(c.closed_by_peer());
    EXPECT_FALSE(snapshot::enabled());
}

TEST(web_server_start, a_port_in_use_or_a_foreign_address_is_a_clear_message) {
    web::server first, second, third;
    web::web_options o;
    o.asked = true;
    std::string error;
    ASSERT_TRUE(first.start(o, error)) << error;
    o.port = first.port();
    EXPECT_FALSE(second.start(o, error));
    EXPECT_NE(error.find("127.0.0.1 port " + std::to_string(o.port) + ": the port is in use"), std::string::npos) << error;
    o.address = "192.0.2.1";  // a documentation address: never this machine's, and nothing is sent
    o.port = 0;
    EXPECT_FALSE(third.start(o, error));
    EXPECT_NE(error.find("192.0.2.1: it is not an address of this machine"), std::string::npos) << error;
    first.stop();
}

TEST(web_server_start, the_address_carries_the_key_beyond_loopback_or_with_control) {
    struct address_case {
        const char* address;
        bool control;
        bool keyed;
    };
    for (const address_case c : {address_case{"127.0.0.1", false, false}, address_case{"127.0.0.1", true, true},
                                 address_case{"127.0.0.2", false, true}}) {
        web::server s;
        web::web_options o;
        o.asked = true;
        o.address = c.address;
        o.control = c.control;
        std::string error;
        ASSERT_TRUE(s.start(o, error)) << error;
        const std::string url = s.url();
        EXPECT_EQ(url.rfind(std::string("http://") + c.address + ":" + std::to_string(s.port()) + "/", 0), 0u) << url;
        EXPECT_EQ(url.find("?t=" + s.token()) != std::string::npos, c.keyed) << url;
        s.stop();
    }
}

TEST(web_seam_wait, a_change_from_another_thread_ends_the_wait) {
    reset_program_state();
    const std::uint64_t seen = snapshot::current().sequence;
    std::thread writer([] {
        snapshot::readout_opened();
        snapshot::publish(view_with("9.0000"));
    });
    snapshot::view v = snapshot::current();
    ASSERT_TRUE(eventually([&] {
        v = snapshot::wait_change(seen, std::chrono::milliseconds(100));
        return v.sequence != seen;
    }));
    writer.join();
    EXPECT_EQ(v.axis[0].value, "9.0000");
    EXPECT_TRUE(v.readout_open);
    reset_program_state();
}

}  // namespace
