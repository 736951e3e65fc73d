// Long runs of the whole program: random keys on every screen while the machine jogs in
// lockstep with the reader, by polling or from the interrupt. At the end the counts must be
// the machine's positions and the heap must not have grown.
//
// The keys are random among those that leave the relation between counts and positions
// alone, or change it in a way the check follows: the count direction (c on the Master
// Mode and Mode settings screens) is followed, and switching the reading mode (o) loses
// nothing; zeroing in Master Mode, setting a value or a unit, zero/undo, zero all, another
// port or interrupt line, making X or Y rotary and the rotary screen's zero, value,
// counting, counts per turn and direction are left out. Time display entries stay at 0 to
// 30. Z is rotary with a short turn and sweeps several turns either side of where it began.
//
// DRO_SOAK_SECONDS sets the length per mode (a few seconds by default), DRO_SOAK_SEED the
// seed (printed with every run).
#include <malloc.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "shell/shell.h"
#include "support/harness.h"
#include "support/sim_lockstep.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own allocator replaces malloc; its figure excludes freed blocks it holds back.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using clock_type = std::chrono::steady_clock;
using console::key_esc;

double soak_seconds() {
    const char* s = std::getenv("DRO_SOAK_SECONDS");
    const double v = s ? std::atof(s) : 0;
    return v > 0 ? v : 3.0;
}

std::uint32_t soak_seed() {
    if (const char* s = std::getenv("DRO_SOAK_SEED")) return static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

// X counts by 1, Y by 0.5 (both exact in binary), Z is rotary with 50 counts per turn and
// shows its revolutions.
constexpr std::int64_t z_turn = 50;
void write_soak_config(bool interrupts) {
    std::ofstream f("encode.cfg", std::ios::binary);
    f << "888\n10\n1\n0.5\n1\n0.01\n0.01\n0.01\n0\n0\n0\n0\n0\n0\n1\n1\n1\n4\n4\n4\n0\n0\n0\n0\n0\n0\n"
         "888\n889\n890\n15\n128\n0\n0\n1\n0\n0\n0\n720\n720\n"
      << z_turn << "\n0\n0\n1\n" << (interrupts ? 1 : 0) << "\n10";
}

// --- memory ---

struct memory_figures {
    long rss_kb = 0;
    long peak_rss_kb = 0;
    long long heap_bytes = 0;
};

long status_kb(const std::string& status, const char* field) {
    const auto at = status.find(field);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::char_traits<char>::length(field));
}

memory_figures memory_now() {
    memory_figures m;
    std::ifstream in("/proc/self/status");
    const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    m.rss_kb = status_kb(status, "VmRSS:");
    m.peak_rss_kb = status_kb(status, "VmHWM:");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    m.heap_bytes = static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 mi = ::mallinfo2();
    m.heap_bytes = static_cast<long long>(mi.uordblks + mi.hblkhd);
#endif
    return m;
}

// --- the machine: moves on the reading thread, just before a data read takes the lines ---

class jogging_machine {
public:
    jogging_machine(sim::pc& pc, std::uint32_t seed) : pc_(pc), rng_(seed) {}
    void on_read() {
        // Still until the readout is first up, so the start-up reading finds it at 0.
        if (!moving.load(std::memory_order_relaxed)) return;
        if (left_ == 0) {
            paused_ = !paused_;
            // Pauses long enough, now and then, for the polling reader to call it quiet.
            left_ = 1 + (paused_ ? rng_() % 1500 : rng_() % 3000);
            every_ = 1 + rng_() % 3;
        }
        --left_;
        if (paused_ || ++turn_ % every_ != 0) return;
        // Z turns back only beyond a few turns either way: it crosses 0 and its wraps often.
        const std::int64_t z = pc_.position(2);
        if (z > 4 * z_turn) dir_[2] = -1;
        if (z < -5 * z_turn) dir_[2] = 1;
        z_low_ = std::min(z_low_, z);
        z_high_ = std::max(z_high_, z);
        for (int a = 0; a < 3; ++a) {
            if (a < 2 && rng_() % 64 == 0) dir_[a] = -dir_[a];
            if (rng_() % 4 == 0) continue;
            pc_.set_position(a, pc_.position(a) + dir_[a]);
        }
        ++steps_;
    }
    std::uint64_t steps() const { return steps_; }
    std::int64_t z_low() const { return z_low_; }
    std::int64_t z_high() const { return z_high_; }
    std::atomic<bool> moving{false};

private:
    sim::pc& pc_;
    std::mt19937 rng_;
    std::int64_t z_low_ = 0, z_high_ = 0;
    bool paused_ = true;
    unsigned left_ = 0;
    unsigned every_ = 1;
    unsigned turn_ = 0;
    int dir_[3] = {1, -1, 1};
    std::uint64_t steps_ = 0;
};

// --- the operator: random keys for whatever screen is up ---

enum screen_id {
    s_exit_question, s_refusal, s_zero_all, s_lpt, s_irq, s_time_display, s_turn_on_first, s_conversion,
    s_entry, s_already_rotary, s_which_axis, s_rotary, s_mode, s_master, s_help, s_about, s_main_menu,
    s_readout, s_unknown, screen_count
};
const char* const screen_names[screen_count] = {
    "exit question", "refusal", "zero all", "LPT port", "IRQ", "time display", "turn on first",
    "conversion box", "number entry", "already rotary", "which axis", "rotary settings", "mode settings",
    "Master settings", "help", "About", "main menu", "readout", "unknown"};

// Whether any row of the screen model holds the text (read cell by cell: the operator's
// looks must not churn the heap that the run measures).
bool shows(std::string_view text) {
    char row[console::max_columns];
    const int columns = console::columns();
    for (int r = 1; r <= console::rows; ++r) {
        for (int c = 1; c <= columns; ++c) row[c - 1] = static_cast<char>(console::cell_at(r, c).ch);
        if (std::string_view(row, static_cast<std::size_t>(columns)).find(text) != std::string_view::npos) return true;
    }
    return false;
}

screen_id screen_up() {
    if (shows("Are you sure you want to exit?")) return s_exit_question;
    if (shows("Nothing done!")) return s_refusal;
    if (shows("rezero all encoders")) return s_zero_all;
    if (shows("Choose a Port:")) return s_lpt;
    if (shows("Choose which IRQ")) return s_irq;
    if (shows("Enter new time display value")) return s_time_display;
    if (shows("Turn Conversion")) return s_turn_on_first;
    if (shows("Conversion setup")) return s_conversion;
    if (shows("Amount of backlash") || shows("Enter Current Value")) return s_entry;
    if (shows("is already on.")) return s_already_rotary;
    if (shows("For which axis?")) return s_which_axis;
    if (shows("Axis Rotary Settings")) return s_rotary;
    if (shows("Encoder ") && shows("  Mode ")) return s_mode;
    if (shows("Unit to Count by")) return s_master;
    if (shows("Esc to return...")) return s_help;
    if (shows("Press any key to continue...")) return s_about;
    if (shows("DIGITAL READOUT")) return s_main_menu;
    return s_unknown;
}

constexpr int ext = 0x100;  // an extended key: 0, then the code
constexpr int f2 = ext | console::key_f2;

struct soak_operator {
    std::mt19937 rng;
    clock_type::time_point warm_until, end;
    jogging_machine* machine = nullptr;
    bool began = false;
    bool finishing = false;
    bool interrupts = false;
    memory_figures start_memory, end_memory;
    bool start_taken = false;
    std::array<long, screen_count> visits{};
    long keys = 0;
    long switches = 0;  // of the reading mode
    std::string unknown_screen;

    void push(int k) {
        ++keys;
        if (k & ext) {
            console::push_key(0);
            console::push_key(k & 0xFF);
        } else {
            console::push_key(k);
        }
    }
    template <std::size_t n>
    void one_of(const int (&pool)[n]) {
        push(pool[rng() % n]);
    }
    void check_time() {
        const auto now = clock_type::now();
        if (!start_taken && now >= warm_until) {
            start_memory = memory_now();
            start_taken = true;
        }
        if (!finishing && now >= end) {
            finishing = true;
            machine->moving.store(false);
            end_memory = memory_now();
        }
    }

    // Called when a screen waits for a key and none is queued.
    void key_wanted() {
        check_time();
        const screen_id s = screen_up();
        ++visits[s];
        if (finishing) {
            push(s == s_exit_question ? 'y' : key_esc);
            return;
        }
        // No function key: "any key" takes only its first half, and the scan code left
        // over is read as a character by the screen that follows (59, F1, zeroes X there).
        static const int any[] = {'q', key_esc, 13, ' ', '7', 'k'};
        static const int no[] = {'n', 'q', key_esc, 13, 'x'};
        static const int lpt[] = {'1', key_esc, 'x', '9'};
        static const int irq[] = {'7', key_esc, 'x'};
        static const int conversion[] = {'c', 'i', 'm', key_esc, 'x', '1'};
        static const int entry[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                                    '.', '-', console::key_backspace, 13, 13, key_esc, 'q'};
        static const int which_axis[] = {'z', key_esc, 'q', '1'};
        static const int rotary[] = {'p', 's', key_esc, 'q', '1'};
        static const int mode[] = {'r', 'v', 'c', key_esc, 'q'};
        static const int master[] = {'s', 'p', 'b', 't', 'l', 'c', f2, console::key_ctrl_d, key_esc, 'q'};
        static const int help[] = {ext | console::key_up, ext | console::key_down, ext | console::key_pgup,
                                   ext | console::key_pgdn, key_esc, 'x', 13};
        static const int menu[] = {'r', 'r', 'r', 'r', 'z', 'l', 'i', 't', 'h', 'a', 'A', 'q', key_esc, '9', 'o', 'O'};
        switch (s) {
        case s_exit_question:
        case s_zero_all: one_of(no); break;
        case s_lpt: one_of(lpt); break;
        case s_irq: one_of(irq); break;
        case s_time_display:
            if (rng() % 4 == 0) {
                push(key_esc);
            } else {
                for (char c : std::to_string(rng() % 31)) push(c);
                push(13);
            }
            break;
        case s_conversion:
        case s_turn_on_first: one_of(conversion); break;
        case s_entry: one_of(entry); break;
        case s_which_axis: one_of(which_axis); break;
        case s_rotary: one_of(rotary); break;
        case s_mode: one_of(mode); break;
        case s_master: one_of(master); break;
        case s_help: one_of(help); break;
        case s_main_menu: {
            const int k = menu[rng() % std::size(menu)];
            if (k == 'o' || k == 'O') ++switches;
            push(k);
            break;
        }
        case s_refusal:
        case s_already_rotary:
        case s_about: one_of(any); break;
        default:
            if (unknown_screen.empty())
                for (int r = 1; r <= console::rows; ++r) unknown_screen += console::row_text(r) + "\n";
            push(key_esc);
        }
    }

    // Called by the readout loop each time no key was waiting.
    void readout_idle(bool may_sleep) {
        if (may_sleep) std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (!began) {
            began = true;
            machine->moving.store(true);
        }
        check_time();
        if (console::key_ready()) return;
        if (finishing) {
            push(key_esc);
            return;
        }
        if (rng() % (interrupts ? 10 : 3) != 0) return;
        ++visits[s_readout];
        static const int master_mode[] = {'x', 'y', 'z', 'h', ' ', 'm', 'r', 'q', key_esc};
        static const int other_modes[] = {'x', 'y', 'z', 'h', ' ', 'm', 'r', 'q', key_esc,
                                          ext | console::key_f1, ext | console::key_f2, ext | console::key_f3};
        if (display_mode == 0) one_of(master_mode);  // zeroing in Master Mode moves the count
        else one_of(other_modes);
    }
};

soak_operator* the_operator = nullptr;
void operator_key_waiter() { the_operator->key_wanted(); }
void operator_idle(bool may_sleep) { the_operator->readout_idle(may_sleep); }

class soak : public harness::dro_test {
protected:
    void TearDown() override {
        pc.stop_interrupts();
        the_operator = nullptr;
        dro_test::TearDown();
    }

    void run(bool interrupts) {
        const double seconds = soak_seconds();
        const std::uint32_t seed = soak_seed();
        SCOPED_TRACE("DRO_SOAK_SEED=" + std::to_string(seed));
        std::printf("soak (%s): %.0f s, seed %u\n", interrupts ? "interrupt" : "polling", seconds, seed);
        write_soak_config(interrupts);
        const auto help_text = std::filesystem::path(DRO_SOURCE_DIR) / "quad.hlp";
        std::filesystem::copy_file(help_text, "quad.hlp");

        jogging_machine machine(pc, seed);
        soak_operator op;
        op.rng.seed(seed + 1);
        const auto start = clock_type::now();
        op.warm_until = start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(
                                    seconds < 100 ? seconds / 10 : 60.0));
        op.end = start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
        op.machine = &machine;
        op.interrupts = interrupts;
        the_operator = &op;
        pc.set_read_hook([&machine](std::uint64_t) { machine.on_read(); });
        console::set_key_waiter(operator_key_waiter);
        console::set_idle_hook(operator_idle);
        pc.start_interrupts();  // either mode may switch to the other

        console::push_key('r');
        EXPECT_EQ(program_main(), 0);
        pc.stop_interrupts();  // the machine's last moves are all in

        std::printf("  %llu moves, %ld keys; screens:", static_cast<unsigned long long>(machine.steps()), op.keys);
        for (int s = 0; s < screen_count; ++s) std::printf(" %s %ld%s", screen_names[s], op.visits[s],
                                                           s + 1 < screen_count ? "," : "\n");
        std::printf("  memory after warm-up: rss %ld kB, peak %ld kB, heap %lld B; at the end: rss %ld kB, "
                    "peak %ld kB, heap %lld B\n",
                    op.start_memory.rss_kb, op.start_memory.peak_rss_kb, op.start_memory.heap_bytes,
                    op.end_memory.rss_kb, op.end_memory.peak_rss_kb, op.end_memory.heap_bytes);
        std::fflush(stdout);

        EXPECT_TRUE(op.unknown_screen.empty()) << "a screen the operator does not know:\n" << op.unknown_screen;
        // A short run on a slow (sanitized, loaded) host may miss a rare screen.
        if (seconds >= 30) {
            for (int s = 0; s < s_unknown; ++s) EXPECT_GT(op.visits[s], 0) << "never saw the " << screen_names[s];
        }
        for (int a = 0; a < 2; ++a) {
            SCOPED_TRACE(axis_letters[a]);
            const real80 along = channel[a].count_dir == 0 ? 1.0L : -1.0L;
            EXPECT_EQ(encoder[a].count, along * unit[a] * static_cast<real80>(pc.position(a)));
            EXPECT_EQ(channel[a].errors, 0);
        }
        // Z turns: its whole turns and its place within the turn make its position.
        const std::int64_t z = pc.position(2);
        const std::int64_t z_turns = z >= 0 ? z / z_turn : -((-z + z_turn - 1) / z_turn);
        EXPECT_EQ(channel_Z.count_dir, 0);
        EXPECT_EQ(rotary_Z.revolutions, z_turns) << "position " << z;
        EXPECT_EQ(encoder_Z.count, static_cast<real80>(z - z_turns * z_turn)) << "position " << z;
        EXPECT_EQ(channel_Z.errors, 0);
        EXPECT_GT(machine.steps(), 1000u);
        // Z went round both ways (a run on a slow host may be too short to).
        std::printf("  Z from %lld to %lld steps, %ld reading-mode switches\n", static_cast<long long>(machine.z_low()),
                    static_cast<long long>(machine.z_high()), op.switches);
        if (seconds >= 30) {
            EXPECT_LT(machine.z_low(), -z_turn);
            EXPECT_GT(machine.z_high(), z_turn);
            EXPECT_GT(op.switches, 0);
        }

        ASSERT_TRUE(op.start_taken);
        EXPECT_LT(op.end_memory.heap_bytes - op.start_memory.heap_bytes, 1 << 20) << "the heap grew";
        if (seconds >= 300) {
            EXPECT_LT(op.end_memory.peak_rss_kb - op.start_memory.peak_rss_kb, 16 * 1024) << "the peak RSS grew";
        }
    }
};

TEST_F(soak, polling_with_random_keys_ends_on_the_machine_position) { run(false); }

// Under the thread sanitizer this also shows every field the screens change outside the
// guard while the interrupt handler reads or writes it.
TEST_F(soak, interrupts_with_random_keys_end_on_the_machine_position) { run(true); }

}  // namespace
