// The encode.cfg reader on arbitrary bytes. Whatever it reads, the file written from the
// result must read back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/reset.h"
#include "shell/config.h"
#include "state/state.h"

namespace {

std::string read_text(const void* data, std::size_t size) {
    static char empty[1];
    std::FILE* f = ::fmemopen(size ? const_cast<void*>(data) : empty, size, "r");
    if (!f) __builtin_trap();
    read_configuration(f);
    std::fclose(f);
    return configuration_text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reset_program_state();
    const std::string written = read_text(data, size);
    reset_program_state();
    const std::string again = read_text(written.data(), written.size());
    if (again != written) {
        std::fprintf(stderr, "settings changed on reading back:\n%s\n---\n%s\n", written.c_str(), again.c_str());
        __builtin_trap();
    }
    return 0;
}
