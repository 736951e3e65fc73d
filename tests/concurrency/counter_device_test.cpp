// Devices that are not the adapter's are never touched: `--counter auto` opens only what the
// user names, a port another program holds is left alone, and a path that is no serial line
// or a terminal in use is refused before it is opened, as root and as another user.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include <functional>
#include <string>
#include <thread>

#include "app/counter_option.h"
#include "platform/counter/count_source.h"
#include "support/harness.h"
#include "support/pty_adapter.h"
#include "support/waits.h"

namespace {

using namespace std::chrono_literals;

using harness::eventually;

// In a child: every descriptor closed but the standard ones and `kept`, so the child holds
// nothing of the test's but what it is given.
void keep_only(std::initializer_list<int> kept) {
    for (int fd = 3; fd < 1024; ++fd)
        if (std::find(kept.begin(), kept.end(), fd) == kept.end()) ::close(fd);
}

// A child process that holds `path` as another program would, until killed: with its lock
// (as picocom does), or as the controlling terminal of a session of its own.
enum class hold { lock, session };
pid_t hold_elsewhere(const std::string& path, hold how) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        keep_only({ready[1]});
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the test, even when it crashes
        if (how == hold::session) ::setsid();
        const int fd = ::open(path.c_str(), O_RDWR | (how == hold::lock ? O_NOCTTY : 0));
        bool ok = fd >= 0;
        if (ok && how == hold::lock) ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (ok && how == hold::session) ok = ::ioctl(fd, TIOCSCTTY, 0) == 0 || ::tcgetsid(fd) == ::getsid(0);
        const char c = ok ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    pollfd p{ready[0], POLLIN, 0};
    const bool ok = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    if (!ok && child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

void end_holder(pid_t child) {
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// Ends the holder however the test ends (a failed assertion returns early).
struct holder {
    pid_t pid;
    ~holder() { end_holder(pid); }
};

class counter_device : public harness::dro_test {};

TEST_F(counter_device, auto_lists_the_lines_and_opens_only_those_the_user_names) {
    const std::string folder = dir + "/by-id";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    pty_adapter modem(folder + "/usb-a-modem-if00");
    pty_adapter adapter_dev(folder + "/usb-b-counter-if00");
    pty_adapter printer(folder + "/usb-c-printer-if00");
    pty_adapter held(folder + "/usb-d-held-if00");
    const holder lock_holder{hold_elsewhere(held.device(), hold::lock)};
    ASSERT_GT(lock_holder.pid, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    std::thread answer([&] {
        while (!stop.load()) {
            if (adapter_dev.take_received().find('?') != std::string::npos) {
                ++asked;
                adapter_dev.send_banner(4);
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::FILE* in_file = ::fdopen(in[0], "r");
    std::FILE* out_file = ::fdopen(out[1], "w");
    std::string device = "auto", error, shown;
    bool found = false;
    std::thread chooser([&] { found = find_counter_device(device, error, in_file, out_file, folder, dir + "/adapter.cfg", 1s); });
    // The list and the question; nothing is opened until the answer comes.
    char buffer[512];
    while (shown.find("(Enter: none): ") == std::string::npos) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << shown;
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(shown.find("1  " + folder + "/usb-a-modem-if00"), std::string::npos) << shown;
    EXPECT_NE(shown.find("nothing known of it"), std::string::npos) << shown;
    EXPECT_NE(shown.find("in use: locked by process " + std::to_string(lock_holder.pid) + ", not asked"), std::string::npos) << shown;
    EXPECT_EQ(asked.load(), 0);
    EXPECT_EQ(modem.take_received(), "");
    EXPECT_EQ(printer.take_received(), "");
    // The modem and the adapter, and the held one, which is still not asked.
    ASSERT_EQ(::write(in[1], "1 2 4\n", 6), 6);
    chooser.join();
    EXPECT_TRUE(found) << error;
    EXPECT_EQ(device, folder + "/usb-b-counter-if00");
    EXPECT_NE(modem.take_received().find('?'), std::string::npos);
    EXPECT_EQ(printer.take_received(), "");
    EXPECT_EQ(held.take_received(), "");
    EXPECT_EQ(harness::read_file(dir + "/adapter.cfg"), device + "\n");
    std::fclose(out_file);
    while (::read(out[0], buffer, sizeof buffer) > 0) {
    }
    // The next start asks the remembered one first, without a question.
    std::FILE* no_answer = std::fopen("/dev/null", "r");
    std::FILE* quiet = std::tmpfile();
    device = "auto";
    EXPECT_TRUE(find_counter_device(device, error, no_answer, quiet, folder, dir + "/adapter.cfg", 1s)) << error;
    EXPECT_EQ(device, folder + "/usb-b-counter-if00");
    std::rewind(quiet);
    const std::string said(buffer, std::fread(buffer, 1, sizeof buffer - 1, quiet));
    EXPECT_EQ(said.find("Numbers to ask"), std::string::npos) << said;
    EXPECT_EQ(printer.take_received(), "");
    std::fclose(no_answer);
    std::fclose(quiet);
    std::fclose(in_file);
    ::close(in[1]);
    ::close(out[0]);
    stop.store(true);
    answer.join();
}

// Runs a count source on `path` in a child as `uid` until it gives its verdict; the
// child's exit status is 0 when the state is `expected` and, where the message is asked
// for, it contains `words`.
int verdict_as(uid_t uid, const std::string& path, counter::link expected, const std::string& words) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        if (uid != 0 && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) ::_exit(3);
        counter::count_source s(path);
        s.start();
        for (int i = 0; i < 2500 && s.state() == counter::link::opening; ++i) std::this_thread::sleep_for(2ms);
        const bool right = s.state() == expected && s.message().find(words) != std::string::npos;
        if (!right) std::fprintf(stderr, "uid %u: %s\n", static_cast<unsigned>(uid), s.message().c_str());
        s.stop();
        ::_exit(right ? 0 : 1);
    }
    // A child that never ends is a failure, not a hung test.
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -2;
}

TEST_F(counter_device, what_is_no_adapters_line_is_refused_before_it_is_opened_as_root_and_as_another_user) {
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    harness::write_file(dir + "/plain", "C 0000\n");
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir + "/plain").c_str(), 0644), 0);
    pty_adapter locked(dir + "/locked");
    pty_adapter terminal(dir + "/terminal");
    for (const pty_adapter* p : {&locked, &terminal}) ASSERT_EQ(::chmod(p->device().c_str(), 0666), 0);
    const holder lock_holder{hold_elsewhere(locked.device(), hold::lock)};
    const holder session{hold_elsewhere(terminal.device(), hold::session)};
    ASSERT_GT(lock_holder.pid, 0);
    ASSERT_GT(session.pid, 0);
    struct refusal {
        std::string path;
        counter::link state;
        std::string words;
    };
    const refusal cases[] = {
        {dir + "/folder", counter::link::refused, "is a folder"},
        {dir + "/plain", counter::link::refused, "is a plain file"},
        {"/dev/null", counter::link::refused, "such as /dev/null"},
        {locked.device(), counter::link::busy, "in use by another program"},
        {terminal.device(), counter::link::refused, "terminal of another session (process " + std::to_string(session.pid)},
    };
    const uid_t users[] = {0, 65534};
    for (const refusal& c : cases)
        for (uid_t uid : users) {
            if (uid == 0 && ::geteuid() != 0) continue;
            EXPECT_EQ(verdict_as(uid, c.path, c.state, c.words), 0) << c.path << " as uid " << uid;
        }
    // Nothing was written to the ports.
    EXPECT_EQ(locked.take_received(), "");
    EXPECT_EQ(terminal.take_received(), "");
    // The same refusals at the command line, at once, naming the path and what it is.
    for (const refusal& c : cases) {
        if (c.state != counter::link::refused) continue;
        std::string error;
        EXPECT_FALSE(check_counter_device(c.path, error));
        EXPECT_NE(error.find(c.path + " "), std::string::npos) << error;
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
    }
}

// A child that opens a new pseudo-terminal as the controlling terminal of a session of its
// own (as a login does) and says its name on `name`; when `done` closes it exits 0 if
// nothing came to the terminal meanwhile.
pid_t new_terminal(int name_out, int done_in) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child != 0) return child;
    keep_only({name_out, done_in});
    ::setsid();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0)
        ::_exit(2);
    const int slave = ::open(name, O_RDWR);  // the session's controlling terminal from here
    if (slave < 0) ::_exit(2);
    [[maybe_unused]] const ssize_t n = ::write(name_out, name, std::strlen(name) + 1);
    bool heard = false;
    for (;;) {
        pollfd p[2] = {{master, POLLIN, 0}, {done_in, POLLIN, 0}};
        ::poll(p, 2, -1);
        if (p[0].revents & POLLIN) {
            char c[64];
            heard = heard || ::read(master, c, sizeof c) > 0;
        }
        if (p[1].revents & (POLLIN | POLLHUP)) break;
    }
    ::_exit(heard ? 1 : 0);
}

TEST_F(counter_device, a_closed_pseudo_terminal_whose_number_a_new_terminal_takes_is_not_reopened) {
    auto dev = std::make_unique<pty_adapter>(dir + "/adapter");
    const std::string path = dev->device();
    counter::count_source source(path);
    source.start();
    ASSERT_TRUE(eventually([&] { return dev->take_received().find('?') != std::string::npos; }));
    dev->send_banner(1);
    ASSERT_TRUE(source.wait_for_banner(2s));
    dev.reset();
    ASSERT_TRUE(eventually([&] { return source.state() == counter::link::unplugged; }));
    // The lowest free number is given out first: a new terminal soon gets the old one's.
    struct terminal_child {
        pid_t pid;
        int done;
        std::string name;
    };
    std::vector<terminal_child> terminals;
    while (terminals.size() < 16 && (terminals.empty() || terminals.back().name != path)) {
        int name[2], done[2];
        ASSERT_EQ(::pipe(name), 0);
        ASSERT_EQ(::pipe(done), 0);
        const pid_t pid = new_terminal(name[1], done[0]);
        ::close(name[1]);
        ::close(done[0]);
        char text[128] = {};
        ASSERT_GT(::read(name[0], text, sizeof text), 0);
        ::close(name[0]);
        terminals.push_back({pid, done[1], text});
    }
    const bool reused = terminals.back().name == path;
    if (reused) {
        ASSERT_TRUE(eventually([&] { return source.state() == counter::link::other_device; })) << source.message();
        EXPECT_NE(source.message().find("another device"), std::string::npos) << source.message();
    }
    source.stop();
    for (const terminal_child& t : terminals) {
        ::close(t.done);
        int status = 0;
        ASSERT_EQ(::waitpid(t.pid, &status, 0), t.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << t.name << " heard from the count source";
    }
    if (!reused) GTEST_SKIP() << "no new terminal took " << path;
}

}  // namespace
