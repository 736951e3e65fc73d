// A scratch folder for fuzz targets that write files: made once, removed at exit; the target
// works in it only while an input runs, so that libFuzzer's own paths stay as given.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_work_dir {

inline std::string work;
inline std::string start;

inline void remove_work() {
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
}

// In memory where there is such a folder: an input is a file written, truncated and read.
inline void make(const std::string& name) {
    std::string shm = "/dev/shm/dro-fuzz-" + name + "-XXXXXX";
    std::string tmp = "/tmp/dro-fuzz-" + name + "-XXXXXX";
    const char* dir = ::mkdtemp(shm.data());
    if (!dir) dir = ::mkdtemp(tmp.data());
    if (!dir) std::abort();
    work = dir;
    start = std::filesystem::current_path().string();
    std::atexit(remove_work);
}

inline void enter() {
    if (::chdir(work.c_str()) != 0) std::abort();
}
inline void leave() {
    if (::chdir(start.c_str()) != 0) std::abort();
}

}  // namespace fuzz_work_dir
