// encode.cfg loaded and saved through a real folder, with files of any bytes and sizes: the
// first bytes of an input say how the file is laid out (repeated into a huge file, shared by
// a hard link so the save goes in place, changed by another program before the save), the
// rest are the file. Whatever the file, nothing is lost: the saved file reads back to the
// settings saved, a file that did not load cleanly has its bytes kept beside it, another
// program's file is kept beside it, and no temporary file is left.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "console/console.h"
#include "platform/files.h"
#include "shell/config.h"
#include "state/state.h"
#include "support/reset.h"
#include "work_dir.h"

namespace {

namespace fs = std::filesystem;

class capture_console final : public console::plain_console {
public:
    void write(std::string_view text) override { said += text; }
    void wait_key() override {}
    int read_key() override { return 'n'; }
    std::string said;
};

std::string read_all(const char* path) {
    std::string text;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return "(missing)";
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

void write_all(const char* path, const std::string& text) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) __builtin_trap();
}

void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
    __builtin_trap();
}

// The settings a text gives when read, as the file they would be saved as.
std::string settings_of(const std::string& text) {
    reset_program_state();
    static char empty[1];
    std::FILE* f = ::fmemopen(text.empty() ? empty : const_cast<char*>(text.data()), text.size(), "r");
    if (!f) __builtin_trap();
    read_configuration(f);
    std::fclose(f);
    return configuration_text();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_work_dir::make("config-file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t layout = data[0];
    // Up to 3 MB: past the reader's bound of 1 MB.
    const std::size_t repeat = 1 + (std::size_t(data[1]) << 12);
    const std::string piece(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string file;
    if (layout & 1) {
        file.reserve(piece.size() * repeat);
        for (std::size_t i = 0; i < repeat && file.size() < (3u << 20); ++i) file += piece;
    } else {
        file = piece;
    }
    const bool linked = layout & 2;     // a second name: the save goes in place
    const bool changed = layout & 4;    // another program writes the file before the save
    const bool time_changed = layout & 8;  // this run changes a setting

    fuzz_work_dir::enter();
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    write_all("encode.cfg", file);
    if (linked && ::link("encode.cfg", "second.cfg") != 0) __builtin_trap();

    capture_console plain;
    reset_program_state();
    console::set_plain_console(&plain);
    load_configuration();
    const bool clean = plain.said.find("did not load cleanly") == std::string::npos;
    if (plain.said.find("Cannot read") != std::string::npos) fail("a regular file could not be read", plain.said);
    if (time_changed) time_display = static_cast<int16>(time_display + 1);
    const std::string settings = configuration_text();
    const std::string theirs = file + " changed";
    if (changed) write_all("encode.cfg", theirs);  // a new length and time: seen as another's

    plain.said.clear();
    const bool saved = save_configuration();
    console::set_plain_console(nullptr);
    if (!saved) fail("the save was refused", plain.said);
    const std::string now = read_all("encode.cfg");
    if (now != settings) fail("the file saved is not the settings", now);
    if (settings_of(now) != settings) fail("the saved file reads back to other settings", now);
    // Whose bytes are kept: another program's file in place of the one read, else the old
    // bytes of a file that did not load cleanly.
    const std::string other = read_all("encode.cfg.other");
    const std::string bak = read_all("encode.cfg.bak");
    if (changed && other != theirs) fail("another program's file is lost");
    if (!changed && !clean && bak != file) fail("the bytes of a file that did not load cleanly are lost");
    if (!changed && clean && fs::exists("encode.cfg.bak")) fail("a clean file was kept for nothing");
    if (linked && !changed && read_all("second.cfg") != now) fail("the hard link was parted from the file");
    for (const auto& e : fs::directory_iterator("."))
        if (e.path().filename().string().find(saving_suffix) != std::string::npos) fail("a temporary file is left");
    fuzz_work_dir::leave();
    return 0;
}
