#include "platform/sim/sim_pc.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace sim {
namespace {

using clock = std::chrono::steady_clock;

using platform::cpu_relax;

// The card interrupts again at every strobe toggle, so with the encoders still the handler
// would run back to back for ever. After this many deliveries that found the lines as the
// one before left them, the interrupt thread rests until the machine moves, or at most
// still_wait_ns (the rotary bookkeeping still runs a few hundred times a second). While it
// rests: the machine's own thread delivers the interrupt of each change it makes (see
// deliver_change), so a change never waits for a thread to wake.
constexpr unsigned still_deliveries = 4096;
constexpr long still_wait_ns = 2'000'000;
// How long the motion waits for its change to be delivered (a main loop that holds
// interrupts off longer than this is stuck, not slow).
constexpr long max_delivery_wait_ns = 20'000'000;

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, long ns) {
    timespec ts{0, ns};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

using lpt::control_irq_enable;
using lpt::control_strobe;

// The pc whose interrupt the calling thread is delivering (the handler entry takes no
// argument).
thread_local pc* delivering = nullptr;

}  // namespace

void bios_handler() {}

void interrupt_entry() { delivering->dispatch(); }

pc::pc() {
    for (auto& v : vectors_) v.store(&bios_handler);
}

pc::~pc() {
    stop_motion();
    stop_interrupts();
}

int pc::port_slot(std::uint16_t base) const {
    switch (base) {
    case lpt::lpt1_base: return 0;
    case lpt::lpt2_base: return 1;
    case lpt::lpt3_base: return 2;
    default: return base == encoder_port.load(std::memory_order_relaxed) ? 3 : -1;
    }
}

std::uint8_t pc::in8(std::uint16_t port) {
    // The data register of the encoder port is the hot path: one load, no lock.
    if (port == encoder_port.load(std::memory_order_relaxed)) [[likely]] {
        if (!instrumented_.load(std::memory_order_acquire)) [[likely]]
            return lines.load(std::memory_order_relaxed);
        return instrumented_read();
    }
    if (port == lpt::pic_mask_port) return mask_.load();
    if (int i = port_slot(port); i >= 0) return data_[i].load();
    if (int i = port_slot(static_cast<std::uint16_t>(port - lpt::control_offset)); i >= 0) return control_[i].load();
    return floating_bus;
}

const std::atomic<std::uint8_t>* pc::direct_input(std::uint16_t port) {
    if (port != encoder_port.load(std::memory_order_relaxed) || instrumented_.load(std::memory_order_acquire))
        return nullptr;
    return &lines;
}

std::uint8_t pc::instrumented_read() {
    // One reading thread at a time (the main loop or the interrupt): no locked increment.
    const std::uint64_t n = reads_.load(std::memory_order_relaxed) + 1;
    reads_.store(n, std::memory_order_relaxed);
    if (read_hook_) read_hook_(n);
    if (const std::size_t k = script_next_.load(std::memory_order_relaxed); k < script_.size()) {
        script_next_.store(k + 1, std::memory_order_relaxed);
        lines.store(script_[k], std::memory_order_relaxed);
    } else if (lockstep_on_.load(std::memory_order_acquire)) {
        if (lockstep_reads_.fetch_add(1, std::memory_order_relaxed) % static_cast<unsigned>(reads_per_step_) ==
            static_cast<unsigned>(reads_per_step_ - 1))
            advance_lockstep();
    }
    const std::uint8_t byte = lines.load(std::memory_order_acquire);
    if (seen_.load(std::memory_order_relaxed) != byte) {
        seen_at_.store(n, std::memory_order_relaxed);
        seen_.store(byte, std::memory_order_release);
    }
    return byte;
}

void pc::out8(std::uint16_t port, std::uint8_t value) {
    const std::uint64_t n = log_count_.fetch_add(1, std::memory_order_relaxed);
    log_[n % log_size].store(static_cast<std::uint32_t>(port) << 8 | value, std::memory_order_relaxed);
    if (port == lpt::pic_mask_port) {
        mask_.store(value);
    } else if (port == lpt::pic_command_port) {
        if (value == lpt::pic_end_of_interrupt) {
            eoi_count_.fetch_add(1);
            in_service_.store(false);
        }
    } else if (int i = port_slot(port); i >= 0) {
        data_[i].store(value);
    } else if (int j = port_slot(static_cast<std::uint16_t>(port - lpt::control_offset)); j >= 0) {
        write_control(j, value);
    }
}

void pc::write_control(int slot, std::uint8_t value) {
    const std::uint8_t old = control_[slot].exchange(value);
    if (slot != port_slot(encoder_port.load(std::memory_order_relaxed))) return;
    if (value & control_irq_enable) {
        if (!(old & control_irq_enable) || ((old ^ value) & control_strobe)) request_.store(true);
    } else {
        request_.store(false);
    }
}

interrupt_handler pc::get_vector(int vector) {
    return vector >= 0 && vector < 256 ? vectors_[vector].load() : nullptr;
}

void pc::set_vector(int vector, interrupt_handler handler) {
    if (vector >= 0 && vector < 256) vectors_[vector].store(handler);
}

void pc::set_irq_line(int line) {
    if (lpt::irq_by_line(line)) irq_line_.store(line);
}

std::vector<pc::write> pc::writes() const {
    const std::uint64_t end = log_count_.load();
    std::uint64_t begin = log_start_.load();
    if (end - begin > log_size) begin = end - log_size;
    std::vector<write> out;
    out.reserve(static_cast<std::size_t>(end - begin));
    for (std::uint64_t i = begin; i < end; ++i) {
        const std::uint32_t w = log_[i % log_size].load(std::memory_order_relaxed);
        out.push_back(write{static_cast<std::uint16_t>(w >> 8), static_cast<std::uint8_t>(w & 0xFF)});
    }
    return out;
}

void pc::clear_writes() { log_start_.store(log_count_.load()); }

std::uint8_t pc::control_register(std::uint16_t base) const {
    const int i = port_slot(base);
    return i >= 0 ? control_[i].load() : 0;
}

// --- instrumented reads ---

void pc::script_bytes(std::vector<std::uint8_t> bytes) {
    script_ = std::move(bytes);
    script_next_.store(0);
    instrumented_.store(true, std::memory_order_release);
}

std::size_t pc::script_left() const { return script_.size() - script_next_.load(); }

void pc::set_read_hook(std::function<void(std::uint64_t)> hook) {
    read_hook_ = std::move(hook);
    instrumented_.store(true, std::memory_order_release);
}

void pc::count_reads() { instrumented_.store(true, std::memory_order_release); }

// --- the machine ---

void pc::set_lines_from_positions() {
    const std::int64_t p[3] = {position_[0].load(), position_[1].load(), position_[2].load()};
    lines.store(lines_for(p, lines.load() & 0xC0), std::memory_order_release);
    lines_changed();
}

void pc::lines_changed(bool by_motion) {
    line_events_.fetch_add(1, std::memory_order_seq_cst);
    if (by_motion && deliver_change()) return;
    if (irq_sleeping_.load(std::memory_order_seq_cst)) futex_wake(line_events_);
}

// A card's handler runs within microseconds of an edge, long before the next one. Here the
// host may take the processor from the interrupt thread (asleep, or in the middle of a
// delivery) or from the main loop while it holds interrupts off, so the change is delivered
// on the motion's thread, and the motion waits for a delivery under way or held off rather
// than moving on past an unseen change. False when the wait was given up.
bool pc::deliver_change() {
    const auto give_up = clock::now() + std::chrono::nanoseconds(max_delivery_wait_ns);
    for (unsigned spins = 1;; ++spins) {
        const delivery d = deliver_here();
        if (d == delivery::ran || d == delivery::none) return true;
        if (motion_stop_.load(std::memory_order_relaxed)) return false;
        if (spins % 256 == 0 && clock::now() > give_up) return false;
        cpu_relax();
    }
}

void pc::set_position(int axis, std::int64_t steps) {
    position_[axis].store(steps);
    set_lines_from_positions();
}

void pc::run_in_lockstep(std::vector<step> steps, int reads_per_step, std::function<void(std::size_t)> after_step) {
    lockstep_ = std::move(steps);
    reads_per_step_ = reads_per_step > 0 ? reads_per_step : 1;
    after_step_ = std::move(after_step);
    lockstep_reads_.store(0);
    lockstep_next_.store(0);
    lockstep_held_.store(false);
    lockstep_on_.store(true, std::memory_order_release);
    instrumented_.store(true, std::memory_order_release);
}

bool pc::lockstep_finished() const {
    return lockstep_on_.load(std::memory_order_acquire) && lockstep_next_.load() == lockstep_.size();
}

void pc::advance_lockstep() {
    const std::size_t k = lockstep_next_.load(std::memory_order_relaxed);
    if (k >= lockstep_.size() || lockstep_held_.load()) return;
    for (int a = 0; a < 3; ++a) position_[a].fetch_add(lockstep_[k].delta[a]);
    set_lines_from_positions();
    lockstep_next_.store(k + 1, std::memory_order_release);
    if (after_step_) after_step_(k + 1);
}

// --- the motion ---
//
// One thread makes every change of the lines: the plan's steps, jogs and glitches, each at
// its instant on one schedule (nanoseconds from `origin`), so two sources never write the
// lines over each other.
struct pc::motion_run {
    static constexpr double never = std::numeric_limits<double>::infinity();
    static constexpr double poll_ns = 5e6;        // how often the jog source is asked
    static constexpr double glitch_hold_ns = 2e5;  // long enough for any reader to see it
    static constexpr double jog_glitch_gap_ns = 2e6;
    static constexpr std::int64_t jog_limit = 1000000000000;  // steps a jog may still owe

    struct stream {
        std::int64_t left = 0;
        double interval = never;
        double next = never;
        int dir = 1;
    };

    pc& m;
    const motion_plan& plan;
    clock::time_point origin = clock::now();

    // The plan.
    std::size_t seg = 0;
    bool plan_active = false;
    bool plan_moved = false;  // a step or a wait in this round (an empty round is not repeated)
    double seg_end = 0;
    stream planned[3];
    std::uint64_t taken[3] = {0, 0, 0};

    // Jogs.
    double poll_next = 0;
    double jog_interval = 1e9 / 2000;
    std::int64_t jog_owed[3] = {0, 0, 0};
    double jog_next[3] = {never, never, never};
    std::int64_t jog_made[3] = {0, 0, 0};
    std::uint32_t jog_glitches[3] = {0, 0, 0};
    double jog_glitch_next[3] = {never, never, never};

    // Glitches at a rate.
    double glitch_interval = never;
    double glitch_next[3] = {never, never, never};

    motion_run(pc& machine, const motion_plan& p) : m(machine), plan(p) {
        if (plan.glitches_per_second > 0) {
            glitch_interval = 1e9 / plan.glitches_per_second;
            for (int a = 0; a < 3; ++a) glitch_next[a] = glitch_interval * (1.0 + a / 3.0);
        }
        if (!plan.jog) poll_next = never;
    }

    double now() const { return std::chrono::duration<double, std::nano>(clock::now() - origin).count(); }
    clock::time_point at(double t) const {
        return origin + std::chrono::nanoseconds(static_cast<std::int64_t>(t));
    }

    void start_segment(double start) {
        const segment& s = plan.segments[seg];
        for (int a = 0; a < 3; ++a) {
            const double r = std::fabs(s.rate[a]);
            stream& st = planned[a];
            st.left = r > 0 ? std::llround(s.seconds * r) : 0;
            st.interval = r > 0 ? 1e9 / r : never;
            st.dir = s.rate[a] > 0 ? 1 : -1;
            st.next = start + st.interval * (1.0 + (plan.staggered ? a / 3.0 : 0.0));
            if (st.left > 0 || s.seconds > 0) plan_moved = true;
        }
        seg_end = start + s.seconds * 1e9;
        plan_active = true;
    }

    bool segment_steps_left() const {
        return planned[0].left > 0 || planned[1].left > 0 || planned[2].left > 0;
    }

    // The segment is over: the next one, a new round, or the plan's end.
    bool end_segment() {
        const double start = std::max(seg_end, now());
        plan_active = false;
        if (++seg == plan.segments.size()) {
            if (!plan.repeat || !plan_moved) {
                if (plan.paced && !m.wait_seen()) return false;
                m.motion_done_.store(true);
                return true;
            }
            seg = 0;
            plan_moved = false;
        }
        start_segment(start);
        return true;
    }

    void poll() {
        jog_source::order o = plan.jog->take_order();
        const double t = now();
        if (o.rate > 0) jog_interval = 1e9 / o.rate;
        for (int a = 0; a < 3; ++a) {
            if (o.steps[a] != 0) {
                const bool idle = jog_owed[a] == 0;
                std::int64_t owed = jog_owed[a] + std::clamp<std::int64_t>(o.steps[a], -jog_limit, jog_limit);
                jog_owed[a] = std::clamp<std::int64_t>(owed, -jog_limit, jog_limit);
                if (idle) jog_next[a] = t;
            }
            if (jog_owed[a] != 0) jog_next[a] = std::min(jog_next[a], t + jog_interval);
            else jog_next[a] = never;
            if (o.glitches[a] > 0) {
                if (jog_glitches[a] == 0) jog_glitch_next[a] = t;
                jog_glitches[a] += std::min<std::uint32_t>(o.glitches[a], 1000);
            }
        }
        plan.jog->report_made(jog_made);
        poll_next = t + poll_ns;
    }

    // Both phases of an axis flip for a moment and come back.
    bool glitch(int a) {
        const std::int64_t pos[3] = {m.position_[0].load(), m.position_[1].load(), m.position_[2].load()};
        const std::uint8_t byte = lines_for(pos, m.lines.load() & 0xC0);
        if (!m.show(static_cast<std::uint8_t>(byte ^ (3u << (2 * a))), plan.paced, glitch_hold_ns)) return false;
        return m.show(byte, plan.paced, 0);
    }

    // The steps due at t: at most one per axis, the plan's first, then a jog's.
    bool steps(double t) {
        std::int64_t pos[3] = {m.position_[0].load(), m.position_[1].load(), m.position_[2].load()};
        const std::uint8_t high = m.lines.load() & 0xC0;
        bool moved = false;
        for (int a = 0; a < 3; ++a) {
            stream& st = planned[a];
            bool stepped = false;
            if (st.left > 0 && st.next <= t) {
                if (plan.glitch_every > 0 && ++taken[a] % static_cast<unsigned>(plan.glitch_every) == 0) {
                    const std::uint8_t g = static_cast<std::uint8_t>(lines_for(pos, high) ^ (3u << (2 * a)));
                    if (!m.show(g, plan.paced, st.interval / 4)) return false;
                }
                pos[a] += st.dir;
                --st.left;
                st.next += st.interval;
                stepped = true;
            }
            if (jog_owed[a] != 0 && jog_next[a] <= t) {
                if (stepped) {
                    jog_next[a] = t + 1000;  // a step apart from the plan's
                } else {
                    const int dir = jog_owed[a] > 0 ? 1 : -1;
                    pos[a] += dir;
                    jog_owed[a] -= dir;
                    jog_made[a] += dir;
                    jog_next[a] = jog_owed[a] != 0 ? t + jog_interval : never;
                    stepped = true;
                }
            }
            moved |= stepped;
        }
        if (!moved) return true;
        for (int a = 0; a < 3; ++a) m.position_[a].store(pos[a]);
        if (!m.show(lines_for(pos, high), plan.paced, 0)) return false;
        if (!plan.paced) {
            // Running free, a thread the host held up does not fire a volley of steps.
            const double n = now();
            for (int a = 0; a < 3; ++a) {
                if (planned[a].left > 0 && planned[a].next < n) planned[a].next = n + planned[a].interval / 2;
                if (jog_owed[a] != 0 && jog_next[a] < n) jog_next[a] = n + jog_interval / 2;
            }
        }
        return true;
    }

    bool run() {
        m.schedule_origin_ = plan.settle_reads > 0 ? &origin : nullptr;
        m.settle_reads_ = plan.settle_reads;
        if (plan.segments.empty()) {
            m.motion_done_.store(true);
        } else {
            start_segment(0);
        }
        for (;;) {
            double t = never;
            bool precise = false;
            auto consider = [&](double when, bool exact) {
                if (when < t) {
                    t = when;
                    precise = exact;
                }
            };
            for (int a = 0; a < 3; ++a) {
                if (planned[a].left > 0) consider(planned[a].next, true);
                if (jog_owed[a] != 0) consider(jog_next[a], true);
                if (jog_glitches[a] > 0) consider(jog_glitch_next[a], true);
                consider(glitch_next[a], true);
            }
            if (plan_active && !segment_steps_left()) consider(seg_end, false);
            consider(poll_next, false);
            if (t == never) return true;
            if (!m.wait_until(at(t), precise)) return false;
            if (poll_next <= t) poll();
            if (plan_active && !segment_steps_left() && seg_end <= t && !end_segment()) return false;
            for (int a = 0; a < 3; ++a) {
                if (glitch_next[a] <= t) {
                    if (!glitch(a)) return false;
                    glitch_next[a] = plan.paced ? glitch_next[a] + glitch_interval
                                                : std::max(glitch_next[a] + glitch_interval, now());
                }
                if (jog_glitches[a] > 0 && jog_glitch_next[a] <= t) {
                    if (!glitch(a)) return false;
                    --jog_glitches[a];
                    jog_glitch_next[a] = t + jog_glitch_gap_ns;
                }
            }
            if (!steps(t)) return false;
        }
    }
};

void pc::start_motion(motion_plan plan) {
    stop_motion();
    motion_stop_.store(false);
    motion_done_.store(false);
    if (plan.paced) instrumented_.store(true, std::memory_order_release);
    motion_thread_ = std::thread(&pc::motion_main, this, std::move(plan));
}

void pc::stop_motion() {
    motion_stop_.store(true);
    if (motion_thread_.joinable()) motion_thread_.join();
}

void pc::motion_main(motion_plan plan) {
    unseen_ = false;
    motion_run run(*this, plan);
    run.run();
    schedule_origin_ = nullptr;
    settle_reads_ = 0;
}

bool pc::wait_until(clock::time_point t, bool precise) {
    for (;;) {
        if (motion_stop_.load(std::memory_order_relaxed)) return false;
        const auto now = clock::now();
        if (now >= t) return true;
        const auto left = t - now;
        if (!precise) std::this_thread::sleep_for(std::min<clock::duration>(left, std::chrono::milliseconds(5)));
        else if (left > std::chrono::microseconds(300))
            std::this_thread::sleep_for(left - std::chrono::microseconds(200));
        else cpu_relax();
    }
}

// Paced, a change waits only until the one before it was seen: the machine works out the
// next change while the reader takes the present one.
bool pc::show(std::uint8_t byte, bool paced, double hold_ns) {
    if (paced && !wait_seen()) return false;
    lines.store(byte, std::memory_order_release);
    lines_changed(true);
    changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (paced) {
        unseen_ = true;
        return true;
    }
    if (hold_ns > 0) return wait_until(clock::now() + std::chrono::nanoseconds(static_cast<std::int64_t>(hold_ns)));
    return true;
}

bool pc::card_interrupts_on() const {
    const int slot = port_slot(encoder_port.load(std::memory_order_relaxed));
    return slot >= 0 && (control_[slot].load(std::memory_order_relaxed) & control_irq_enable);
}

// Settling applies to a polling reader only: the interrupt handler reads at every
// interrupt, and its display passes do not wait for the port to be quiet.
bool pc::wait_seen() {
    if (!unseen_) return true;
    const std::uint8_t byte = lines.load(std::memory_order_relaxed);
    if (settle_reads_ <= 0) {
        while (seen_.load(std::memory_order_acquire) != byte) {
            if (motion_stop_.load(std::memory_order_relaxed)) return false;
            cpu_relax();
        }
        unseen_ = false;
        return true;
    }
    const auto began = clock::now();
    for (unsigned spins = 0;; ++spins) {
        if (seen_.load(std::memory_order_acquire) == byte &&
            (card_interrupts_on() ||
             reads_.load(std::memory_order_relaxed) - seen_at_.load(std::memory_order_relaxed) >=
                 static_cast<std::uint64_t>(settle_reads_)))
            break;
        if (motion_stop_.load(std::memory_order_relaxed)) return false;
        // Nothing reads the port for a while (a menu): rest instead of spinning.
        if (spins < 20000) cpu_relax();
        else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    unseen_ = false;
    if (schedule_origin_) *schedule_origin_ += clock::now() - began;
    return true;
}

// --- interrupt delivery ---

bool pc::ready_to_deliver() const {
    const int line = irq_line_.load(std::memory_order_relaxed);
    const int slot = port_slot(encoder_port.load(std::memory_order_relaxed));
    return request_.load() && !in_service_.load() && !(mask_.load() & (1u << line)) && slot >= 0 &&
           (control_[slot].load() & control_irq_enable);
}

// Runs with the main thread's interrupts_off excluded, so the state it checks cannot
// change under it from that side (masking, switching the card off).
void pc::dispatch() {
    if (!ready_to_deliver()) return;
    request_.store(false);
    in_service_.store(true);
    delivered_.fetch_add(1, std::memory_order_relaxed);
    if (const interrupt_handler h = vectors_[lpt::pic_first_vector + irq_line_.load()].load()) h();
}

void pc::start_interrupts() {
    if (irq_thread_.joinable()) return;
    irq_stop_.store(false);
    irq_thread_ = std::thread(&pc::interrupt_main, this);
}

void pc::stop_interrupts() {
    irq_stop_.store(true);
    lines_changed(false);
    if (irq_thread_.joinable()) irq_thread_.join();
}

void pc::interrupt_main() {
    delivering = this;
    unsigned idle = 0;
    unsigned unchanged = 0;  // deliveries in a row that found the lines as they were left
    std::uint8_t left_at = lines.load();
    while (!irq_stop_.load(std::memory_order_relaxed)) {
        if (ready_to_deliver()) {
            // Read before the delivery: a change from here on ends the wait at once.
            const std::uint32_t events = line_events_.load(std::memory_order_seq_cst);
            if (unchanged >= still_deliveries) {
                irq_sleeping_.store(true, std::memory_order_seq_cst);
                if (line_events_.load(std::memory_order_seq_cst) == events && !irq_stop_.load())
                    futex_wait(line_events_, events, still_wait_ns);
                irq_sleeping_.store(false, std::memory_order_relaxed);
            }
            // Not now while the main thread holds interrupts off: try again.
            if (deliver_here() != delivery::ran) {
                cpu_relax();
            } else {
                const std::uint8_t now = lines.load(std::memory_order_relaxed);
                unchanged = now == left_at ? unchanged + 1 : 0;
                left_at = now;
            }
            idle = 0;
            continue;
        }
        if (++idle < 4096) cpu_relax();
        else std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

pc::delivery pc::deliver_here() {
    // One delivering thread at a time: the handler is not reentrant.
    if (delivery_busy_.exchange(true, std::memory_order_acquire)) return delivery::busy;
    delivering = this;
    const delivery result = !ready_to_deliver() ? delivery::none
                            : platform::deliver_interrupt(&interrupt_entry) ? delivery::ran
                                                                           : delivery::held_off;
    delivery_busy_.store(false, std::memory_order_release);
    return result;
}

bool pc::deliver_pending() {
    const std::uint64_t before = delivered_.load();
    return deliver_here() == delivery::ran && delivered_.load() != before;
}

}  // namespace sim
