#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/sim/jog_link.h"

namespace {

using sim::jog_client;
using sim::jog_host;

class jog_link : public ::testing::Test {
protected:
    void SetUp() override { name = "/dro-jog-test-" + std::to_string(::getpid()); }
    void TearDown() override { ::shm_unlink(name.c_str()); }
    std::string name;
};

TEST_F(jog_link, steps_sent_arrive_exactly_once) {
    jog_host host;
    ASSERT_TRUE(host.open(nullptr, name));
    jog_client client;
    ASSERT_EQ(client.open(name), jog_client::status::ok);
    client.move(0, 250);
    client.move(0, -50);
    client.move(2, 7);
    client.glitch(1);
    client.set_rate(5000);
    auto r = host.take();
    EXPECT_EQ(r.steps[0], 200);
    EXPECT_EQ(r.steps[1], 0);
    EXPECT_EQ(r.steps[2], 7);
    EXPECT_EQ(r.glitches[1], 1u);
    EXPECT_EQ(r.rate, 5000u);
    r = host.take();
    EXPECT_EQ(r.steps[0], 0);
    EXPECT_EQ(r.glitches[1], 0u);
}

TEST_F(jog_link, no_running_simulator_is_reported) {
    jog_client client;
    EXPECT_EQ(client.open(name), jog_client::status::not_running);
    {
        jog_host host;
        ASSERT_TRUE(host.open(nullptr, name));
    }  // closing removes the segment
    EXPECT_EQ(client.open(name), jog_client::status::not_running);
}

TEST_F(jog_link, a_stale_segment_of_a_dead_simulator_is_replaced) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Leaves its segment behind, as a crashed dro-sim would.
        jog_host* host = new jog_host;
        _exit(host->open(nullptr, name) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    jog_client client;
    EXPECT_EQ(client.open(name), jog_client::status::not_running);
    jog_host host;
    EXPECT_TRUE(host.open(nullptr, name));
    EXPECT_EQ(client.open(name), jog_client::status::ok);
}

TEST_F(jog_link, a_malformed_segment_is_ignored_by_both_sides) {
    // Not made by dro-sim: wrong size.
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 16), 0);
    ::close(fd);
    jog_client client;
    EXPECT_EQ(client.open(name), jog_client::status::malformed);

    jog_host host;
    ASSERT_TRUE(host.open(nullptr, name));  // ours now
    ASSERT_EQ(client.open(name), jog_client::status::ok);
    client.move(0, 10);
    // Something scribbles over the segment: the simulator moves nothing.
    const int fd2 = ::shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd2, 0);
    void* p = ::mmap(nullptr, sizeof(sim::jog_segment), PROT_READ | PROT_WRITE, MAP_SHARED, fd2, 0);
    ::close(fd2);
    ASSERT_NE(p, MAP_FAILED);
    static_cast<sim::jog_segment*>(p)->magic = 0;
    EXPECT_EQ(host.take().steps[0], 0);
    ::munmap(p, sizeof(sim::jog_segment));
}

}  // namespace
