#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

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
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A dro-sim in a child process: opens the link, says so through a pipe, and runs until
// told to end or killed.
struct simulator_process {
    pid_t pid = -1;
    int tell = -1;  // closing it ends the child

    bool start(const std::string& path) {
        int ready[2], end[2];
        if (::pipe(ready) != 0 || ::pipe(end) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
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
        ::close(ready[1]);
        ::close(end[0]);
        tell = end[1];
        char ok = 0;
        const bool started = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
        return started;
    }
    int end(int sig = 0) {
        if (sig != 0) ::kill(pid, sig);
        if (tell >= 0) ::close(tell);
        tell = -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    ~simulator_process() {
        if (pid > 0) end(SIGKILL);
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
    // A link as a dro-sim leaves it when it and its watcher were killed at once: a whole
    // record with old totals, and no lock.
    void leave_stale_link() {
        sim::jog_record r{};
        r.magic = sim::jog_magic;
        r.version = sim::jog_version;
        r.size = sizeof r;
        r.rate = 77;
        r.requested[0] = 123456;
        r.made[0] = 123000;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, &r, sizeof r), static_cast<ssize_t>(sizeof r));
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

TEST_F(jog_link, the_link_is_private_and_removed_at_close) {
    jog_client client;
    EXPECT_EQ(client.open(path), jog_client::status::not_running);
    {
        jog_host host;
        ASSERT_TRUE(host.open(nullptr, path));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, ::getuid());
        ASSERT_EQ(client.open(path), jog_client::status::ok);
        EXPECT_TRUE(client.alive());
    }
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(client.alive());  // the dro-jog still connected sees the end
    EXPECT_EQ(client.open(path), jog_client::status::not_running);
}

// Life is the lock, not a process id: a left file is stale whatever it says, and taken
// over with fresh totals.
TEST_F(jog_link, a_link_nobody_holds_is_stale_and_taken_over) {
    leave_stale_link();
    jog_client client;
    EXPECT_EQ(client.open(path), jog_client::status::not_running);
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
}

// However dro-sim ends, its watcher removes the link.
TEST_F(jog_link, a_simulator_ended_by_a_signal_leaves_no_link) {
    for (const int sig : {SIGKILL, SIGTERM, SIGSEGV, SIGINT}) {
        simulator_process sim;
        ASSERT_TRUE(sim.start(path)) << sig;
        ASSERT_TRUE(exists(path));
        const int status = sim.end(sig);
        EXPECT_TRUE(WIFSIGNALED(status)) << sig;  // (a sanitizer may turn one into another)
        EXPECT_TRUE(gone_soon(path)) << "left behind after signal " << sig;
        jog_client client;
        EXPECT_EQ(client.open(path), jog_client::status::not_running) << sig;
    }
}

// The file is the user's, so any of the user's processes may change it: nothing done to
// it may crash dro-sim (a mapped file cut short would fault), and a changed link moves
// nothing.
TEST_F(jog_link, no_change_to_the_file_crashes_the_simulator_or_moves_an_axis) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;
    } changes[] = {
        {"cut to nothing", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }},
        {"cut short", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 20), 0); }},
        {"grown", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 1 << 20), 0); }},
        {"magic scribbled",
         [](const std::string& p) {
             const int fd = ::open(p.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             const std::uint32_t zero = 0;
             ASSERT_EQ(::pwrite(fd, &zero, sizeof zero, 0), 4);
             ::close(fd);
         }},
        {"opened to others", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0666), 0); }},
    };
    for (const auto& c : changes) {
        jog_host host;
        ASSERT_TRUE(host.open(nullptr, path)) << c.what;
        jog_client client;
        ASSERT_EQ(client.open(path), jog_client::status::ok) << c.what;
        client.move(1, 40);
        c.change(path);
        const auto r = host.take();
        EXPECT_EQ(r.steps[1], 0) << c.what;
        const std::int64_t made[3] = {1, 2, 3};
        host.report_made(made);
        EXPECT_FALSE(client.move(1, 3) && host.take().steps[1] == 3) << c.what << ": a changed link still moves";
        host.close();
        ::unlink(path.c_str());
    }
}

TEST_F(jog_link, a_running_simulators_changed_link_is_told_apart_from_none) {
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, path));
    ASSERT_EQ(::truncate(path.c_str(), 8), 0);
    jog_client client;
    EXPECT_EQ(client.open(path), jog_client::status::changed);
    host.close();
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(client.open(path), jog_client::status::malformed);
    std::string why;
    EXPECT_FALSE(host.open(&why, path));
    EXPECT_EQ(why, path + " is not a jog link dro-sim made: remove it");
}

// A link removed and made anew by someone else under the same name is theirs: the
// closing dro-sim leaves it.
TEST_F(jog_link, closing_removes_only_the_file_it_made) {
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, path));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    leave_stale_link();
    jog_client client;
    EXPECT_EQ(client.open(path), jog_client::status::not_running);
    host.close();
    EXPECT_TRUE(exists(path));
}

// A dro-jog stuck while it holds the record's lock never holds up the machine's thread:
// the jog comes with a later take.
TEST_F(jog_link, a_held_record_lock_delays_but_never_blocks) {
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, path));
    jog_client client;
    ASSERT_EQ(client.open(path), jog_client::status::ok);
    client.move(2, -9);
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &l), 0);
    EXPECT_EQ(host.take().steps[2], 0);
    ::close(fd);  // lets go
    EXPECT_EQ(host.take().steps[2], -9);
}

// A total that jumps further than any request could (a scribbled file) moves nothing,
// and later requests count again from there.
TEST_F(jog_link, a_scribbled_total_moves_nothing) {
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, path));
    jog_client client;
    ASSERT_EQ(client.open(path), jog_client::status::ok);
    client.move(1, INT64_MIN / 2);
    client.move(1, INT64_MIN / 2);  // wraps past the most negative total
    EXPECT_EQ(host.take().steps[1], 0);
    client.move(1, -40);
    EXPECT_EQ(host.take().steps[1], -40);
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
    ASSERT_EQ(as_other_user([&] { return ::mkdir(fallback.c_str(), 0700) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(choose(nullptr, fallback, true, false),
              "the jog link's folder " + fallback +
                  " belongs to another user (uid 65534); set XDG_RUNTIME_DIR to a folder of yours with mode 0700");
}

// Another user can neither make the link before dro-sim nor reach a running one.
TEST_F(link_folder, another_user_can_neither_take_nor_reach_the_link) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);  // only the link's own folder keeps them out
    std::string chosen, why;
    const std::string fallback = folder + "/dro-0";
    ASSERT_TRUE(sim::choose_link_folder(nullptr, fallback, true, chosen, why)) << why;
    const std::string link = sim::jog_link_file(chosen);
    EXPECT_EQ(as_other_user([&] {
                  const int fd = ::open(link.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                  return fd < 0 && errno == EACCES ? 0 : 1;
              }),
              0);
    jog_host host;
    ASSERT_TRUE(host.open(&why, link)) << why;
    EXPECT_EQ(as_other_user([&] {
                  jog_client client;
                  const auto s = client.open(link);
                  const int fd = ::open(link.c_str(), O_RDONLY);
                  return s != jog_client::status::ok && fd < 0 && !client.move(0, 1) ? 0 : 1;
              }),
              0);
    jog_client mine;
    EXPECT_EQ(mine.open(link), jog_client::status::ok);
}

}  // namespace
