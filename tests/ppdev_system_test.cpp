// The real system calls behind the ppdev seam, as far as this machine has them: folders
// and files, the wake-up descriptor the interrupt thread sleeps on, and an ioctl refused.
#include <sys/ioctl.h>
#include <linux/ppdev.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/linux/ppdev_system.h"
#include "support/harness.h"

namespace {

using linux_port::real_ppdev_system;
using linux_port::wait_entry;

class ppdev_system : public harness::dro_test {
protected:
    real_ppdev_system sys;
};

TEST_F(ppdev_system, lists_a_folder_and_reads_a_file) {
    std::filesystem::create_directories("parport/parport0");
    std::filesystem::create_directories("parport/default");
    std::ofstream("parport/parport0/base-addr") << "888\t1912\n";
    auto names = sys.list(dir + "/parport");
    // The test relies on no order from list, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"default", "parport0"}));
    std::string text;
    ASSERT_TRUE(sys.read(dir + "/parport/parport0/base-addr", text));
    EXPECT_EQ(text, "888\t1912\n");
    // Only base-addr was created, so reading irq must report failure; a missing folder, in turn,
    // lists as empty.
    EXPECT_FALSE(sys.read(dir + "/parport/parport0/irq", text));
    EXPECT_TRUE(sys.list(dir + "/nothing").empty());
}

TEST_F(ppdev_system, the_wake_descriptor_polls_readable_once_signalled_until_cleared) {
    const int fd = sys.open_wake();
    ASSERT_GE(fd, 0);
    wait_entry e{fd, false, false};
    EXPECT_EQ(sys.wait(&e, 1, 0), 0);
    sys.wake(fd);
    // Signalled twice before the wait: the single clear_wake below must take both signals.
    sys.wake(fd);
    EXPECT_EQ(sys.wait(&e, 1, -1), 1);
    EXPECT_TRUE(e.readable);
    EXPECT_FALSE(e.failed);
    sys.clear_wake(fd);
    EXPECT_EQ(sys.wait(&e, 1, 0), 0);
    EXPECT_FALSE(e.readable);
    sys.close(fd);
}

TEST_F(ppdev_system, errors_come_back_as_negative_errno) {
    EXPECT_EQ(sys.open(dir + "/no-such-device"), -ENOENT);
    const int fd = sys.open("/dev/null");
    ASSERT_GE(fd, 0);
    unsigned char b = 0;
    // The null device opens but does not know this parallel port request, so ENOTTY comes back
    // negated.
    EXPECT_EQ(sys.ioctl(fd, PPRDATA, &b), -ENOTTY);
    sys.close(fd);
    // The number in fd no longer names an open descriptor, and wait counts such an entry as ready
    // with failed set. Opening anything between the close and this wait could reuse the number.
    wait_entry closed{fd, false, false};
    EXPECT_EQ(sys.wait(&closed, 1, 0), 1);
    EXPECT_TRUE(closed.failed);
}

}  // namespace
