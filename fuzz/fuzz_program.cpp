// The whole program on the screen model and the simulated PC: a random encode.cfg, a random
// key script and random bytes on the encoder lines, from start-up to where the keys run out
// (or to the exit, which writes encode.cfg). Interrupts are delivered on this thread, so an
// input always runs the same way. Besides the sanitizers, two checks on the settings file:
// a run that does not end with "y" leaves it as it was, and a file the exit wrote reads back
// to the same settings.
//
// Input: byte 0, the number of keys (0 to 255); bytes 1-2, the length of encode.cfg
// (little-endian, 0xFFFF: no file); then encode.cfg, then one byte per key, and the rest
// are the bytes the encoder lines show, one per read of the port.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/reset.h"
#include "console/console.h"
#include "work_dir.h"
#include "platform/platform.h"
#include "sim/sim_pc.h"
#include "shell/config.h"
#include "shell/shell.h"
#include "state/state.h"
#include "support/test_pc.h"

namespace {

// The whole file ("" when there is none).
std::string read_whole(const char* path) {
    std::string text;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

struct script_ended {};
void end_of_script() { throw script_ended{}; }

// Messages before and after the screen go nowhere; a wait for a key takes one from the script.
class quiet_console final : public console::plain_console {
public:
    void write(std::string_view) override {}
    void wait_key() override { (void)console::get_key(); }
};
quiet_console quiet;

// The readout loop turns without asking for keys: it may turn this often with none left
// before the run is taken as over. Each turn also delivers a pending interrupt.
constexpr int idle_turns_allowed = 400;
int idle_turns = 0;
sim::pc* machine = nullptr;

void idle_turn(bool) {
    if (machine) (void)machine->deliver_pending();
    if (console::key_ready()) {
        idle_turns = 0;
        return;
    }
    if (++idle_turns > idle_turns_allowed) throw script_ended{};
}

// The keys a byte stands for: every command letter and digit of the screens, the entry keys,
// and the extended keys (sent as 0 and the code).
constexpr std::string_view plain_keys = "rzliathoqyYnmxXRvbdcpfsuekw0123456789.,-+ AOE";
constexpr int entry_keys[] = {console::key_enter, console::key_esc, console::key_backspace, console::key_ctrl_d};
constexpr int extended_keys[] = {console::key_f1,   console::key_f2,   console::key_f3,   console::key_up,
                                 console::key_down, console::key_pgup, console::key_pgdn, 75 /* left */,
                                 77 /* right */};

void push_key_for(std::uint8_t b) {
    constexpr std::size_t n_plain = plain_keys.size();
    constexpr std::size_t n_entry = std::size(entry_keys);
    constexpr std::size_t n_extended = std::size(extended_keys);
    const std::size_t k = b % (n_plain + n_entry + n_extended + 1);
    if (k < n_plain) {
        console::push_key(static_cast<unsigned char>(plain_keys[k]));
    } else if (k < n_plain + n_entry) {
        console::push_key(entry_keys[k - n_plain]);
    } else if (k < n_plain + n_entry + n_extended) {
        console::push_key(0);
        console::push_key(extended_keys[k - n_plain - n_entry]);
    } else {
        console::push_key(b);  // any other code, as a terminal might send
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_work_dir::make("program");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t n_keys = data[0];
    const std::size_t cfg_field = data[1] | (data[2] << 8);
    const bool has_cfg = cfg_field != 0xFFFF;
    std::size_t at = 3;
    const std::size_t cfg_len = has_cfg ? std::min(cfg_field, size - at) : 0;
    const std::string cfg(reinterpret_cast<const char*>(data + at), cfg_len);
    at += cfg_len;
    const std::size_t keys = std::min(n_keys, size - at);
    const std::uint8_t* key_bytes = data + at;
    at += keys;
    std::vector<std::uint8_t> port_bytes(data + at, data + size);

    fuzz_work_dir::enter();
    std::remove("encode.cfg");
    // The files a save keeps beside one that did not load cleanly: one input's, not the next.
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename().string().starts_with("encode.cfg.")) std::filesystem::remove_all(e.path());
    if (has_cfg) {
        std::FILE* f = std::fopen("encode.cfg", "wb");
        if (!f) std::abort();
        if (cfg_len && std::fwrite(cfg.data(), 1, cfg_len, f) != cfg_len) std::abort();
        if (std::fclose(f) != 0) std::abort();
    }

    reset_program_state();
    console::reset();
    console::set_key_waiter(end_of_script);
    console::set_idle_hook(idle_turn);
    console::set_plain_console(&quiet);
    idle_turns = 0;
    harness::test_pc pc;
    if (!port_bytes.empty()) pc.script_bytes(std::move(port_bytes));
    machine = &pc;
    platform::attach(&pc);
    for (std::size_t i = 0; i < keys; ++i) push_key_for(key_bytes[i]);

    bool saved = false;
    try {
        const int status = program_main();
        if (status != 0) __builtin_trap();  // the only way out is "y" to the exit question
        saved = true;
    } catch (const script_ended&) {
        // The keys ran out: an ordinary end for a random script.
    }

    const std::string after = read_whole("encode.cfg");
    platform::attach(nullptr);
    if (!saved && after != cfg) __builtin_trap();  // changed by a run that did not save
    if (saved) {
        // What the exit wrote, read by the next run, is saved again letter for letter.
        reset_program_state();
        console::clear_keys();
        load_configuration();
        if (configuration_text() != after) __builtin_trap();
    }
    machine = nullptr;
    console::set_idle_hook(nullptr);
    console::reset();
    fuzz_work_dir::leave();
    return 0;
}
