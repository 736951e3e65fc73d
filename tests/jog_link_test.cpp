#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "sim/jog_link.h"

namespace {

using sim::jog_client;
using sim::jog_host;
namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Waits (up to a generous limit) for a file to go; true when it went.
bool gone_soon(const std::string& path) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (exists(path) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !exists(path);
}

// Runs `body` in a child process as another user; its exit status (0: all it checked held).
int as_other_user(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

sockaddr_un address_of(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// A connection to the link made by hand, to send what no dro-jog would.
int connect_raw(const std::string& path, int type = SOCK_SEQPACKET) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    const sockaddr_un a = address_of(path);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// A socket bound at `path` and listening; `answer` (when given) what it sends each caller.
struct foreign_server {
    int fd = -1;
    std::thread t;
    explicit foreign_server(const std::string& path, std::function<void(int)> answer = nullptr) {
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const sockaddr_un a = address_of(path);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
            ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
            return;
        }
        if (answer)
            t = std::thread([this, answer] {
                const int c = ::accept(fd, nullptr, nullptr);
                if (c >= 0) answer(c);
            });
    }
    ~foreign_server() {
        if (t.joinable()) t.join();
        ::close(fd);
    }
};

sim::jog_order_message order(std::int64_t x, std::int64_t y, std::int64_t z) {
    sim::jog_order_message m{};
    m.magic = sim::jog_order_magic;
    m.version = sim::jog_version;
    m.sequence = 1;
    m.steps[0] = x;
    m.steps[1] = y;
    m.steps[2] = z;
    return m;
}

// A dro-sim in a child process (and its own process group, with its watcher): opens the
// link, says so through a pipe, and runs until told to end or killed.
struct simulator_process {
    pid_t pid = -1;
    int tell = -1;  // closing it ends the child

    bool start(const std::string& path) {
        int ready[2], end[2];
        if (::pipe(ready) != 0 || ::pipe(end) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::close(ready[0]);
            ::close(end[1]);
            jog_host host;
            const char ok = host.open(nullptr, path) ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char b;
            (void)!::read(end[0], &b, 1);
            host.close();
            ::_exit(0);
        }
        ::setpgid(pid, pid);
        ::close(ready[1]);
        ::close(end[0]);
        tell = end[1];
        char ok = 0;
        const bool started = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
        return started;
    }
    // `whole_group`: the watcher dies too.
    int end(int sig = 0, bool whole_group = false) {
        if (sig != 0) ::kill(whole_group ? -pid : pid, sig);
        if (tell >= 0) ::close(tell);
        tell = -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    ~simulator_process() {
        if (pid > 0) end(SIGKILL, true);
    }
};

class jog_link : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "dro-jog-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        folder = tmpl;
        path = sim::jog_link_file(folder, "t");
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(folder, fs::perms::owner_all, ec);
        fs::remove_all(folder, ec);
    }
    // A link as a dro-sim leaves it when it and its watcher were killed at once: a socket
    // nobody listens on.
    void leave_stale_link() {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        const sockaddr_un a = address_of(path);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
        ASSERT_EQ(::listen(fd, 1), 0);
        ::close(fd);
    }
    std::string folder, path;
};

TEST_F(jog_link, steps_sent_arrive_exactly_once) {
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, path));
    jog_client client;
    ASSERT_EQ(client.open(path), jog_client::status::ok);
    EXPECT_TRUE(client.move(0, 250));
    EXPECT_TRUE(client.move(0, -50));
    EXPECT_TRUE(client.move(2, 7));
    EXPECT_TRUE(client.glitch(1));
    EXPECT_TRUE(client.set_rate(5000));
    EXPECT_FALSE(client.move(3, 1));
    EXPECT_EQ(client.rate(), 5000u);  // at once, before dro-sim has taken it
    auto r = host.take();
    EXPECT_EQ(r.steps[0], 200);
    EXPECT_EQ(r.steps[1], 0);
    EXPECT_EQ(r.steps[2], 7);
    EXPECT_EQ(r.glitches[1], 1u);
    EXPECT_EQ(r.rate, 5000u);
    r = host.take();
    EXPECT_EQ(r.steps[0], 0);
    EXPECT_EQ(r.glitches[1], 0u);
    const std::int64_t made[3] = {200, 0, 7};
    host.report_made(made);
    EXPECT_EQ(client.made(0), 200);
    EXPECT_EQ(client.made(2), 7);
    EXPECT_EQ(client.rate(), 5000u);
}

// Every dro-jog sees the rate any of them set, and the steps made.
TEST_F(jog_link, two_dro_jogs_share_the_rate_and_the_steps_made) {
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, path));
    jog_client one, two;
    ASSERT_EQ(one.open(path), jog_client::status::ok);
    ASSERT_EQ(two.open(path), jog_client::status::ok);
    EXPECT_TRUE(one.set_rate(300));
    EXPECT_TRUE(two.move(1, 4));
    EXPECT_TRUE(one.move(1, 5));
    const auto r = host.take();
    EXPECT_EQ(r.steps[1], 9);
    EXPECT_EQ(r.rate, 300u);
    const std::int64_t made[3] = {0, 9, 0};
    host.report_made(made);
    EXPECT_EQ(two.rate(), 300u);
    EXPECT_EQ(two.made(1), 9);
    EXPECT_EQ(one.made(1), 9);
    EXPECT_EQ(one.rate(), 300u);
}

// dro-sim's machine takes nothing while it waits (paced, in a menu): the link's own thread
// still answers, so a dro-jog started then connects, and sees what another one changed.
TEST_F(jog_link, dro_jogs_are_answered_while_the_machine_takes_nothing) {
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, path));
    jog_client one, two;
    ASSERT_EQ(one.open(path), jog_client::status::ok);
    ASSERT_EQ(two.open(path), jog_client::status::ok);
    EXPECT_TRUE(one.set_rate(1234));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (two.rate() != 1234u && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(two.rate(), 1234u);
    EXPECT_TRUE(two.move(0, 6));
    EXPECT_EQ(host.take().steps[0], 6);  // taken once, whoever read it first
    EXPECT_EQ(host.take().steps[0], 0);
}

TEST_F(jog_link, the_link_is_private_and_removed_at_close) {
    jog_client client;
    EXPECT_EQ(client.open(path), jog_client::status::not_running);
    {
        jog_host host;
        ASSERT_TRUE(host.open(nullptr, path));
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, ::getuid());
        ASSERT_EQ(client.open(path), jog_client::status::ok);
        EXPECT_TRUE(client.alive());
    }
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(client.alive());  // the dro-jog still connected sees the end
    EXPECT_FALSE(client.move(0, 1));
    EXPECT_EQ(client.open(path), jog_client::status::not_running);
}

// Life is a socket that answers: a left one is stale, told apart from none, and replaced
// with fresh totals.
TEST_F(jog_link, a_link_nobody_answers_is_stale_and_replaced) {
    leave_stale_link();
    jog_client client;
    EXPECT_EQ(client.open(path), jog_client::status::stale);
    jog_host host;
    std::string why;
    ASSERT_TRUE(host.open(&why, path)) << why;
    ASSERT_EQ(client.open(path), jog_client::status::ok);
    EXPECT_EQ(client.made(0), 0);
    EXPECT_EQ(client.rate(), sim::jog_default_rate);
    client.move(0, 5);
    EXPECT_EQ(host.take().steps[0], 5);
}

TEST_F(jog_link, a_second_simulator_is_refused_at_start_with_what_to_do) {
    simulator_process first;
    ASSERT_TRUE(first.start(path));
    jog_host second;
    std::string why;
    EXPECT_FALSE(second.open(&why, path));
    EXPECT_EQ(why, "another dro-sim is running with the jog link " + path +
                       "; to run one more, give it a link of its own: dro-sim --link NAME, and dro-jog --link NAME");
    jog_client client;
    EXPECT_EQ(client.open(path), jog_client::status::ok);  // to the running one
    EXPECT_TRUE(client.alive());
    EXPECT_EQ(first.end(), 0);
    EXPECT_FALSE(client.alive());
    EXPECT_TRUE(second.open(&why, path)) << why;
    ASSERT_EQ(client.open(path), jog_client::status::ok);
    client.move(2, 3);
    EXPECT_EQ(second.take().steps[2], 3);
}

// However dro-sim ends, its watcher removes the link; killed together with its watcher,
// it leaves a stale socket, which the next dro-sim replaces.
TEST_F(jog_link, a_simulator_ended_by_a_signal_leaves_no_link) {
    for (const int sig : {SIGKILL, SIGTERM, SIGSEGV, SIGINT, SIGUSR1, SIGXFSZ}) {
        simulator_process sim;
        ASSERT_TRUE(sim.start(path)) << sig;
        ASSERT_TRUE(exists(path));
        const int status = sim.end(sig);
        EXPECT_TRUE(WIFSIGNALED(status)) << sig;  // (a sanitizer may turn one into another)
        EXPECT_TRUE(gone_soon(path)) << "left behind after signal " << sig;
        jog_client client;
        EXPECT_EQ(client.open(path), jog_client::status::not_running) << sig;
    }
    simulator_process sim;
    ASSERT_TRUE(sim.start(path));
    EXPECT_TRUE(WIFSIGNALED(sim.end(SIGKILL, true)));
    // The watcher, not waited for here, may take a moment longer to die: until then it
    // too holds the socket it was forked with.
    jog_client client;
    auto s = client.open(path);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (s != jog_client::status::stale && std::chrono::steady_clock::now() < limit) s = client.open(path);
    EXPECT_EQ(s, jog_client::status::stale);
    jog_host next;
    std::string why;
    ASSERT_TRUE(next.open(&why, path)) << why;
    EXPECT_EQ(client.open(path), jog_client::status::ok);
}

// Any process of the user's may connect and send anything: nothing sent crashes dro-sim
// or moves an axis, and the link goes on serving a dro-jog.
TEST_F(jog_link, no_message_crashes_the_simulator_or_moves_an_axis) {
    auto bad = [](auto change) {
        sim::jog_order_message m = order(0, 40, 0);
        change(m);
        return std::vector<char>(reinterpret_cast<const char*>(&m), reinterpret_cast<const char*>(&m) + sizeof m);
    };
    const std::vector<char> whole = bad([](sim::jog_order_message&) {});
    const struct {
        const char* what;
        std::vector<std::vector<char>> packets;
    } cases[] = {
        {"one byte", {{'x'}}},
        {"one byte short", {std::vector<char>(whole.begin(), whole.end() - 1)}},
        {"one byte long", {[&] { auto p = whole; p.push_back(0); return p; }()}},
        {"64 KiB", {std::vector<char>(65536, '\x7f')}},
        {"an empty packet", {{}}},
        {"wrong magic", {bad([](auto& m) { m.magic = sim::jog_status_magic; })}},
        {"another version", {bad([](auto& m) { m.version = sim::jog_version + 1; })}},
        {"steps beyond a request", {bad([](auto& m) { m.steps[1] = INT64_MIN; })}},
        {"two orders beyond together",
         {bad([](auto& m) { m.steps[1] = sim::jog_max_request; }), bad([](auto& m) { m.steps[1] = 1; })}},
        {"glitches beyond", {bad([](auto& m) { m.glitches[0] = sim::jog_max_glitches + 1; })}},
        {"rate beyond", {bad([](auto& m) { m.rate = sim::jog_max_rate + 1; })}},
    };
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, path));
    jog_client client;
    ASSERT_EQ(client.open(path), jog_client::status::ok);
    for (const auto& c : cases) {
        const int raw = connect_raw(path);
        ASSERT_GE(raw, 0) << c.what;
        for (const auto& packet : c.packets)
            ASSERT_EQ(::send(raw, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()))
                << c.what;
        const auto r = host.take();
        // (The first of "two orders beyond together" fits alone, and is taken.)
        const std::int64_t allowed = c.packets.size() > 1 ? sim::jog_max_request : 0;
        EXPECT_EQ(r.steps[1], allowed) << c.what;
        EXPECT_EQ(r.glitches[0], 0u) << c.what;
        EXPECT_EQ(r.rate, sim::jog_default_rate) << c.what;
        ::close(raw);
        EXPECT_TRUE(client.move(1, 3)) << c.what;
        EXPECT_EQ(host.take().steps[1], 3) << c.what << ": the link stopped serving";
    }
    // Not a packet socket at all: refused by the kernel, the link unharmed.
    EXPECT_EQ(connect_raw(path, SOCK_STREAM), -1);
    EXPECT_TRUE(client.move(1, 3));
    EXPECT_EQ(host.take().steps[1], 3);
}

// A dro-jog that reads nothing, or sends a flood, never holds up the machine's thread:
// its statuses are dropped, and what it sent arrives exactly once over later takes.
TEST_F(jog_link, a_dro_jog_that_reads_nothing_or_floods_never_blocks) {
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, path));
    const int mute = connect_raw(path);
    ASSERT_GE(mute, 0);
    for (std::int64_t i = 1; i <= 20000; ++i) {
        const std::int64_t made[3] = {i, 0, 0};
        host.report_made(made);  // would block for ever on a full socket
    }
    const int flood = connect_raw(path);
    ASSERT_GE(flood, 0);
    const sim::jog_order_message one = order(0, 0, 1);
    std::int64_t sent = 0;
    while (::send(flood, &one, sizeof one, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof one)) ++sent;
    ASSERT_GT(sent, 10);
    std::int64_t taken = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (taken < sent && std::chrono::steady_clock::now() < limit) taken += host.take().steps[2];
    EXPECT_EQ(taken, sent);
    jog_client client;
    ASSERT_EQ(client.open(path), jog_client::status::ok);
    EXPECT_EQ(client.made(0), 20000);
    ::close(mute);
    ::close(flood);
}

TEST_F(jog_link, more_dro_jogs_than_the_link_serves_are_refused) {
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, path));
    std::vector<jog_client> clients(sim::jog_max_clients);
    for (auto& c : clients) ASSERT_EQ(c.open(path), jog_client::status::ok);
    jog_client extra;
    EXPECT_EQ(extra.open(path), jog_client::status::refused);
    clients.back().close();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    jog_client::status s = jog_client::status::refused;
    while (s != jog_client::status::ok && std::chrono::steady_clock::now() < limit) s = extra.open(path);
    EXPECT_EQ(s, jog_client::status::ok);  // a place given back is given again
}

// Something at the path that is not a running dro-sim's link is told apart from none.
TEST_F(jog_link, what_is_not_a_dro_sims_link_is_told_apart_from_none) {
    {
        foreign_server wrong_greeting(path, [](int c) {
            const char text[] = "hello";
            (void)::send(c, text, sizeof text, MSG_NOSIGNAL);
            ::close(c);
        });
        jog_client client;
        EXPECT_EQ(client.open(path), jog_client::status::changed);
    }
    ::unlink(path.c_str());
    {
        foreign_server other_version(path, [](int c) {
            sim::jog_status_message m{};
            m.magic = sim::jog_status_magic;
            m.version = sim::jog_version - 1;
            (void)::send(c, &m, sizeof m, MSG_NOSIGNAL);
            ::close(c);
        });
        jog_client client;
        EXPECT_EQ(client.open(path), jog_client::status::changed);
    }
    ::unlink(path.c_str());
    {
        foreign_server silent(path);  // connects (the backlog), never answers
        jog_client client;
        EXPECT_EQ(client.open(path), jog_client::status::changed);
        jog_host host;
        std::string why;
        EXPECT_FALSE(host.open(&why, path));  // it answers a connect: taken for a running one
        EXPECT_NE(why.find("another dro-sim is running"), std::string::npos) << why;
    }
    ::unlink(path.c_str());
    jog_host host;
    std::string why;
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    jog_client client;
    EXPECT_EQ(client.open(path), jog_client::status::malformed);
    EXPECT_FALSE(host.open(&why, path));
    EXPECT_EQ(why, path + " is not a jog link dro-sim made: remove it");
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    ASSERT_EQ(::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    EXPECT_EQ(client.open(path), jog_client::status::malformed);
    EXPECT_FALSE(host.open(&why, path));
    EXPECT_EQ(why, path + " is not a jog link dro-sim made: remove it");
    EXPECT_TRUE(exists(path));  // never removed for the user
}

// A link removed and made anew by someone else under the same name is theirs: the
// closing dro-sim leaves it.
TEST_F(jog_link, closing_removes_only_the_link_it_made) {
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, path));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    leave_stale_link();
    jog_client client;
    EXPECT_EQ(client.open(path), jog_client::status::stale);
    host.close();
    EXPECT_TRUE(exists(path));
}

// A move beyond what a request may ask is refused, and later ones count again.
TEST_F(jog_link, a_move_beyond_the_bounds_moves_nothing) {
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, path));
    jog_client client;
    ASSERT_EQ(client.open(path), jog_client::status::ok);
    EXPECT_FALSE(client.move(1, INT64_MIN / 2));
    EXPECT_FALSE(client.move(1, sim::jog_max_request + 1));
    EXPECT_EQ(host.take().steps[1], 0);
    EXPECT_TRUE(client.move(1, -40));
    EXPECT_EQ(host.take().steps[1], -40);
}

// A path a socket address cannot hold is said, with what to do.
TEST_F(jog_link, a_folder_too_deep_for_a_socket_is_reported) {
    const std::string deep = folder + "/" + std::string(120, 'd');
    jog_host host;
    std::string why;
    EXPECT_FALSE(host.open(&why, sim::jog_link_file(deep)));
    EXPECT_NE(why.find("is too long for a socket"), std::string::npos) << why;
    EXPECT_NE(why.find("set XDG_RUNTIME_DIR to a shorter folder"), std::string::npos) << why;
}

class link_folder : public jog_link {
protected:
    std::string choose(const char* runtime, const std::string& fallback, bool create, bool expect_ok) {
        std::string chosen, why;
        EXPECT_EQ(sim::choose_link_folder(runtime, fallback, create, chosen, why), expect_ok) << why;
        return expect_ok ? chosen : why;
    }
};

TEST_F(link_folder, the_runtime_folder_when_private_else_a_private_folder_of_our_own) {
    const std::string runtime = folder + "/run";
    const std::string fallback = folder + "/dro-" + std::to_string(::getuid());
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    EXPECT_EQ(choose(runtime.c_str(), fallback, true, true), runtime);
    EXPECT_FALSE(exists(fallback));

    const mode_t old_mask = ::umask(0);  // what mkdir gets must not decide the mode
    for (const char* unusable : {"", "relative/run", "/no/such/folder"})
        EXPECT_EQ(choose(unusable, fallback, true, true), fallback) << unusable;
    ::umask(old_mask);
    ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
    EXPECT_EQ(choose(runtime.c_str(), fallback, true, true), fallback);
    EXPECT_EQ(choose(nullptr, fallback, true, true), fallback);
    struct stat st {};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // dro-jog makes nothing: no folder means no dro-sim.
    const std::string absent = folder + "/absent";
    EXPECT_EQ(choose(nullptr, absent, false, true), absent);
    EXPECT_FALSE(exists(absent));
}

TEST_F(link_folder, a_fallback_folder_not_private_is_refused_with_what_to_do) {
    const std::string fallback = folder + "/dro";
    const std::string target = folder + "/elsewhere";
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), fallback.c_str()), 0);
    EXPECT_EQ(choose(nullptr, fallback, true, false),
              "the jog link's folder " + fallback + " is a symbolic link; remove it, and dro-sim makes the folder");
    ASSERT_EQ(::unlink(fallback.c_str()), 0);

    ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(fallback.c_str(), 0755), 0);
    EXPECT_EQ(choose(nullptr, fallback, true, false),
              "the jog link's folder " + fallback + " is open to other users (mode 0755); make it private with: "
              "chmod 700 " + fallback);
    ASSERT_EQ(::rmdir(fallback.c_str()), 0);

    ASSERT_EQ(::close(::open(fallback.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    EXPECT_EQ(choose(nullptr, fallback, false, false),
              "the jog link's folder " + fallback + " is not a folder; remove it, and dro-sim makes the folder");
}

// Another user, first: the folder the links would go in is theirs. dro-sim says so at
// start, and how to go on; it never uses their folder.
TEST_F(link_folder, another_user_who_made_the_folder_first_is_reported) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);  // as /tmp is
    const std::string fallback = folder + "/dro-0";
    // Whatever they made there, this user cannot remove it: the advice is the runtime folder.
    const struct {
        const char* what;
        std::function<int()> make;
    } planted[] = {
        {"a folder", [&] { return ::mkdir(fallback.c_str(), 0700); }},
        {"a symbolic link", [&] { return ::symlink("/tmp", fallback.c_str()); }},
        {"a file", [&] { return ::close(::open(fallback.c_str(), O_CREAT | O_WRONLY, 0600)); }},
    };
    for (const auto& p : planted) {
        ASSERT_EQ(as_other_user([&] { return p.make() == 0 ? 0 : 1; }), 0) << p.what;
        for (const bool create : {true, false})
            EXPECT_EQ(choose(nullptr, fallback, create, false),
                      "the jog link's folder " + fallback +
                          " belongs to another user (uid 65534); set XDG_RUNTIME_DIR to a folder of yours with "
                          "mode 0700")
                << p.what;
        std::error_code ec;
        fs::remove(fallback, ec);
    }
}

// Another user can neither make the link before dro-sim nor reach a running one; and
// with the folder and the socket opened to all, the peer's credentials still keep them out.
TEST_F(link_folder, another_user_can_neither_take_nor_reach_the_link) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);  // only the link's own folder keeps them out
    std::string chosen, why;
    const std::string fallback = folder + "/dro-0";
    ASSERT_TRUE(sim::choose_link_folder(nullptr, fallback, true, chosen, why)) << why;
    const std::string link = sim::jog_link_file(chosen);
    EXPECT_EQ(as_other_user([&] {
                  const int fd = ::open(link.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                  const int s = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
                  const sockaddr_un a = address_of(link);
                  const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
                  return fd < 0 && !bound ? 0 : 1;
              }),
              0);
    jog_host host;
    ASSERT_TRUE(host.open(&why, link)) << why;
    EXPECT_EQ(as_other_user([&] {
                  jog_client client;
                  const auto s = client.open(link);
                  return s != jog_client::status::ok && connect_raw(link) < 0 && !client.move(0, 1) ? 0 : 1;
              }),
              0);
    ASSERT_EQ(::chmod(chosen.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(link.c_str(), 0666), 0);
    EXPECT_EQ(as_other_user([&] {
                  jog_client client;
                  if (client.open(link) == jog_client::status::ok) return 1;
                  const int raw = connect_raw(link);  // the kernel lets it in; dro-sim does not
                  const sim::jog_order_message m = order(7, 0, 0);
                  (void)::send(raw, &m, sizeof m, MSG_NOSIGNAL);
                  pollfd p{raw, POLLIN, 0};
                  char b;
                  if (raw < 0 || ::poll(&p, 1, 5000) != 1) return 2;
                  const ssize_t got = ::recv(raw, &b, 1, 0);  // closed, perhaps with our order unread
                  return got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 3;
              }),
              0);
    EXPECT_EQ(host.take().steps[0], 0);
    jog_client mine;
    EXPECT_EQ(mine.open(link), jog_client::status::ok);
}

// Nor does dro-jog send anything to a link another user serves.
TEST_F(link_folder, dro_jog_refuses_a_link_another_user_serves) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(90);
        ::umask(0);
        foreign_server imposter(path, [](int c) {
            sim::jog_status_message m{};
            m.magic = sim::jog_status_magic;
            m.version = sim::jog_version;
            (void)::send(c, &m, sizeof m, MSG_NOSIGNAL);
            char b;
            const bool sent_to = ::recv(c, &b, 1, 0) > 0;
            ::close(c);
            ::_exit(sent_to ? 3 : 0);
        });
        (void)!::write(ready[1], "y", 1);
        ::pause();
        ::_exit(4);
    }
    ::close(ready[1]);
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    ::close(ready[0]);
    jog_client client;
    EXPECT_EQ(client.open(path), jog_client::status::changed);
    EXPECT_FALSE(client.move(0, 1));
    int status = 0;
    ::waitpid(server, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

namespace {

// Every descriptor this process may still open, taken (closed when it goes).
struct descriptors_taken {
    std::vector<int> fds;
    rlimit old{};
    explicit descriptors_taken(int headroom_below_limit = 0) {
        ::getrlimit(RLIMIT_NOFILE, &old);
        int highest = 0;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) highest = std::max(highest, std::atoi(e.path().filename().c_str()));
        const rlimit low{rlim_t(highest + 8 + headroom_below_limit), old.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds.push_back(fd);
    }
    ~descriptors_taken() {
        for (const int fd : fds) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &old);
    }
};

}  // namespace

// With no descriptor left in dro-sim, each dro-jog that knocks is told why it is turned
// away, and the link's thread turns once for each, not without end.
TEST_F(jog_link, dro_jogs_knocking_when_no_descriptor_is_left_are_told_why) {
    jog_host host;
    std::string why;
    ASSERT_TRUE(host.open(&why, path)) << why;
    jog_client before;
    ASSERT_EQ(before.open(path), jog_client::status::ok);
    // Made while there are descriptors, connected once there are none.
    int knockers[3];
    for (int& k : knockers) ASSERT_GE(k = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0), 0);
    const sockaddr_un a = address_of(path);
    {
        const descriptors_taken all;
        ASSERT_LT(::open("/dev/null", O_RDONLY), 0);
        const std::uint64_t turns_before = host.turns();
        for (const int k : knockers) {
            ASSERT_EQ(::connect(k, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
            pollfd p{k, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 20000), 1) << "no word from dro-sim";
            sim::jog_refusal_message m{};
            ASSERT_EQ(::recv(k, &m, sizeof m, 0), ssize_t(sizeof m));
            EXPECT_EQ(m.magic, sim::jog_refusal_magic);
            EXPECT_EQ(m.reason, sim::jog_refusal::out_of_files);
            char b;
            EXPECT_EQ(::recv(k, &b, 1, 0), 0) << "the link is closed after the word";
        }
        EXPECT_EQ(host.refused_for_files(), 3u);
        // A few turns for each knock (its own, the one after it); a thread spinning on the
        // listening socket would have made thousands by now.
        EXPECT_LE(host.turns() - turns_before, 12u);
        // The one it serves is served on.
        EXPECT_TRUE(before.move(0, 5));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::int64_t got = 0;
        while (got == 0 && std::chrono::steady_clock::now() < limit) got = host.take().steps[0];
        EXPECT_EQ(got, 5);
    }
    for (const int k : knockers) ::close(k);
    // Descriptors back: the next dro-jog is served.
    jog_client after;
    EXPECT_EQ(after.open(path), jog_client::status::ok);
}

// Another user took /tmp/dro-UID first: the link goes to a folder of the user's own, which
// dro-jog also finds, and dro-sim says where.
TEST_F(link_folder, a_folder_planted_by_another_user_moves_the_link_to_the_users_own) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);  // as /tmp is
    const std::string fallback = folder + "/dro-0";
    const std::string home = folder + "/home";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    const std::string second = home + "/.dro-sim";
    const struct {
        const char* what;
        std::function<int()> make;
    } planted[] = {
        {"a folder", [&] { return ::mkdir(fallback.c_str(), 0700); }},
        {"a symbolic link", [&] { return ::symlink("/tmp", fallback.c_str()); }},
        {"a file", [&] { return ::close(::open(fallback.c_str(), O_CREAT | O_WRONLY, 0600)); }},
    };
    for (const auto& p : planted) {
        ASSERT_EQ(as_other_user([&] { return p.make() == 0 ? 0 : 1; }), 0) << p.what;
        std::string chosen, why, moved;
        ASSERT_TRUE(sim::choose_link_folder(nullptr, fallback, second, true, chosen, why, &moved)) << p.what << ": " << why;
        EXPECT_EQ(chosen, second) << p.what;
        EXPECT_EQ(moved, "the jog link's folder " + fallback + " belongs to another user (uid 65534); the jog link is in " +
                             second + " instead")
            << p.what;
        struct stat st {};
        ASSERT_EQ(::lstat(second.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700) << p.what;
        // dro-jog looks in the same place and reaches the dro-sim there.
        jog_host host;
        ASSERT_TRUE(host.open(&why, sim::jog_link_file(chosen))) << why;
        std::string found;
        ASSERT_TRUE(sim::choose_link_folder(nullptr, fallback, second, false, found, why, nullptr)) << why;
        EXPECT_EQ(found, second);
        jog_client client;
        EXPECT_EQ(client.open(sim::jog_link_file(found)), jog_client::status::ok) << p.what;
        host.close();
        std::error_code ec;
        fs::remove(fallback, ec);
    }
    // A home folder others may write could hold their folder in its place: not used.
    ASSERT_EQ(::chmod(home.c_str(), 0777), 0);
    ASSERT_EQ(as_other_user([&] { return ::mkdir(fallback.c_str(), 0700) == 0 ? 0 : 1; }), 0);
    std::string chosen, why;
    EXPECT_FALSE(sim::choose_link_folder(nullptr, fallback, second, true, chosen, why, nullptr));
    EXPECT_EQ(why, "the jog link's folder " + fallback +
                       " belongs to another user (uid 65534); set XDG_RUNTIME_DIR to a folder of yours with mode 0700; "
                       "nor can it be " + second + " (" + home + " is not a folder only you can write)");
}
