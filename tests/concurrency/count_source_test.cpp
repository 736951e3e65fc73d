// The count source on a pseudo-terminal played as the adapter: counting, the banner
// request, damaged lines, unplug and replug with the same and a new boot id, and devices
// that are no adapter.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "acquire/whole_counts.h"
#include "platform/counter/count_source.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "support/pty_adapter.h"
#include "support/waits.h"
#include "support/reset.h"

namespace {

using namespace std::chrono_literals;

using harness::eventually;

// Counts are written on the source's thread; the guard holds delivery off so that the 80-bit value
// is not read half written.
real80 count_of(int a) {
    platform::interrupts_off guard;
    return encoder[a].count;
}

class count_source_test : public harness::dro_test {
protected:
    void SetUp() override {
        harness::dro_test::SetUp();
        for (int a = 0; a < axis_count; ++a) unit[a] = 1.0L;
    }
    void TearDown() override {
        if (source) source->stop();
        source.reset();
        harness::dro_test::TearDown();
    }
    void start(const std::string& path) {
        source = std::make_unique<counter::count_source>(path);
        source->set_handler(&apply_whole_counts);
        attach_count_source(source.get());
        source->start();
    }
    // The source on `dev`, its banner of `boot` answered and the first frame at 0 taken:
    // every axis counts from here.
    void live_at_origin(pty_adapter& dev, std::uint32_t boot, bool counts_invalid = true) {
        start(dev.link_path());
        answer_banner(dev, boot, counts_invalid);
        ASSERT_TRUE(source->wait_for_banner(2s));
        dev.send_frame(origin);
        ASSERT_TRUE(eventually([&] { return source->frames() >= 1; }));
    }
    static constexpr std::int32_t origin[3] = {0, 0, 0};

    // The adapter answers the PC's "?" with its banner, as the firmware does.
    static void answer_banner(pty_adapter& dev, std::uint32_t boot, bool counts_invalid = true,
                              std::uint32_t rate = pty_adapter::default_rate) {
        ASSERT_TRUE(eventually([&] { return dev.take_received().find('?') != std::string::npos; }));
        dev.send_banner(boot, counts_invalid, rate);
    }
    std::unique_ptr<counter::count_source> source;
};

TEST_F(count_source_test, asks_for_the_banner_then_counts_and_tells_a_still_line_from_a_dead_one) {
    pty_adapter dev(dir + "/adapter");
    start(dev.link_path());
    std::string asked;
    // The three characters may arrive in pieces, so what each call takes is appended before
    // searching.
    ASSERT_TRUE(eventually([&] { return (asked += dev.take_received()).find("?\r\n") != std::string::npos; }));
    // Frames before any banner are nobody's counts.
    const std::int32_t early[3] = {500, 0, 0};
    // Were 500 taken as the starting point, origin and then 25 would leave X at -475 instead of
    // 25.
    dev.send_frame(early);
    dev.send_banner(0xA1);
    ASSERT_TRUE(source->wait_for_banner(2s));
    dev.send_frame(origin);
    const std::int32_t moved[3] = {25, -7, 3};
    dev.send_frame(moved);
    // One frame carries all three axes, so once X shows 25 the other two are checked without
    // waiting.
    ASSERT_TRUE(eventually([] { return count_of(0) == 25.0L; }));
    EXPECT_EQ(count_of(1), -7.0L);
    EXPECT_EQ(count_of(2), 3.0L);
    EXPECT_EQ(source->state(), counter::link::live);
    EXPECT_EQ(source->boot_id(), 0xA1u);
    // Nothing more comes: the link is no longer live, and the values stay.
    ASSERT_TRUE(eventually([&] { return source->state() == counter::link::silent; }));
    EXPECT_EQ(count_of(0), 25.0L);
    // The same counts again: the arrival of a good frame makes the link live, no movement is
    // needed.
    dev.send_frame(moved);
    EXPECT_TRUE(eventually([&] { return source->live(); }));
}

TEST_F(count_source_test, damaged_lines_are_counted_and_never_applied) {
    pty_adapter dev(dir + "/adapter");
    live_at_origin(dev, 1);
    const std::int32_t ten[3] = {10, 0, 0};
    dev.send_frame(ten);
    ASSERT_TRUE(eventually([] { return count_of(0) == 10.0L; }));
    // A frame of other counts under a wrong CRC, one cut short, noise, a megabyte with no
    // line end: none moves anything.
    proto::frame f{};
    f.boot = 1;
    f.count[0] = 999;
    char line[proto::frame_length + 1];
    proto::format_frame(f, line);
    std::string bad_crc = line;
    bad_crc[75] = bad_crc[75] == '0' ? '1' : '0';
    dev.send(bad_crc);
    dev.send(std::string(line).substr(0, 35) + "\r\n");
    dev.send("\x13\x11 ~~ \xFF\xFE\r\n");
    dev.send(std::string(1 << 20, 'C'));
    dev.send("\r\n");
    ASSERT_TRUE(eventually([&] { return source->damaged_lines() == 4; })) << source->damaged_lines();
    EXPECT_EQ(count_of(0), 10.0L);
    const std::int32_t twenty[3] = {20, 0, 0};
    dev.send_frame(twenty);
    ASSERT_TRUE(eventually([] { return count_of(0) == 20.0L; }));
    EXPECT_EQ(source->damaged_lines(), 4u);
    // A good frame that says the adapter may have lost steps is applied and counted.
    EXPECT_EQ(source->loss_frames(), 0u);
    const std::int32_t thirty[3] = {30, 0, 0};
    dev.send_frame(thirty, nullptr, proto::flag_lost(0));
    ASSERT_TRUE(eventually([] { return count_of(0) == 30.0L; }));
    EXPECT_EQ(source->loss_frames(), 1u);
}

TEST_F(count_source_test, unplugged_and_back_with_the_same_boot_id_counting_goes_on_exactly) {
    pty_adapter dev(dir + "/adapter");
    live_at_origin(dev, 0x5A3C0F12);
    const std::int32_t hundred[3] = {100, 0, -1};
    dev.send_frame(hundred);
    ASSERT_TRUE(eventually([] { return count_of(0) == 100.0L; }));
    dev.unplug();
    ASSERT_TRUE(eventually([&] { return source->state() == counter::link::unplugged; }));
    EXPECT_EQ(count_of(0), 100.0L);
    dev.plug();
    // Opened again under its name, it asks again; the adapter counted on meanwhile.
    ASSERT_TRUE(eventually([&] { return dev.take_received().find('?') != std::string::npos; }));
    EXPECT_GE(source->reopenings(), 1u);
    // Its frames say whose counts they are: taken before the banner of this opening.
    const std::int32_t on[3] = {150, 0, -1};
    dev.send_frame(on);
    ASSERT_TRUE(eventually([] { return count_of(0) == 150.0L; }));
    EXPECT_EQ(count_of(2), -1.0L);
    EXPECT_TRUE(source->live());
    bool axes[axis_count];
    EXPECT_FALSE(counter_restarted(axes));
}

TEST_F(count_source_test, back_with_a_new_boot_id_the_axes_are_marked_and_count_on_from_the_new_start) {
    pty_adapter dev(dir + "/adapter");
    live_at_origin(dev, 1);
    const std::int32_t hundred[3] = {100, 40, 0};
    dev.send_frame(hundred);
    ASSERT_TRUE(eventually([] { return count_of(1) == 40.0L; }));
    dev.unplug();
    ASSERT_TRUE(eventually([&] { return source->state() == counter::link::unplugged; }));
    dev.plug();
    ASSERT_TRUE(eventually([&] { return dev.take_received().find('?') != std::string::npos; }));
    dev.send_banner(2);
    dev.send_frame(origin);
    const std::int32_t five[3] = {5, 0, 0};
    dev.send_frame(five);
    ASSERT_TRUE(eventually([] { return count_of(0) == 105.0L; }));
    EXPECT_EQ(count_of(1), 40.0L);
    bool axes[axis_count];
    ASSERT_TRUE(counter_restarted(axes));
    EXPECT_TRUE(axes[0] && axes[1] && axes[2]);
}

bool restarted() {
    bool axes[axis_count];
    return counter_restarted(axes) && axes[0] && axes[1] && axes[2];
}
bool jumped_x() {
    bool axes[axis_count];
    return counter_jumped(axes) && axes[0] && !axes[1] && !axes[2];
}
std::int32_t x_at(std::int64_t x) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(x)); }

// Faults of the board and the line after X stood at 100 under boot 0xA: whatever is lost,
// no frame of another boot (or of a board that began again) is taken against X's 100, and
// no impossible move is applied; each fault is marked, and counting goes on from the next
// frame that can be trusted: every case ends 2 steps on, at 102.
TEST_F(count_source_test, a_session_is_never_taken_for_another_and_no_impossible_move_is_applied) {
    constexpr std::uint32_t A = 0xA, B = 0xB;
    // Frames of boot B before its banner: marked at once, not applied, the banner asked for.
    const auto unknown_then_banner = [](pty_adapter& dev) {
        dev.set_boot(B);
        dev.set_seq(0);
        dev.take_received();
        const std::int32_t early[3] = {5, 0, 0};
        dev.send_frame(early);
        ASSERT_TRUE(eventually(restarted));
        EXPECT_EQ(count_of(0), 100.0L);
        answer_banner(dev, B);
        dev.send_frame(early);
        const std::int32_t on[3] = {7, 0, 0};
        dev.send_frame(on);
    };
    struct session_case {
        const char* fault;
        std::uint32_t rate;  // the banner's
        std::function<void(pty_adapter&)> play;
        bool restart, jump;
    };
    const session_case cases[] = {
        {"reset in the middle of a frame: the banner joins the cut line", pty_adapter::default_rate,
         [&](pty_adapter& dev) {
             char line[proto::max_line + 1];
             const proto::frame cut{A, 9, {100, 0, 0}, {0, 0, 0}, 0};
             proto::format_frame(cut, line);
             std::string joined(line, 40);
             joined += std::string(line, static_cast<std::size_t>(proto::format_banner("t", B, true, 150000, line)));
             dev.send(joined);
             unknown_then_banner(dev);
         },
         true, false},
        {"banner lost", pty_adapter::default_rate, unknown_then_banner, true, false},
        {"banner damaged", pty_adapter::default_rate,
         [&](pty_adapter& dev) {
             char line[proto::max_line + 1];
             std::string banner(line, static_cast<std::size_t>(proto::format_banner("t", B, true, 150000, line)));
             banner[banner.size() - 3] ^= 1;
             dev.send(banner);
             unknown_then_banner(dev);
         },
         true, false},
        {"the same boot id again, its sequence from 0", pty_adapter::default_rate,
         [](pty_adapter& dev) {
             dev.send_banner(A);
             dev.set_seq(0);
             const std::int32_t zero[3] = {0, 0, 0}, two[3] = {2, 0, 0};
             dev.send_frame(zero);
             dev.send_frame(two);
         },
         true, false},
        {"sequence backwards, no banner", pty_adapter::default_rate,
         [](pty_adapter& dev) {
             dev.set_seq(1);
             const std::int32_t three[3] = {3, 0, 0}, five[3] = {5, 0, 0};
             dev.send_frame(three);
             dev.send_frame(five);
         },
         true, false},
        {"a jump of 2^31 - 1 and on from there", pty_adapter::default_rate,
         [](pty_adapter& dev) {
             const std::int32_t far[3] = {x_at(100 + 2147483647ll), 0, 0};
             dev.send_frame(far);
             ASSERT_TRUE(eventually(jumped_x));
             EXPECT_EQ(count_of(0), 100.0L);
             const std::int32_t there[3] = {x_at(101 + 2147483647ll), 0, 0}, on[3] = {x_at(103 + 2147483647ll), 0, 0};
             dev.send_frame(there);
             dev.send_frame(on);
         },
         false, true},
        {"a jump of 2^31 and back", pty_adapter::default_rate,
         [](pty_adapter& dev) {
             const std::int32_t far[3] = {x_at(100 + 2147483648ll), 0, 0};
             const std::int32_t back[3] = {100, 0, 0}, on[3] = {102, 0, 0};
             dev.send_frame(far);
             dev.send_frame(back);
             dev.send_frame(on);
         },
         false, true},
        {"5000 steps at once at 1000 a second", 1000,
         [](pty_adapter& dev) {
             const std::int32_t far[3] = {5100, 0, 0}, one[3] = {101, 0, 0}, two[3] = {102, 0, 0};
             dev.send_frame(far);
             dev.send_frame(one);
             dev.send_frame(two);
         },
         false, true},
    };
    for (const session_case& c : cases) {
        SCOPED_TRACE(c.fault);
        pty_adapter dev(dir + "/adapter");
        start(dev.link_path());
        answer_banner(dev, A, true, c.rate);
        ASSERT_TRUE(source->wait_for_banner(2s));
        dev.send_frame(origin);
        const std::int32_t hundred[3] = {100, 0, 0};
        dev.send_frame(hundred);
        ASSERT_TRUE(eventually([] { return count_of(0) == 100.0L; }));
        c.play(dev);
        EXPECT_TRUE(eventually([&] { return count_of(0) == 102.0L; })) << static_cast<double>(count_of(0));
        EXPECT_EQ(restarted(), c.restart);
        bool axes[axis_count];
        EXPECT_EQ(counter_jumped(axes), c.jump);
        source->stop();
        source.reset();
        reset_program_state();
        for (int a = 0; a < axis_count; ++a) unit[a] = 1.0L;
    }
}

TEST_F(count_source_test, an_adapter_that_counts_no_invalid_transitions_shows_no_e_count) {
    pty_adapter dev(dir + "/adapter");
    live_at_origin(dev, 3, false);
    EXPECT_FALSE(errors_counted());
    const std::uint32_t totals[3] = {9, 9, 9};
    const std::int32_t one[3] = {1, 0, 0};
    dev.send_frame(one, totals);
    ASSERT_TRUE(eventually([] { return count_of(0) == 1.0L; }));
    platform::interrupts_off guard;
    EXPECT_EQ(channel_X.errors, 0);
}

TEST_F(count_source_test, a_device_that_sends_no_banner_is_named_as_no_adapter) {
    pty_adapter dev(dir + "/modem");
    start(dev.link_path());
    // Two well-formed lines of text, so the device is talking but is still no adapter.
    dev.send("OK\r\nATZ\r\n");
    // Outlasts banner_wait by 2 s, so the state read next is the verdict and not a link still
    // waiting.
    EXPECT_FALSE(source->wait_for_banner(counter::banner_wait + 2s));
    EXPECT_EQ(source->state(), counter::link::not_adapter);
    const std::string text = counter::link_message(source->state(), dev.link_path());
    EXPECT_NE(text.find(dev.link_path()), std::string::npos) << text;
    EXPECT_NE(text.find("not a counter adapter"), std::string::npos) << text;
}

TEST_F(count_source_test, a_file_that_is_no_serial_line_and_a_missing_device_are_told_apart) {
    harness::write_file(dir + "/plain", "C 0000\n");
    start(dir + "/plain");
    EXPECT_FALSE(source->wait_for_banner(2s));
    EXPECT_EQ(source->state(), counter::link::refused);
    EXPECT_NE(source->message().find(dir + "/plain is a plain file"), std::string::npos) << source->message();
    source->stop();
    start(dir + "/nothing_here");
    ASSERT_TRUE(eventually([&] { return source->state() == counter::link::unplugged; }));
    const std::string text = counter::link_message(counter::link::unplugged, dir + "/nothing_here");
    EXPECT_NE(text.find(dir + "/nothing_here"), std::string::npos);
}

TEST_F(count_source_test, no_permission_names_the_dialout_group_and_the_fix) {
    const std::string text = counter::link_message(counter::link::no_permission, "/dev/ttyUSB0");
    EXPECT_NE(text.find("/dev/ttyUSB0"), std::string::npos);
    EXPECT_NE(text.find("dialout"), std::string::npos);
    EXPECT_NE(text.find("sudo adduser $USER dialout"), std::string::npos);
    EXPECT_NE(text.find("log out and in"), std::string::npos);
    pty_adapter dev(dir + "/adapter");
    ASSERT_EQ(::chmod(dev.device().c_str(), 0), 0);
    // Root opens any device: the refusal is shown as a user with no rights on it.
    std::fflush(stdout);
    // Rights are given up in a child because the test process could not take them back. Its result
    // returns as an exit code: 0 refused as expected, 1 anything else, 3 no change of user.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Group before user: once the user id is no longer root's, setgid would be refused. An
        // ordinary user skips this, as mode 0 already shuts out the owner.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        counter::count_source s(dev.device());
        s.start();
        const bool banner = s.wait_for_banner(2s);
        const bool refused = s.state() == counter::link::no_permission;
        s.stop();
        ::_exit(!banner && refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not become another user";
}

}  // namespace
