// encode.cfg on a real disk as a user meets it: owners and modes, links, folders the user
// cannot write, a file size limit, a full disk, a save killed part way and signals during it.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            if (as_user && running_as_root() && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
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

TEST_F(config_disk, a_file_without_read_permission_counts_as_missing) {
    users_file("encode.cfg", old_text, 0200);
    set_defaults();
    keys({'k'});
    const child_end end = in_child(true, [] {
        load_configuration();
        if (time_display != 10) ::_exit(1);
    });
    EXPECT_TRUE(exited_normally(end));
    EXPECT_EQ(end.output,
              "\nENCODE.CFG file does not exist in current directory.  Loading default settings.\nPress any key to continue...");
}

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
    std::string write_whole(const std::string& path, const std::string& text) override {
        ::kill(::getpid(), sig_);
        // Time for another thread to take the signal, were it not held.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return write_whole_file(path, text);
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
                       {"SIGHUP on another thread", SIGHUP, true}};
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

}  // namespace
