// encode.cfg on a real disk as a user meets it: owners and modes, links, folders the user
// cannot write, a file size limit, a full disk, a save killed part way and signals during it.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/config.h"
#include "platform/files.h"
#include "support/harness.h"

namespace {

using harness::read_file;
using harness::with_line;
using harness::write_file;
namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;
bool running_as_root() { return ::geteuid() == 0; }

struct child_end {
    int status = -1;     // as waitpid gives it
    std::string output;  // what the child's plain console was given
};

::testing::AssertionResult exited_normally(const child_end& c) {
    if (WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "child ended with status " << c.status;
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

class config_disk : public harness::dro_test {
protected:
    void SetUp() override {
        dro_test::SetUp();
        // The working folder is the user's own.
        if (running_as_root()) {
            ASSERT_EQ(::chown(dir.c_str(), nobody, nobody), 0);
        }
        old_text = with_line(2, "77");
        time_display = 5;
        new_text = configuration_text();
    }

    // Runs `body` in a child process; `as_user` drops root for the user nobody first, since
    // permission bits do not stop root.
    child_end in_child(bool as_user, const std::function<void()>& body) {
        return in_child_as(as_user && running_as_root() ? nobody : ::geteuid(), body);
    }
    // The same as the user `uid` (with the group of the same number), or as this process's
    // own user.
    child_end in_child_as(uid_t uid, const std::function<void()>& body) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
                ::_exit(90);
            try {
                body();
            } catch (...) {
                ::_exit(91);
            }
            const std::string& out = plain.output;
            if (::write(fds[1], out.data(), out.size()) != ssize_t(out.size())) ::_exit(92);
            ::_exit(0);
        }
        ::close(fds[1]);
        child_end end;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) end.output.append(buf, std::size_t(n));
        ::close(fds[0]);
        EXPECT_EQ(::waitpid(pid, &end.status, 0), pid);
        return end;
    }
    child_end save_as_user() {
        keys({'k'});
        return in_child(true, [] { save_configuration(); });
    }
    // A save as the user that must work; what the file is then.
    struct stat saved_as_user() {
        const child_end end = save_as_user();
        EXPECT_TRUE(exited_normally(end));
        EXPECT_EQ(end.output, "");
        EXPECT_EQ(read_file("encode.cfg"), new_text);
        return stat_of("encode.cfg");
    }

public:
    // The file as the user has it: theirs, with this mode.
    void users_file(const std::string& path, const std::string& text, mode_t mode) {
        write_file(path, text);
        if (running_as_root()) {
            ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
        }
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

protected:
    // Temporary files of a save left in a folder.
    static std::vector<std::string> leftovers(const std::string& folder) {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it)
            if (it->path().filename().string().find(saving_suffix) != std::string::npos) found.push_back(it->path().string());
        return found;
    }

public:
    std::string old_text;
    std::string new_text;  // what the save writes
};

std::string cannot_write(const std::string& why) { return "\nCannot write ENCODE.CFG\nencode.cfg: " + why + "\n"; }

// --- what cannot be written says why, and leaves what was there ---

struct not_writable {
    const char* name;
    const char* why;
    std::function<void(config_disk&, const std::string& dir)> make;
};

class config_not_writable : public config_disk, public ::testing::WithParamInterface<not_writable> {};

TEST_P(config_not_writable, says_so_and_why_and_leaves_what_was_there) {
    const not_writable& c = GetParam();
    write_file("encode.cfg", old_text);
    ASSERT_NO_FATAL_FAILURE(c.make(*this, dir));
    std::error_code ec;
    const fs::file_type before = fs::symlink_status("encode.cfg", ec).type();
    const child_end end = save_as_user();
    EXPECT_TRUE(exited_normally(end));
    EXPECT_EQ(end.output, cannot_write(c.why));
    EXPECT_EQ(fs::symlink_status("encode.cfg", ec).type(), before);
    if (before == fs::file_type::regular) {
        EXPECT_EQ(read_file("encode.cfg"), old_text);
    }
    EXPECT_TRUE(leftovers(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    cases, config_not_writable,
    ::testing::Values(
        not_writable{"a_folder_in_its_place", "it is not a regular file",
                     [](config_disk&, const std::string&) {
                         fs::remove("encode.cfg");
                         ASSERT_EQ(::mkdir("encode.cfg", 0755), 0);
                     }},
        not_writable{"working_folder_removed", "the folder does not exist",
                     [](config_disk&, const std::string& dir) { fs::remove_all(dir); }},
        not_writable{"read_only_file", "permission denied: the file is read-only",
                     [](config_disk& t, const std::string&) { t.users_file("encode.cfg", t.old_text, 0444); }},
        not_writable{"read_only_folder_without_the_file", "permission denied: the folder is not writable",
                     [](config_disk&, const std::string& dir) {
                         fs::remove("encode.cfg");
                         ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
                     }},
        not_writable{"link_to_itself", "too many symbolic links",
                     [](config_disk&, const std::string&) {
                         fs::remove("encode.cfg");
                         ASSERT_EQ(::symlink("encode.cfg", "encode.cfg"), 0);
                     }}),
    [](const ::testing::TestParamInfo<not_writable>& i) { return std::string(i.param.name); });

// --- a file that is there but cannot be read is never replaced unasked ---

const char* const not_replaced = "\nLoading default settings; at exit the file is replaced only if you say so.\nPress any key to continue...";

struct unreadable {
    const char* name;
    std::string why;  // what the load says failed
    bool regular;     // a regular file, which the operator may let the save replace
    std::function<void(config_disk&)> make;
    std::function<void()> in_child;  // what the run meets at its start, in the child
};

// Every descriptor up to a limit of 16 taken, as a run under ulimit -n may find them.
std::vector<int> taken_descriptors;
void take_every_descriptor() {
    // A sanitizer's runtime reads files of its own at its first check of a call through the
    // plain console: made before the limit is met.
    console::plain_write("");
    rlimit few{16, 16};
    ::setrlimit(RLIMIT_NOFILE, &few);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken_descriptors.push_back(fd);
}

class config_unreadable : public config_disk, public ::testing::WithParamInterface<unreadable> {};

// Every way of failing to read says what failed, and at exit the file is kept unless the
// operator answers y; then the old bytes are kept beside the new file.
TEST_P(config_unreadable, says_what_failed_and_keeps_the_file_unless_told_otherwise) {
    const unreadable& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.make(*this));
    // What is there: a link's target, a file's bytes, or what else it is (a pipe is not read).
    const auto bytes_of = [] {
        const fs::file_status st = fs::symlink_status("encode.cfg");
        if (fs::is_symlink(st)) return "link to " + fs::read_symlink("encode.cfg").string();
        if (fs::is_regular_file(st)) return read_file("encode.cfg");
        return "type " + std::to_string(int(st.type()));
    };
    const std::string before = bytes_of();
    for (const int answer : {'n', 'y'}) {
        console::clear_keys();  // the child took the last ones from its own copy
        keys({'k', answer, 'k'});
        const child_end end = in_child(true, [this, &c] {
            if (c.in_child) c.in_child();
            load_configuration();
            // A limit met at the start only: the save finds descriptors again.
            for (const int fd : taken_descriptors) ::close(fd);
            time_display = 5;
            plain.output += save_configuration() ? "(saved)" : "(not saved)";
        });
        const std::string loaded = "\nCannot read ENCODE.CFG\nencode.cfg: " + c.why + not_replaced;
        EXPECT_EQ(end.output.substr(0, loaded.size()), loaded) << c.name;
        EXPECT_TRUE(exited_normally(end)) << c.name;
        if (answer == 'n' || !c.regular) {
            EXPECT_TRUE(end.output.ends_with("(not saved)")) << c.name << end.output;
            EXPECT_EQ(bytes_of(), before) << c.name;
            EXPECT_FALSE(fs::exists("encode.cfg.bak")) << c.name;
        } else {
            EXPECT_TRUE(end.output.ends_with("(saved)")) << c.name << end.output;
            EXPECT_EQ(read_file("encode.cfg"), new_text) << c.name;
            EXPECT_EQ(read_file("encode.cfg.bak"), before) << c.name;
        }
        if (answer == 'n') {
            EXPECT_NE(end.output.find("encode.cfg: not read at start-up, so kept as it is"), std::string::npos) << end.output;
        }
        EXPECT_TRUE(leftovers(dir).empty()) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, config_unreadable,
    ::testing::Values(
        unreadable{"write_only_file", "permission denied: the file is not readable", true,
                   [](config_disk& t) { t.users_file("encode.cfg", t.old_text, 0600); ASSERT_EQ(::chmod("encode.cfg", 0200), 0); }, nullptr},
        unreadable{"too_many_open_files", "too many open files (the limit, ulimit -n, is 16)", true,
                   [](config_disk& t) { t.users_file("encode.cfg", t.old_text, 0644); },
                   take_every_descriptor},
        unreadable{"folder", "it is a folder, not a file", false,
                   [](config_disk&) { ASSERT_EQ(::mkdir("encode.cfg", 0755), 0); }, nullptr},
        unreadable{"fifo", "it is a pipe (FIFO), not a file", false,
                   [](config_disk&) { ASSERT_EQ(::mkfifo("encode.cfg", 0644), 0); }, nullptr},
        unreadable{"link_to_a_device", "it is a device, not a file", false,
                   [](config_disk&) { ASSERT_EQ(::symlink("/dev/zero", "encode.cfg"), 0); }, nullptr}),
    [](const ::testing::TestParamInfo<unreadable>& i) { return std::string(i.param.name); });

// --- the file stays what it was: owner, group, mode, links ---

TEST_F(config_disk, the_mode_of_the_old_file_stays_and_a_new_file_takes_the_umask) {
    for (const mode_t mode : {0600, 0640, 0664, 0604, 0666}) {
        ASSERT_NO_FATAL_FAILURE(users_file("encode.cfg", old_text, mode));
        const ino_t before = stat_of("encode.cfg").st_ino;
        const struct stat st = saved_as_user();
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_NE(st.st_ino, before) << "a new file renamed over the old one";
    }
    // A first save: the mode any new file gets.
    fs::remove("encode.cfg");
    keys({'k'});
    const child_end end = in_child(true, [] {
        ::umask(027);
        save_configuration();
    });
    EXPECT_TRUE(exited_normally(end));
    EXPECT_EQ(stat_of("encode.cfg").st_mode & 07777, 0640u);
}

TEST_F(config_disk, a_save_as_root_gives_the_new_file_the_users_owner_and_group) {
    if (!running_as_root()) GTEST_SKIP() << "giving a file to another owner needs root";
    ASSERT_NO_FATAL_FAILURE(users_file("encode.cfg", old_text, 0640));
    ASSERT_EQ(::chown("encode.cfg", nobody, 0), 0);  // a group the user is no member of
    keys({'k'});
    save_configuration();
    EXPECT_EQ(plain.output, "");
    EXPECT_EQ(read_file("encode.cfg"), new_text);
    const struct stat st = stat_of("encode.cfg");
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // And the user can save after that.
    time_display = 6;
    new_text = configuration_text();
    EXPECT_EQ(saved_as_user().st_uid, nobody);
}

TEST_F(config_disk, a_file_whose_owner_the_user_cannot_give_is_written_in_place) {
    if (!running_as_root()) GTEST_SKIP() << "a file of another owner needs root to make";
    write_file("encode.cfg", old_text);
    ASSERT_EQ(::chmod("encode.cfg", 0666), 0);  // root's, writable by all
    const ino_t before = stat_of("encode.cfg").st_ino;
    const struct stat st = saved_as_user();
    EXPECT_EQ(st.st_ino, before);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_TRUE(leftovers(dir).empty());
}

TEST_F(config_disk, a_symbolic_link_stays_and_the_file_it_leads_to_is_written) {
    ASSERT_EQ(::mkdir("shared", 0755), 0);
    struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
        std::string file;                                         // the file written
    } const cases[] = {
        {"into another folder", {{"encode.cfg", "shared/shop.cfg"}}, "shared/shop.cfg"},
        {"absolute", {{"encode.cfg", dir + "/shared/shop.cfg"}}, "shared/shop.cfg"},
        {"link to a link beside its target", {{"encode.cfg", "shared/hop.cfg"}, {"shared/hop.cfg", "shop.cfg"}}, "shared/shop.cfg"},
        {"up and down again", {{"encode.cfg", "../" + fs::path(dir).filename().string() + "/shared/shop.cfg"}}, "shared/shop.cfg"},
        {"to a file not there yet", {{"encode.cfg", "shared/new.cfg"}}, "shared/new.cfg"},
    };
    for (const auto& c : cases) {
        fs::remove("encode.cfg");
        fs::remove("shared/hop.cfg");
        fs::remove("shared/new.cfg");
        write_file("shared/shop.cfg", old_text);
        for (const auto& [link, to] : c.links) ASSERT_EQ(::symlink(to.c_str(), link.c_str()), 0) << c.name;
        keys({'k'});
        save_configuration();
        EXPECT_EQ(plain.output, "") << c.name;
        EXPECT_EQ(read_file(c.file), new_text) << c.name;
        for (const auto& [link, to] : c.links) {
            std::error_code ec;
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link, ec))) << c.name << ": " << link;
            EXPECT_EQ(fs::read_symlink(link, ec).string(), to) << c.name;
        }
        EXPECT_TRUE(leftovers(dir).empty()) << c.name;
        EXPECT_TRUE(leftovers("shared").empty()) << c.name;
    }
}

TEST_F(config_disk, hard_links_keep_sharing_one_file) {
    ASSERT_EQ(::mkdir("shared", 0755), 0);
    write_file("encode.cfg", old_text);
    ASSERT_EQ(::link("encode.cfg", "shared/backup.cfg"), 0);
    const ino_t before = stat_of("encode.cfg").st_ino;
    save_configuration();
    EXPECT_EQ(plain.output, "");
    EXPECT_EQ(read_file("encode.cfg"), new_text);
    EXPECT_EQ(read_file("shared/backup.cfg"), new_text);
    const struct stat st = stat_of("shared/backup.cfg");
    EXPECT_EQ(st.st_ino, before);
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_TRUE(leftovers(dir).empty());
}

TEST_F(config_disk, a_writable_file_in_a_folder_the_user_cannot_write_is_written_in_place) {
    // Longer and shorter than the new text: no old byte may stay at the end.
    for (const std::string& old : {std::string("1"), old_text + std::string(300, ' ') + "\n99"}) {
        if (running_as_root()) {
            ASSERT_EQ(::chown(dir.c_str(), nobody, nobody), 0);
        }
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        ASSERT_NO_FATAL_FAILURE(users_file("encode.cfg", old, 0644));
        // Root's folder, or the user's own made read-only.
        if (running_as_root()) {
            ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
        } else {
            ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        }
        const ino_t before = stat_of("encode.cfg").st_ino;
        EXPECT_EQ(saved_as_user().st_ino, before) << old.size();
    }
}

// --- a full disk leaves the old file as it was ---

TEST_F(config_disk, a_file_size_limit_fails_the_save_and_keeps_the_old_file) {
    // A file size limit stops the write part way, as a full disk does; in place the limit is
    // known before the first byte changes.
    ASSERT_EQ(::mkdir("shared", 0755), 0);
    struct {
        const char* name;
        bool hard_link;
    } const cases[] = {{"new file renamed over it", false}, {"in place", true}};
    for (const auto& c : cases) {
        fs::remove("shared/backup.cfg");
        write_file("encode.cfg", old_text);
        if (c.hard_link) {
            ASSERT_EQ(::link("encode.cfg", "shared/backup.cfg"), 0);
        }
        keys({'k'});
        const child_end end = in_child(false, [] {
            rlimit small{20, 20};
            if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(80);
            save_configuration();
        });
        EXPECT_TRUE(exited_normally(end)) << c.name;  // not ended by the limit's signal
        EXPECT_EQ(end.output, cannot_write("the file size limit is reached")) << c.name;
        EXPECT_EQ(read_file("encode.cfg"), old_text) << c.name;
        EXPECT_TRUE(leftovers(dir).empty()) << c.name;
    }
}

// `ulimit -f 0` from the start: a first save makes no file, and no temporary one is left.
TEST_F(config_disk, a_file_size_limit_of_0_makes_no_file) {
    for (const bool old_file : {false, true}) {
        fs::remove("encode.cfg");
        if (old_file) write_file("encode.cfg", old_text);
        keys({'k'});
        const child_end end = in_child(false, [] {
            rlimit none{0, 0};
            if (::setrlimit(RLIMIT_FSIZE, &none) != 0) ::_exit(80);
            if (save_configuration()) ::_exit(81);
        });
        EXPECT_TRUE(exited_normally(end)) << old_file << " (81: the save said it was done)";
        EXPECT_EQ(end.output, cannot_write("the file size limit is reached")) << old_file;
        EXPECT_EQ(fs::exists("encode.cfg"), old_file);
        if (old_file) {
            EXPECT_EQ(read_file("encode.cfg"), old_text);
        }
        EXPECT_TRUE(leftovers(dir).empty()) << old_file;
    }
}

// A disk that is really full: a small memory file system of the child's own, filled up.
TEST_F(config_disk, a_full_disk_fails_the_save_and_keeps_the_old_file) {
    struct {
        const char* name;
        bool hard_link;
        std::string old;
        const char* output;
    } const cases[] = {
        {"new file renamed over it", false, old_text, "\nCannot write ENCODE.CFG\nencode.cfg: the disk is full\n"},
        // An empty file holds no block to write the text into.
        {"in place, longer than the old", true, "", "\nCannot write ENCODE.CFG\nencode.cfg: the disk is full\n"},
        // The old file's blocks take the new text.
        {"in place, no longer than the old", true, old_text + std::string(200, ' '), ""},
    };
    ASSERT_EQ(::mkdir("disk", 0755), 0);
    for (const auto& c : cases) {
        keys({'k'});
        const child_end end = in_child(false, [&c, this] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "disk", "tmpfs", 0, "size=64k") != 0 || ::chdir("disk") != 0)
                ::_exit(77);
            write_file("encode.cfg", c.old);
            if (c.hard_link && ::link("encode.cfg", "backup.cfg") != 0) ::_exit(78);
            const int fill = ::open("fill", O_WRONLY | O_CREAT, 0644);
            const std::string block(4096, 'x');
            while (::write(fill, block.data(), block.size()) == ssize_t(block.size())) {
            }
            ::close(fill);
            save_configuration();
            const std::string now = read_file("encode.cfg");
            if (now != (plain.output.empty() ? new_text : c.old)) ::_exit(1);
            if (!leftovers(".").empty()) ::_exit(2);
        });
        if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 77) GTEST_SKIP() << "no memory file system of its own can be mounted here";
        EXPECT_TRUE(exited_normally(end)) << c.name << " (1: the file is not as it should be, 2: a temporary file left)";
        EXPECT_EQ(end.output, c.output) << c.name;
    }
}

// --- no temporary file left behind ---

TEST_F(config_disk, a_leftover_of_a_killed_save_is_removed_by_the_next_save) {
    const std::string leftover = "encode.cfg" + std::string(saving_suffix) + "Ab3dE9";
    // Names that only look alike, and a folder: none of them is a leftover.
    const std::string suffix = saving_suffix;
    const std::vector<std::string> look_alike = {"encode.cfg" + suffix + "Ab3dE", "encode.cfg" + suffix + "Ab3dE9x",
                                                 "encode.cfg" + suffix + "Ab-dE9", "other.cfg" + suffix + "Ab3dE9",
                                                 "encode.cfg.backup"};
    for (const auto& name : look_alike) write_file(name, "keep");
    ASSERT_EQ(::mkdir(("encode.cfg" + suffix + "Folder").c_str(), 0755), 0);

    // A save that is still running holds its temporary file: it stays.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t saver = ::fork();
    if (saver == 0) {
        const int fd = ::open(leftover.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ::write(fd, "888\n", 4) != 4 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    save_configuration();
    EXPECT_TRUE(fs::exists(leftover));

    // Killed, it leaves the file; the next save removes it.
    ::kill(saver, SIGKILL);
    ::waitpid(saver, nullptr, 0);
    EXPECT_TRUE(fs::exists(leftover));
    save_configuration();
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(plain.output, "");
    EXPECT_EQ(read_file("encode.cfg"), new_text);
    for (const auto& name : look_alike) EXPECT_EQ(read_file(name), "keep") << name;
    EXPECT_TRUE(fs::is_directory("encode.cfg" + suffix + "Folder"));
}

// The disk, with a terminating signal sent to the process just as the save begins.
class signal_at_save final : public config_file_system {
public:
    explicit signal_at_save(int sig) : sig_(sig) {}
    save_result save(const std::string& path, const std::string& text, const save_care& care) override {
        ::kill(::getpid(), sig_);
        // Time for another thread to take the signal, were it not held.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return save_whole_file(path, text, care);
    }

private:
    int sig_;
};

TEST_F(config_disk, a_terminating_signal_during_the_save_takes_effect_once_the_file_is_complete) {
    struct {
        const char* name;
        int sig;
        bool other_thread;  // a thread that does not block the signal, as the terminal's
    } const cases[] = {{"SIGTERM", SIGTERM, false}, {"SIGINT", SIGINT, false}, {"SIGHUP", SIGHUP, false},
                       {"SIGQUIT", SIGQUIT, false}, {"SIGTERM on another thread", SIGTERM, true},
                       {"SIGHUP on another thread", SIGHUP, true}, {"SIGUSR1", SIGUSR1, false},
                       {"SIGALRM on another thread", SIGALRM, true}, {"SIGXCPU", SIGXCPU, false},
                       {"a real-time signal", SIGRTMIN + 3, false}};
    for (const auto& c : cases) {
        write_file("encode.cfg", old_text);
        const child_end end = in_child(false, [&c] {
            rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::signal(c.sig, SIG_DFL);
            if (c.other_thread) std::thread([] { for (;;) ::pause(); }).detach();
            signal_at_save disk(c.sig);
            set_config_file_system(&disk);
            save_configuration();
            ::_exit(2);  // the signal must have ended the process by now
        });
        EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == c.sig) << c.name << ": status " << end.status;
        EXPECT_EQ(read_file("encode.cfg"), new_text) << c.name;
        EXPECT_TRUE(leftovers(dir).empty()) << c.name;
    }
}

std::atomic<int> foreign_handler_calls{0};
extern "C" void foreign_handler(int) { foreign_handler_calls.fetch_add(1); }

// A handler the program's own signal code did not put there (a test tool's timer, say) is
// held like the others during a save, and is the handler again after it.
TEST_F(config_disk, a_handler_of_someone_elses_stays_and_gets_the_signal_after_the_save) {
    write_file("encode.cfg", old_text);
    struct sigaction mine {}, old {};
    mine.sa_handler = foreign_handler;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &mine, &old), 0);
    foreign_handler_calls = 0;
    signal_at_save disk(SIGALRM);
    set_config_file_system(&disk);
    EXPECT_TRUE(save_configuration());
    EXPECT_EQ(foreign_handler_calls.load(), 1) << "the signal held during the save arrives after it";
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGALRM, &old, &now), 0);
    EXPECT_EQ(now.sa_handler, foreign_handler);
    EXPECT_EQ(read_file("encode.cfg"), new_text);
}

// --- links another user may have put in a shared folder ---

constexpr uid_t other_user = 65533;  // user B: neither the one who saves nor nobody

const char* const planted = "a link another user may have planted in a shared folder";

enum class who { saver, other, root };

struct shared_link {
    const char* name;
    uid_t saver;
    mode_t folder_mode;
    who folder_owner;
    who link_owner;
    bool dangling;     // the link leads to no file
    bool through_hop;  // the link leads to a second link, in a sticky folder, of link_owner's
    bool followed;
};

class config_shared_link : public config_disk, public ::testing::WithParamInterface<shared_link> {};

TEST_P(config_shared_link, is_followed_only_where_no_other_user_could_have_put_it) {
    if (!running_as_root()) GTEST_SKIP() << "files of other users need root to make";
    const shared_link& c = GetParam();
    const auto uid_of = [&](who w) { return w == who::saver ? c.saver : w == who::other ? other_user : uid_t(0); };
    // The folder the saver works in, and the file a link there may lead to.
    ASSERT_EQ(::mkdir("shared", 0700), 0);
    ASSERT_EQ(::chmod("shared", c.folder_mode), 0);
    ASSERT_EQ(::chown("shared", uid_of(c.folder_owner), uid_of(c.folder_owner)), 0);
    const std::string victim_text = with_line(3, "0.0005");
    write_file("victim.cfg", victim_text);
    ASSERT_EQ(::chown("victim.cfg", c.saver, c.saver), 0);
    ASSERT_EQ(::chmod("victim.cfg", 0600), 0);
    const std::string to = c.dangling ? "../nowhere.cfg" : "../victim.cfg";
    std::string link = "shared/encode.cfg";
    if (c.through_hop) {
        ASSERT_EQ(::mkdir("hop", 0700), 0);
        ASSERT_EQ(::chmod("hop", 01777), 0);
        ASSERT_EQ(::symlink("../victim.cfg", "hop/link.cfg"), 0);
        ASSERT_EQ(::lchown("hop/link.cfg", uid_of(c.link_owner), uid_of(c.link_owner)), 0);
        ASSERT_EQ(::symlink("../hop/link.cfg", link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.saver, c.saver), 0);
    } else {
        ASSERT_EQ(::symlink(to.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), uid_of(c.link_owner), uid_of(c.link_owner)), 0);
    }
    const std::string why = c.through_hop ? std::string("it leads through ") + planted : planted;
    const std::string written = c.dangling ? "nowhere.cfg" : "victim.cfg";

    // Loading: the file the link leads to is read, or the defaults stay and the operator is
    // told why.
    keys({'k'});
    const bool read_through = c.followed && !c.dangling;
    const child_end load = in_child_as(c.saver, [read_through] {
        if (::chdir("shared") != 0) ::_exit(70);
        set_defaults();
        load_configuration();
        if ((unit_X == 0.0005L) != read_through) ::_exit(71);
    });
    EXPECT_TRUE(exited_normally(load)) << c.name << " (71: the settings are not what was expected)";
    if (!c.followed) {
        EXPECT_EQ(load.output, "\nCannot read ENCODE.CFG\nencode.cfg: " + why +
                                   "\nLoading default settings; at exit the file is replaced only if you say so.\nPress any key to continue...")
            << c.name;
    } else {
        EXPECT_EQ(load.output.empty(), !c.dangling) << c.name << ": " << load.output;
    }

    // Saving: through the link, or not at all.
    keys({'k'});
    const child_end save = in_child_as(c.saver, [] {
        if (::chdir("shared") != 0) ::_exit(70);
        save_configuration();
    });
    EXPECT_TRUE(exited_normally(save)) << c.name;
    if (c.followed) {
        EXPECT_EQ(save.output, "") << c.name;
        EXPECT_EQ(read_file(written), new_text) << c.name;
    } else {
        EXPECT_EQ(save.output, "\nCannot write ENCODE.CFG\nencode.cfg: " + why + "\n") << c.name;
        EXPECT_EQ(read_file("victim.cfg"), victim_text) << c.name;
        EXPECT_FALSE(fs::exists("nowhere.cfg")) << c.name;
    }
    std::error_code ec;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link, ec))) << c.name;
    EXPECT_TRUE(leftovers("shared").empty()) << c.name;
    EXPECT_TRUE(leftovers(".").empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    cases, config_shared_link,
    ::testing::Values(
        // Another user's link where anyone may make one but only its owner remove it.
        shared_link{"others_link_in_a_sticky_folder_all_may_write", nobody, 01777, who::root, who::other, false, false, false},
        shared_link{"others_link_to_roots_file_saved_by_root", 0, 01777, who::root, who::other, false, false, false},
        shared_link{"others_dangling_link_makes_no_file", nobody, 01777, who::root, who::other, true, false, false},
        shared_link{"others_link_on_the_way", nobody, 01777, who::root, who::other, false, true, false},
        // The kernel's rule follows these.
        shared_link{"own_link_in_a_sticky_folder", nobody, 01777, who::root, who::saver, false, false, true},
        shared_link{"own_dangling_link_makes_the_file", nobody, 01777, who::root, who::saver, true, false, true},
        shared_link{"the_folder_owners_link", nobody, 01777, who::other, who::other, false, false, true},
        shared_link{"roots_link_in_roots_sticky_folder", nobody, 01777, who::root, who::root, false, false, true},
        shared_link{"others_link_in_a_folder_that_is_not_sticky", nobody, 0777, who::root, who::other, false, false, true},
        shared_link{"others_link_in_a_sticky_folder_only_a_group_may_write", nobody, 01775, who::root, who::other, false, false, true}),
    [](const ::testing::TestParamInfo<shared_link>& i) { return std::string(i.param.name); });

// User B swaps encode.cfg between a file of B's own and a link to A's file as fast as it
// can while A saves again and again: no save may land in A's file.
TEST_F(config_disk, a_link_swapped_in_during_saves_never_takes_the_text) {
    if (!running_as_root()) GTEST_SKIP() << "files of other users need root to make";
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);  // B may pass through to the shared folder
    for (const uid_t saver : {nobody, uid_t(0)}) {
        fs::remove_all("shared");
        ASSERT_EQ(::mkdir("shared", 0700), 0);
        ASSERT_EQ(::chmod("shared", 01777), 0);
        write_file("victim.cfg", old_text);
        ASSERT_EQ(::chown("victim.cfg", saver, saver), 0);
        ASSERT_EQ(::chmod("victim.cfg", 0600), 0);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t swapper = ::fork();
        if (swapper == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(other_user, other_user, other_user) != 0 ||
                ::setresuid(other_user, other_user, other_user) != 0 || ::chdir("shared") != 0)
                ::_exit(1);
            bool told = false;
            for (unsigned i = 0;; ++i) {
                if (i % 2 == 0) {
                    (void)::unlink("b.link");
                    if (::symlink("../victim.cfg", "b.link") == 0) (void)::rename("b.link", "encode.cfg");
                } else {
                    const int fd = ::open("b.file", O_WRONLY | O_CREAT | O_TRUNC, 0666);
                    if (fd >= 0) {
                        (void)::fchmod(fd, 0666);
                        (void)!::write(fd, "888\n", 4);
                        ::close(fd);
                        (void)::rename("b.file", "encode.cfg");
                    }
                }
                if (!told) {
                    told = true;
                    (void)!::write(ready[1], "r", 1);
                }
            }
        }
        ::close(ready[1]);
        char r = 0;
        const bool started = ::read(ready[0], &r, 1) == 1;
        ::close(ready[0]);
        if (!started) ::waitpid(swapper, nullptr, 0);
        ASSERT_TRUE(started) << "B's process could not start";
        for (int i = 0; i < 30; ++i) {
            keys({'k'});
            const child_end end = in_child_as(saver, [] {
                if (::chdir("shared") != 0) ::_exit(70);
                save_configuration();
            });
            EXPECT_TRUE(exited_normally(end)) << "save " << i << " as " << saver;
        }
        ::kill(swapper, SIGKILL);
        ::waitpid(swapper, nullptr, 0);
        EXPECT_EQ(read_file("victim.cfg"), old_text) << "as " << saver;
        EXPECT_TRUE(leftovers("shared").empty()) << "as " << saver;
    }
}

// --- write bits, attributes ---

TEST_F(config_disk, a_file_without_write_bits_is_not_written_even_by_root) {
    for (const mode_t mode : {0444, 0400, 0555}) {
        write_file("encode.cfg", old_text);
        ASSERT_EQ(::chmod("encode.cfg", mode), 0);
        keys({'k'});
        const child_end end = in_child(false, [] { save_configuration(); });
        EXPECT_TRUE(exited_normally(end)) << std::oct << mode;
        EXPECT_EQ(end.output, cannot_write("permission denied: the file is read-only")) << std::oct << mode;
        EXPECT_EQ(read_file("encode.cfg"), old_text) << std::oct << mode;
        EXPECT_EQ(stat_of("encode.cfg").st_mode & 07777, mode);
        ASSERT_EQ(::chmod("encode.cfg", 0644), 0);
    }
}

// An extended attribute's value, or nullopt when the file has none of that name.
std::optional<std::string> attribute(const std::string& path, const char* name) {
    char buf[4096];
    const ssize_t n = ::lgetxattr(path.c_str(), name, buf, sizeof buf);
    if (n < 0) return std::nullopt;
    return std::string(buf, std::size_t(n));
}

// An access ACL in the kernel's form: the owner, `user` and the group with these rights, the
// mask, others.
std::string access_acl(int owner, uid_t user, int user_rights, int group, int mask, int other) {
    std::string acl;
    auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) acl.push_back(char(v >> (8 * i))); };
    auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        acl.push_back(char(tag));
        acl.push_back(char(tag >> 8));
        acl.push_back(char(perm));
        acl.push_back(char(perm >> 8));
        put32(id);
    };
    const std::uint32_t none = 0xFFFFFFFF;
    put32(2);  // the version
    entry(0x01, std::uint16_t(owner), none);
    entry(0x02, std::uint16_t(user_rights), user);
    entry(0x04, std::uint16_t(group), none);
    entry(0x10, std::uint16_t(mask), none);
    entry(0x20, std::uint16_t(other), none);
    return acl;
}

TEST_F(config_disk, the_acl_and_extended_attributes_go_to_the_new_file) {
    if (!running_as_root()) GTEST_SKIP() << "a second user needs root to act as";
    ASSERT_NO_FATAL_FAILURE(users_file("encode.cfg", old_text, 0640));
    // B may write it through the ACL; the group bits show the mask.
    const std::string acl = access_acl(6, other_user, 6, 4, 6, 0);
    if (::setxattr("encode.cfg", "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "this file system takes no ACL: " << std::strerror(errno);
    if (::setxattr("encode.cfg", "user.note", "spindle 2", 9, 0) != 0)
        GTEST_SKIP() << "this file system takes no user attributes: " << std::strerror(errno);
    const struct stat before = stat_of("encode.cfg");
    const struct stat after = saved_as_user();
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old one";
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(attribute("encode.cfg", "system.posix_acl_access"), std::optional<std::string>(acl));
    EXPECT_EQ(attribute("encode.cfg", "user.note"), std::optional<std::string>("spindle 2"));
    // And B still can.
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
    const child_end b = in_child_as(other_user, [] {
        const int fd = ::open("encode.cfg", O_WRONLY);
        if (fd < 0) ::_exit(1);
        ::close(fd);
    });
    EXPECT_TRUE(exited_normally(b)) << "B cannot open the file for writing";
}

TEST_F(config_disk, an_attribute_the_new_file_cannot_take_keeps_the_save_in_place) {
    if (!running_as_root()) GTEST_SKIP() << "an attribute the user cannot set needs root to set";
    ASSERT_NO_FATAL_FAILURE(users_file("encode.cfg", old_text, 0644));
    if (::setxattr("encode.cfg", "user.note", "spindle 2", 9, 0) != 0)
        GTEST_SKIP() << "this file system takes no user attributes: " << std::strerror(errno);
    // File capabilities: only a process that may set them can give them to a new file.
    const std::uint32_t caps[5] = {0x02000000, 0, 0, 0, 0};
    if (::setxattr("encode.cfg", "security.capability", caps, sizeof caps, 0) != 0)
        GTEST_SKIP() << "this file system takes no file capabilities: " << std::strerror(errno);
    const ino_t before = stat_of("encode.cfg").st_ino;
    EXPECT_EQ(saved_as_user().st_ino, before) << "written in place";
    EXPECT_EQ(attribute("encode.cfg", "user.note"), std::optional<std::string>("spindle 2"));
    EXPECT_TRUE(leftovers(dir).empty());
}

// Flags that refuse a write even to root; they must come off before the folder is removed.
class file_flags {
public:
    file_flags(const char* path, int flags) : path_(path) {
        const int fd = ::open(path, O_RDONLY);
        int now = 0;
        ok_ = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0 && (now |= flags, ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0);
        if (fd >= 0) ::close(fd);
    }
    ~file_flags() {
        const int fd = ::open(path_, O_RDONLY);
        int now = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0) {
            now &= ~(FS_APPEND_FL | FS_IMMUTABLE_FL);
            (void)::ioctl(fd, FS_IOC_SETFLAGS, &now);
        }
        if (fd >= 0) ::close(fd);
    }
    file_flags(const file_flags&) = delete;
    file_flags& operator=(const file_flags&) = delete;
    bool ok() const { return ok_; }

private:
    const char* path_;
    bool ok_ = false;
};

TEST_F(config_disk, an_append_only_or_immutable_file_is_said_to_be) {
    struct {
        int flag;
        const char* why;
    } const cases[] = {{FS_APPEND_FL, "the file is append-only (chattr +a)"}, {FS_IMMUTABLE_FL, "the file is immutable (chattr +i)"}};
    for (const auto& c : cases) {
        write_file("encode.cfg", old_text);
        const file_flags flags("encode.cfg", c.flag);
        if (!flags.ok()) GTEST_SKIP() << "the flag cannot be set here (it needs root and a file system that has it)";
        keys({'k'});
        const child_end end = in_child(false, [] { save_configuration(); });
        EXPECT_TRUE(exited_normally(end)) << c.why;
        EXPECT_EQ(end.output, cannot_write(c.why));
        EXPECT_EQ(read_file("encode.cfg"), old_text) << c.why;
        EXPECT_TRUE(leftovers(dir).empty()) << c.why;
    }
}

// --- a save in place killed at any step ---

// The settings `text` gives when read, as the file they would be saved as.
std::string settings_read_from(const std::string& text) {
    set_defaults();
    std::FILE* f = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (!f) return "(cannot read)";
    read_configuration(f);
    std::fclose(f);
    return configuration_text();
}

// The save runs in a child traced system call by system call; at each stop the file is what
// a kill -9 at that moment would leave, and it must read as the old settings or the new.
TEST_F(config_disk, a_save_in_place_killed_at_any_step_leaves_the_old_or_the_new_settings) {
    // Longer than the new text, with the time display's last line running on, as a file
    // written by hand may: new text ending in old bytes would read as another number.
    std::string old = with_line(3, "0.00100000000");
    old = old.substr(0, old.rfind('\n') + 1) + "775555\n\n";
    ASSERT_EQ(::mkdir("shared", 0755), 0);
    for (const bool kill_at_cut : {false, true}) {
        fs::remove("shared/backup.cfg");
        write_file("encode.cfg", old);
        ASSERT_EQ(::link("encode.cfg", "shared/backup.cfg"), 0);  // so it is written in place
        const std::string old_settings = settings_read_from(old);
        time_display = 5;
        const std::string new_settings = configuration_text();
        ASSERT_NE(old_settings, new_settings);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(77);
            ::raise(SIGSTOP);
            save_configuration();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "processes cannot be traced here";
        ASSERT_TRUE(WIFSTOPPED(status));
        ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
        int steps = 0, cuts = 0;
        bool killed = false;
        std::vector<std::string> bad;
        for (;;) {
            ASSERT_EQ(::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr), 0);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            if (WIFEXITED(status) || WIFSIGNALED(status)) break;
            if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
            __ptrace_syscall_info info {};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
            ++steps;
            const std::string now = settings_read_from(read_file("encode.cfg"));
            if (now != old_settings && now != new_settings) bad.push_back(read_file("encode.cfg"));
            if (info.entry.nr == SYS_ftruncate) {
                ++cuts;
                if (kill_at_cut) {
                    ::kill(pid, SIGKILL);
                    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
                    killed = true;
                    break;
                }
            }
        }
        EXPECT_GT(steps, 5);
        EXPECT_EQ(cuts, 1) << "the file is cut once, after the write";
        EXPECT_TRUE(bad.empty()) << bad.size() << " steps left neither the old nor the new settings, the first: " << bad.front();
        const std::string after = read_file("encode.cfg");
        if (killed) {
            EXPECT_EQ(settings_read_from(after), new_settings) << "killed before the cut";
            EXPECT_EQ(after.size(), old.size()) << "padded to the old length";
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(after, new_settings);
        }
        EXPECT_EQ(read_file("shared/backup.cfg"), after);
    }
}

}  // namespace

namespace {

// --- a folder on the way that another user's link stands for ---

// fs.protected_symlinks set for as long as it lives, and put back; the setting is the whole
// machine's (no namespace has its own), so it is changed only where it can be put back.
class protected_symlinks_set {
public:
    explicit protected_symlinks_set(int value) {
        old_ = read();
        if (old_ < 0 || old_ == value) {
            ok_ = old_ == value;
            return;
        }
        ok_ = write(value) && read() == value;
    }
    ~protected_symlinks_set() {
        if (old_ >= 0 && read() != old_) write(old_);
    }
    bool ok() const { return ok_; }
    static int read() {
        const std::string v = harness::read_file("/proc/sys/fs/protected_symlinks");
        return v.empty() ? -1 : std::atoi(v.c_str());
    }

private:
    static bool write(int value) {
        std::FILE* f = std::fopen("/proc/sys/fs/protected_symlinks", "w");
        if (!f) return false;
        const bool done = std::fprintf(f, "%d\n", value) > 0;
        return std::fclose(f) == 0 && done;
    }
    int old_ = -1;
    bool ok_ = false;
};

}  // namespace

// mill/encode.cfg leads to shared/shop/encode.cfg, and shop is a link another user put in
// the sticky folder shared: neither read nor written, whatever the machine's setting.
TEST_F(config_disk, a_folder_link_another_user_planted_on_the_way_is_not_followed) {
    if (!running_as_root()) GTEST_SKIP() << "files of other users need root to make";
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(::mkdir("shared", 0700), 0);
    ASSERT_EQ(::chmod("shared", 01777), 0);
    ASSERT_EQ(::mkdir("elsewhere", 0755), 0);
    ASSERT_EQ(::chown("elsewhere", nobody, nobody), 0);
    users_file("elsewhere/encode.cfg", with_line(3, "0.0005"), 0644);
    const std::string victim = read_file("elsewhere/encode.cfg");
    ASSERT_EQ(::symlink("../elsewhere", "shared/shop"), 0);
    ASSERT_EQ(::lchown("shared/shop", other_user, other_user), 0);
    ASSERT_EQ(::mkdir("mill", 0755), 0);
    ASSERT_EQ(::chown("mill", nobody, nobody), 0);
    ASSERT_EQ(::symlink("../shared/shop/encode.cfg", "mill/encode.cfg"), 0);
    ASSERT_EQ(::lchown("mill/encode.cfg", nobody, nobody), 0);
    const std::string why = "it leads through a link another user may have planted in a shared folder";
    int tried = 0;
    for (const int setting : {0, 1}) {
        const protected_symlinks_set set(setting);
        if (!set.ok()) {
            std::printf("fs.protected_symlinks cannot be set to %d here (it is %d): that case is not run\n", setting,
                        protected_symlinks_set::read());
            continue;
        }
        ++tried;
        console::clear_keys();
        keys({'k', 'y', 'k'});
        const child_end end = in_child(true, [this] {
            if (::chdir("mill") != 0) ::_exit(70);
            set_defaults();
            load_configuration();
            if (unit_X != 0.001L) ::_exit(71);  // the file through the link was read
            plain.output += save_configuration() ? "(saved)" : "(not saved)";
        });
        EXPECT_TRUE(exited_normally(end)) << "protected_symlinks " << setting << " (71: the planted file was read)";
        EXPECT_NE(end.output.find("encode.cfg: " + why + "\nLoading default settings"), std::string::npos) << end.output;
        // Even told to save, it does not write through the link.
        EXPECT_TRUE(end.output.ends_with("\nCannot write ENCODE.CFG\nencode.cfg: " + why + "\n(not saved)")) << end.output;
        EXPECT_EQ(read_file("elsewhere/encode.cfg"), victim) << "protected_symlinks " << setting;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status("mill/encode.cfg"))) << "protected_symlinks " << setting;
        EXPECT_TRUE(leftovers("elsewhere").empty());
    }
    if (tried < 2) GTEST_SKIP() << "fs.protected_symlinks could be set to only " << tried << " of its two values here";
}

// Another program (an editor, a second dro-sim) changes the file after this run read it:
// its file is kept beside the new one, under a name that says so, and the run says where.
TEST_F(config_disk, a_change_another_program_made_since_the_load_is_kept_beside) {
    struct {
        const char* name;
        bool by_rename;  // an editor's way: a new file renamed over the old one
    } const writers[] = {{"written in place", false}, {"replaced by rename", true}};
    const std::string theirs = with_line(3, "0.25");
    for (const auto& w : writers) {
        fs::remove("encode.cfg.other");
        users_file("encode.cfg", old_text, 0644);
        console::clear_keys();
        const child_end end = in_child(true, [&] {
            load_configuration();
            time_display = 5;
            // The second writer, a process of its own.
            const pid_t writer = ::fork();
            if (writer == 0) {
                write_file(w.by_rename ? "editor.tmp" : "encode.cfg", theirs);
                if (w.by_rename && ::rename("editor.tmp", "encode.cfg") != 0) ::_exit(1);
                ::_exit(0);
            }
            int status = 0;
            if (::waitpid(writer, &status, 0) != writer || status != 0) ::_exit(72);
            plain.output += save_configuration() ? "(saved)" : "(not saved)";
        });
        EXPECT_TRUE(exited_normally(end)) << w.name;
        EXPECT_EQ(end.output,
                  "\nENCODE.CFG was changed by another program while this one ran: that version is kept as "
                  "encode.cfg.other; this run's settings are in encode.cfg\n(saved)")
            << w.name;
        EXPECT_EQ(read_file("encode.cfg"), new_text) << w.name;
        EXPECT_EQ(read_file("encode.cfg.other"), theirs) << w.name;
        EXPECT_TRUE(leftovers(dir).empty()) << w.name;
    }
    // A later change again: the first one kept stays, the next goes beside it.
    users_file("encode.cfg", old_text, 0644);
    const child_end end = in_child(true, [&] {
        load_configuration();
        write_file("encode.cfg", theirs + "\n");
        plain.output += save_configuration() ? "(saved)" : "(not saved)";
    });
    EXPECT_TRUE(exited_normally(end));
    EXPECT_NE(end.output.find("kept as encode.cfg.other2;"), std::string::npos) << end.output;
    EXPECT_EQ(read_file("encode.cfg.other"), theirs);
    EXPECT_EQ(read_file("encode.cfg.other2"), theirs + "\n");
}

// A huge old file saved over in place (it has a second name) under a memory limit far below
// its size: the save takes no memory that grows with the old file.
TEST_F(config_disk, a_save_in_place_over_a_huge_file_fits_in_little_memory) {
    const std::string huge = old_text + "\n" + std::string(64u << 20, ' ');
    write_file("encode.cfg", huge);
    ASSERT_EQ(::link("encode.cfg", "second.cfg"), 0);
    const child_end end = in_child(false, [this] {
        const std::string status = harness::read_file("/proc/self/status");
        const auto at = status.find("VmSize:");
        const long kb = at == std::string::npos ? 0 : std::atol(status.c_str() + at + 7);
        const rlimit little{rlim_t(kb + (24 << 10)) << 10, RLIM_INFINITY};  // 24 MB above what it has
        if (kb == 0 || ::setrlimit(RLIMIT_AS, &little) != 0) ::_exit(73);
        plain.output += save_configuration() ? "(saved)" : "(not saved)";
    });
    EXPECT_TRUE(exited_normally(end)) << "91: out of memory";
    EXPECT_EQ(end.output, "(saved)");
    EXPECT_EQ(read_file("encode.cfg"), new_text);
    EXPECT_EQ(read_file("second.cfg"), new_text);
}

// The file is taken away between the look at it and its opening (an editor that removes the
// old file before it writes the new one), and is back a moment later: it is read, not taken
// for missing, and its bytes stay what they were.
TEST_F(config_disk, a_file_removed_between_the_look_and_the_open_is_read_once_it_is_back) {
    const std::string text = with_line(3, "0.5");
    write_file("encode.cfg", text);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(77);
        ::raise(SIGSTOP);
        load_configuration();
        if (unit_X != 0.5L) ::_exit(71);  // not the file's settings
        if (plain.output.find("does not exist") != std::string::npos) ::_exit(72);
        ::_exit(save_configuration() ? 0 : 73);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "processes cannot be traced here";
    ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
    int removed = 0;
    bool put_back_at_exit = false;
    for (;;) {
        ASSERT_EQ(::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr), 0);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
        __ptrace_syscall_info info {};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
        if (info.op == PTRACE_SYSCALL_INFO_EXIT && put_back_at_exit) {
            ASSERT_EQ(::rename("editor.tmp", "encode.cfg"), 0);
            put_back_at_exit = false;
        }
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != SYS_openat || removed > 0) continue;
        // The opening of the file itself (the folders on the way are opened O_PATH).
        char name[16] = {};
        iovec local{name, sizeof name - 1}, remote{reinterpret_cast<void*>(info.entry.args[1]), sizeof name - 1};
        if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) <= 0 || std::string(name) != "encode.cfg" ||
            (info.entry.args[2] & O_PATH))
            continue;
        ASSERT_EQ(::rename("encode.cfg", "editor.tmp"), 0);
        ++removed;
        put_back_at_exit = true;
    }
    EXPECT_EQ(removed, 1) << "the file's opening was never seen";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(read_file("encode.cfg"), text);
    EXPECT_FALSE(fs::exists("encode.cfg.other"));
}
