#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace bench {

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
