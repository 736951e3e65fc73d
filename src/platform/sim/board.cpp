#include "platform/sim/board.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "platform/sim/encoder_lines.h"

namespace sim {
namespace {

using clock = std::chrono::steady_clock;
using lpt::control_irq_enable;
using lpt::control_strobe;
using platform::cpu_relax;

// With the encoders standing the handler finds nothing new (all it does follows a change
// of the lines), so the interrupt thread rests instead of delivering back to back: until
// the lines change, or at most a while. A line source says when its next change comes;
// lines stored by a test say nothing, so there it rests after this many deliveries that
// found the lines as the one before left them. While reads are counted, something may move
// the encoders by the reads themselves (a test's probe): the chain then runs on for longer,
// as the link's would.
constexpr unsigned still_deliveries = 2;
constexpr unsigned still_deliveries_counted = 4096;
constexpr long still_wait_ns = 2'000'000;
// A source that knows its next change (a jog order also ends the rest) lets it rest longer.
constexpr long source_still_wait_ns = 20'000'000;
// A source's rest ends this long before its next change, so the chain runs back to back
// again by then, as it always does on the port: a wake-up on a busy host can come
// milliseconds late, and a late one would lose steps the port's chain had not. A change
// closer than least_rest_ns: no rest.
constexpr std::int64_t rest_margin_ns = 2'000'000;
constexpr std::int64_t least_rest_ns = 3'000'000;
// The longest the interrupt thread waits, with nothing deliverable, before it looks again.
constexpr long idle_wait_ns = 20'000'000;
// The longest latency a board takes (a stop waits for it).
constexpr std::int64_t max_latency_ns = 100'000'000;

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch()).count();
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, long ns) {
    timespec ts{ns / 1'000'000'000, ns % 1'000'000'000};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// The board whose interrupt the calling thread is delivering (the handler entry takes no
// argument).
thread_local board* delivering = nullptr;

}  // namespace

void bios_handler() {}

void interrupt_entry() { delivering->dispatch(); }

board::board() {
    for (auto& v : vectors_) v.store(&bios_handler);
}

board::~board() { stop_interrupts(); }

int board::port_slot(std::uint16_t base) const {
    switch (base) {
    case lpt::lpt1_base: return 0;
    case lpt::lpt2_base: return 1;
    case lpt::lpt3_base: return 2;
    default: return base == encoder_port.load(std::memory_order_relaxed) ? 3 : -1;
    }
}

std::uint8_t board::in8(std::uint16_t port) {
    // The data register of the encoder port is the hot path: one load, no lock.
    if (port == encoder_port.load(std::memory_order_relaxed)) [[likely]] {
        if (!watched_.load(std::memory_order_acquire)) [[likely]] {
            line_source* source = source_.load(std::memory_order_acquire);
            const std::uint8_t byte = source ? source->read_lines(clock::now()) : lines.load(std::memory_order_relaxed);
            read_byte_.store(byte, std::memory_order_relaxed);
            return byte;
        }
        return watched_read();
    }
    if (port == lpt::pic_mask_port) return mask_.load();
    if (int i = port_slot(port); i >= 0) return data_[i].load();
    if (int i = port_slot(static_cast<std::uint16_t>(port - lpt::control_offset)); i >= 0) return control_[i].load();
    return floating_bus;
}

const std::atomic<std::uint8_t>* board::direct_input(std::uint16_t port) {
    if (port != encoder_port.load(std::memory_order_relaxed) || watched_.load(std::memory_order_acquire) ||
        source_.load(std::memory_order_acquire))
        return nullptr;
    return &lines;
}

std::uint8_t board::watched_read() {
    // One reading thread at a time (the main loop or the interrupt): no locked increment.
    const std::uint64_t n = reads_.load(std::memory_order_relaxed) + 1;
    reads_.store(n, std::memory_order_relaxed);
    if (probe* p = probe_.load(std::memory_order_acquire)) p->before_read(n);
    line_source* source = source_.load(std::memory_order_acquire);
    const std::uint8_t byte = source ? source->read_lines(clock::now()) : lines.load(std::memory_order_acquire);
    read_byte_.store(byte, std::memory_order_relaxed);
    if (seen_.load(std::memory_order_relaxed) != byte) {
        seen_at_.store(n, std::memory_order_relaxed);
        seen_.store(byte, std::memory_order_release);
    }
    return byte;
}

void board::out8(std::uint16_t port, std::uint8_t value) {
    if (probe* p = probe_.load(std::memory_order_acquire)) p->wrote(port, value);
    if (port == lpt::pic_mask_port) {
        mask_.store(value);
    } else if (port == lpt::pic_command_port) {
        if (value == lpt::pic_end_of_interrupt) {
            eoi_count_.fetch_add(1);
            in_service_.store(false);
        }
    } else if (int i = port_slot(port); i >= 0) {
        data_[i].store(value);
        return;
    } else if (int j = port_slot(static_cast<std::uint16_t>(port - lpt::control_offset)); j >= 0) {
        write_control(j, value);
    } else {
        return;
    }
    registers_changed();
}

// The write above was sequentially consistent, and so is the waiting thread's flag: either
// it sees the write when it looks again, or this sees it waiting. On the handler's path a
// plain load.
void board::registers_changed() {
    if (irq_idle_.load(std::memory_order_seq_cst)) [[unlikely]]
        wake_idle_thread();
}

void board::wake_idle_thread() {
    register_events_.fetch_add(1, std::memory_order_seq_cst);
    futex_wake(register_events_);
}

void board::write_control(int slot, std::uint8_t value) {
    const std::uint8_t old = control_[slot].exchange(value);
    if (slot != port_slot(encoder_port.load(std::memory_order_relaxed))) return;
    if (value & control_irq_enable) {
        if (!(old & control_irq_enable) || ((old ^ value) & control_strobe)) {
            // The ACK edge reaches the program only after the latency.
            request_at_.store(steady_ns() + latency_ns_.load(std::memory_order_relaxed), std::memory_order_relaxed);
            request_.store(true);
        }
    } else {
        request_.store(false);
    }
}

interrupt_handler board::get_vector(int vector) {
    return vector >= 0 && vector < 256 ? vectors_[vector].load() : nullptr;
}

void board::set_vector(int vector, interrupt_handler handler) {
    if (vector >= 0 && vector < 256) vectors_[vector].store(handler);
}

void board::set_irq_line(int line) {
    if (lpt::irq_by_line(line)) irq_line_.store(line);
    registers_changed();
}

bool board::card_interrupts_on() const {
    const int slot = port_slot(encoder_port.load(std::memory_order_relaxed));
    return slot >= 0 && (control_[slot].load(std::memory_order_relaxed) & control_irq_enable);
}

std::uint8_t board::control_register(std::uint16_t base) const {
    const int i = port_slot(base);
    return i >= 0 ? control_[i].load() : 0;
}

void board::set_irq_latency(std::chrono::nanoseconds latency) {
    latency_ns_.store(std::clamp<std::int64_t>(latency.count(), 0, max_latency_ns));
}

bool board::nothing_hidden(int axis, std::int64_t from_ns, std::int64_t to_ns) {
    const line_source* source = source_.load(std::memory_order_acquire);
    if (!source || to_ns < from_ns) return false;
    // now_ns is the host's monotonic clock, which the steady clock reads too.
    const clock::time_point from{std::chrono::nanoseconds(from_ns)};
    return source->at_most_one_change(axis, from, clock::time_point{std::chrono::nanoseconds(to_ns)});
}

// --- the encoders ---

void board::attach_lines(line_source* source) {
    source_.store(source, std::memory_order_release);
    lines_changed();
}

std::int64_t board::position(int axis) const {
    if (const line_source* source = source_.load(std::memory_order_acquire)) return source->position_now(axis);
    return position_[axis].load();
}

void board::set_lines_from_positions() {
    const std::int64_t p[3] = {position_[0].load(), position_[1].load(), position_[2].load()};
    lines.store(lines_for(p, lines.load() & 0xC0), std::memory_order_release);
    lines_changed();
}

void board::set_position(int axis, std::int64_t steps) {
    position_[axis].store(steps);
    set_lines_from_positions();
}

void board::set_positions(const std::int64_t steps[3]) {
    store_positions(steps);
    set_lines_from_positions();
}

void board::store_positions(const std::int64_t steps[3]) {
    for (int a = 0; a < 3; ++a) position_[a].store(steps[a]);
}

void board::lines_changed() {
    line_events_.fetch_add(1, std::memory_order_seq_cst);
    if (irq_sleeping_.load(std::memory_order_seq_cst)) futex_wake(line_events_);
}

// --- interrupt delivery ---

bool board::ready_to_deliver() const {
    const int line = irq_line_.load(std::memory_order_relaxed);
    const int slot = port_slot(encoder_port.load(std::memory_order_relaxed));
    return request_.load() && !in_service_.load() && !(mask_.load() & (1u << line)) && slot >= 0 &&
           (control_[slot].load() & control_irq_enable);
}

// Runs with the main thread's interrupts_off excluded, so the state it checks cannot
// change under it from that side (masking, switching the card off).
void board::dispatch() {
    if (!ready_to_deliver()) return;
    request_.store(false);
    in_service_.store(true);
    delivered_.fetch_add(1, std::memory_order_relaxed);
    if (const interrupt_handler h = vectors_[lpt::pic_first_vector + irq_line_.load()].load()) h();
}

board::delivery board::deliver_here() {
    // One delivering thread at a time: the handler is not reentrant.
    if (delivery_busy_.exchange(true, std::memory_order_acquire)) return delivery::busy;
    delivering = this;
    const delivery result = !ready_to_deliver() ? delivery::none
                            : platform::deliver_interrupt(&interrupt_entry) ? delivery::ran
                                                                           : delivery::held_off;
    if (result == delivery::ran) {
        // The handler found other lines than at the delivery before: it has counted
        // something the main loop may show.
        const std::uint8_t byte = read_byte_.load(std::memory_order_relaxed);
        if (byte != delivered_byte_) {
            delivered_byte_ = byte;
            platform::wake_main(platform::wake_change);
        }
    }
    delivery_busy_.store(false, std::memory_order_release);
    return result;
}

bool board::deliver_pending() {
    const std::uint64_t before = delivered_.load();
    return deliver_here() == delivery::ran && delivered_.load() != before;
}

void board::start_interrupts() {
    if (irq_thread_.joinable()) return;
    irq_stop_.store(false);
    irq_thread_ = std::thread(&board::interrupt_main, this);
    ::pthread_setname_np(irq_thread_.native_handle(), "interrupts");  // as top shows it
}

void board::stop_interrupts() {
    irq_stop_.store(true);
    lines_changed();
    wake_idle_thread();
    if (irq_thread_.joinable()) irq_thread_.join();
}

// Nothing deliverable (the card off, the line masked, no request): a short spin, then a wait
// for a register write that may change that, rather than waking to look every few
// microseconds. The timeout covers a change made without a write (the port moved).
void board::wait_deliverable(unsigned& idle) {
    if (++idle < 256) {
        cpu_relax();
        return;
    }
    const std::uint32_t events = register_events_.load(std::memory_order_seq_cst);
    irq_idle_.store(true, std::memory_order_seq_cst);
    if (!ready_to_deliver() && !irq_stop_.load(std::memory_order_seq_cst))
        futex_wait(register_events_, events, idle_wait_ns);
    irq_idle_.store(false, std::memory_order_relaxed);
}

// How long the chain may rest before its next delivery, with the encoders standing: a line
// source says when its next change comes (quiet from the last delivery on: a change since
// then is delivered first); lines stored by a test, after enough deliveries that found them
// as they were.
long board::rest_before_delivery(clock::time_point last_delivery, unsigned unchanged) const {
    if (const line_source* source = source_.load(std::memory_order_acquire)) {
        const auto quiet = source->quiet_until(last_delivery);
        const std::int64_t ahead =
            quiet == clock::time_point::max()
                ? source_still_wait_ns
                : std::chrono::duration_cast<std::chrono::nanoseconds>(quiet - clock::now()).count();
        if (ahead < least_rest_ns) return 0;
        return static_cast<long>(std::min<std::int64_t>(ahead - rest_margin_ns, source_still_wait_ns));
    }
    const unsigned enough = watched_.load(std::memory_order_relaxed) ? still_deliveries_counted : still_deliveries;
    return unchanged >= enough ? still_wait_ns : 0;
}

// The rest itself: until the lines change (`events` was read before the rest was decided, so
// a change from then on ends it at once), the board stops, or `ns` have passed.
void board::rest(std::uint32_t events, long ns) {
    irq_sleeping_.store(true, std::memory_order_seq_cst);
    if (line_events_.load(std::memory_order_seq_cst) == events && !irq_stop_.load()) futex_wait(line_events_, events, ns);
    irq_sleeping_.store(false, std::memory_order_relaxed);
}

void board::interrupt_main() {
    // A sleep of a few microseconds is that long, not the default slack's 50 more.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    unsigned idle = 0;
    unsigned held = 0;       // deliveries in a row the main loop held off
    unsigned unchanged = 0;  // deliveries in a row that found the lines as they were left
    std::uint8_t left_at = read_byte_.load();
    clock::time_point last_delivery{};
    while (!irq_stop_.load(std::memory_order_relaxed)) {
        if (!ready_to_deliver()) {
            wait_deliverable(idle);
            continue;
        }
        idle = 0;
        // The latency from the strobe toggle: a sleep, so a thread wake-up on top.
        const std::int64_t due = request_at_.load(std::memory_order_relaxed);
        if (due > steady_ns()) {
            timespec ts{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            continue;
        }
        const std::uint32_t events = line_events_.load(std::memory_order_seq_cst);
        if (const long ns = rest_before_delivery(last_delivery, unchanged); ns > 0) {
            rest(events, ns);
            unchanged = 0;
        }
        const auto attempt = clock::now();  // the handler reads after this
        const delivery d = deliver_here();
        if (d == delivery::ran) {
            last_delivery = attempt;
            held = 0;
            const std::uint8_t now = read_byte_.load(std::memory_order_relaxed);
            unchanged = now == left_at ? unchanged + 1 : 0;
            left_at = now;
        } else if (d == delivery::held_off || d == delivery::busy) {
            // Interrupts held off: delivered as soon as they are enabled again; a hold of
            // more than a moment gives the processor away meanwhile.
            if (++held < 2048) cpu_relax();
            else std::this_thread::yield();
        }
    }
}

}  // namespace sim
