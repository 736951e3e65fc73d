#include "child_process.h"

#include <signal.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace bench {

pid_t start_on_terminal(const std::string& dir, const std::vector<std::string>& argv, int& term, int rows, int cols,
                        const std::vector<std::pair<std::string, std::string>>& env) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    // Built before the fork: the child only sets variables and starts the program.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const pid_t child = ::forkpty(&term, nullptr, nullptr, &size);
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(99);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("LANG", "C.UTF-8", 1);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(pointers[0], pointers.data());
        ::_exit(98);
    }
    return child;
}

double stat_seconds(const std::string& stat_path, std::string* name) {
    std::ifstream stat(stat_path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and brackets; the fields start after the last ')'.
    const std::size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return -1;
    if (name) *name = text.substr(open + 1, close - open - 1);
    std::istringstream in(text.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; in >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double process_seconds(pid_t pid) { return stat_seconds("/proc/" + std::to_string(pid) + "/stat"); }

std::string program_beside_me(const char* name) {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return name;
    std::string p(path, static_cast<std::size_t>(n));
    return p.substr(0, p.rfind('/') + 1) + name;
}

void reap_or_kill(pid_t child) {
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(child, nullptr, WNOHANG) == child) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

void quit_readout(pid_t child, int term) {
    (void)!::write(term, "\x1b", 1);
    // The readout takes the Esc alone before the menu's keys.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)!::write(term, "qy", 2);
    reap_or_kill(child);
}

void remove_folder(const std::string& dir) {
    std::error_code quiet;
    std::filesystem::remove_all(dir, quiet);
}

}  // namespace bench
