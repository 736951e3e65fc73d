// The help viewer's line reader on arbitrary quad.hlp contents, driven by a few paging keys.
// Input: one byte giving the number of keys (up to 7), that many key bytes, then the file.
// The file is written in a temporary folder, made at start and removed at exit; the target
// works there only while the viewer runs, so that libFuzzer's own paths stay as given.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/reset.h"
#include "console/console.h"
#include "work_dir.h"
#include "shell/help.h"
#include "state/state.h"

namespace {

struct script_ended {};
void end_of_script() { throw script_ended{}; }

constexpr int paging_keys[] = {console::key_down, console::key_up, console::key_pgdn, console::key_pgup};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_work_dir::make("help");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t keys = std::min<std::size_t>(data[0] % 8, size - 1);
    reset_program_state();
    console::reset();
    console::set_key_waiter(end_of_script);
    for (std::size_t i = 1; i <= keys; ++i) {
        const std::uint8_t k = data[i];
        if (k % 5 == 4) {
            console::push_key('x');  // not a paging key: a bell
        } else {
            console::push_key(0);
            console::push_key(paging_keys[k % 5]);
        }
    }
    console::push_key(console::key_esc);
    fuzz_work_dir::enter();
    std::FILE* f = std::fopen("quad.hlp", "wb");
    if (!f) std::abort();
    const std::size_t body = size - 1 - keys;
    if (body && std::fwrite(data + 1 + keys, 1, body, f) != body) std::abort();
    if (std::fclose(f) != 0) std::abort();
    try {
        help_viewer();
    } catch (const script_ended&) {
        __builtin_trap();  // the viewer asked for more keys than Esc should need
    }
    fuzz_work_dir::leave();
    return 0;
}
