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

namespace {

using namespace std::chrono_literals;

// Waits up to 5 s (a loaded machine) for `done`.
bool eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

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
    std::unique_ptr<counter::count_source> source;
};

const std::int32_t origin[3] = {0, 0, 0};

// The adapter answers the PC's "?" with its banner, as the firmware does.
void answer_banner(pty_adapter& dev, std::uint32_t boot, bool counts_invalid = true) {
    ASSERT_TRUE(eventually([&] { return dev.take_received().find('?') != std::string::npos; }));
    dev.send_banner(boot, counts_invalid);
}

TEST_F(count_source_test, asks_for_the_banner_then_counts_and_tells_a_still_line_from_a_dead_one) {
    pty_adapter dev(dir + "/adapter");
    start(dev.link_path());
    std::string asked;
    ASSERT_TRUE(eventually([&] { return (asked += dev.take_received()).find("?\r\n") != std::string::npos; }));
    // Frames before any banner are nobody's counts.
    const std::int32_t early[3] = {500, 0, 0};
    dev.send_frame(early);
    dev.send_banner(0xA1);
    ASSERT_TRUE(source->wait_for_banner(2s));
    dev.send_frame(origin);
    const std::int32_t moved[3] = {25, -7, 3};
    dev.send_frame(moved);
    ASSERT_TRUE(eventually([] { return count_of(0) == 25.0L; }));
    EXPECT_EQ(count_of(1), -7.0L);
    EXPECT_EQ(count_of(2), 3.0L);
    EXPECT_EQ(source->state(), counter::link::live);
    EXPECT_EQ(source->boot_id(), 0xA1u);
    // Nothing more comes: the link is no longer live, and the values stay.
    ASSERT_TRUE(eventually([&] { return source->state() == counter::link::silent; }));
    EXPECT_EQ(count_of(0), 25.0L);
    dev.send_frame(moved);
    EXPECT_TRUE(eventually([&] { return source->live(); }));
}

TEST_F(count_source_test, damaged_lines_are_counted_and_never_applied) {
    pty_adapter dev(dir + "/adapter");
    start(dev.link_path());
    answer_banner(dev, 1);
    ASSERT_TRUE(source->wait_for_banner(2s));
    dev.send_frame(origin);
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
    // A good frame that says the adapter may have missed a change is applied and counted.
    EXPECT_EQ(source->overrun_frames(), 0u);
    const std::int32_t thirty[3] = {30, 0, 0};
    dev.send_frame(thirty, nullptr, proto::flag_lost(0));
    ASSERT_TRUE(eventually([] { return count_of(0) == 30.0L; }));
    EXPECT_EQ(source->overrun_frames(), 1u);
}

TEST_F(count_source_test, unplugged_and_back_with_the_same_boot_id_counting_goes_on_exactly) {
    pty_adapter dev(dir + "/adapter");
    start(dev.link_path());
    answer_banner(dev, 0x5A3C0F12);
    ASSERT_TRUE(source->wait_for_banner(2s));
    dev.send_frame(origin);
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
    const std::int32_t on[3] = {150, 0, -1};
    dev.send_frame(on);  // before the banner of this opening: not taken
    dev.send_banner(0x5A3C0F12);
    dev.send_frame(on);
    ASSERT_TRUE(eventually([] { return count_of(0) == 150.0L; }));
    EXPECT_EQ(count_of(2), -1.0L);
    EXPECT_TRUE(source->live());
    bool axes[axis_count];
    EXPECT_FALSE(counter_restarted(axes));
}

TEST_F(count_source_test, back_with_a_new_boot_id_the_axes_are_marked_and_count_on_from_the_new_start) {
    pty_adapter dev(dir + "/adapter");
    start(dev.link_path());
    answer_banner(dev, 1);
    ASSERT_TRUE(source->wait_for_banner(2s));
    dev.send_frame(origin);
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

TEST_F(count_source_test, an_adapter_that_counts_no_invalid_transitions_shows_no_e_count) {
    pty_adapter dev(dir + "/adapter");
    start(dev.link_path());
    answer_banner(dev, 3, false);
    ASSERT_TRUE(source->wait_for_banner(2s));
    EXPECT_FALSE(errors_counted());
    dev.send_frame(origin);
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
    dev.send("OK\r\nATZ\r\n");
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
    EXPECT_EQ(source->state(), counter::link::not_adapter);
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
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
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
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not become another user";
}

TEST_F(count_source_test, auto_finds_the_one_entry_that_answers_with_a_banner) {
    const std::string folder = dir + "/by-id";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    pty_adapter modem(folder + "/usb-modem-if00");
    pty_adapter adapter_dev(folder + "/usb-counter-if00");
    // The adapter answers its "?" as the firmware does; the modem says nothing useful.
    std::atomic<bool> stop{false};
    std::thread answer([&] {
        while (!stop.load()) {
            if (adapter_dev.take_received().find('?') != std::string::npos) adapter_dev.send_banner(4);
            std::this_thread::sleep_for(5ms);
        }
    });
    const counter::search_result found = counter::find_adapters(folder, 1500ms);
    stop.store(true);
    answer.join();
    EXPECT_EQ(found.candidates.size(), 2u);
    ASSERT_EQ(found.adapters.size(), 1u);
    EXPECT_EQ(found.adapters[0], folder + "/usb-counter-if00");
}

}  // namespace
