/*
 * Sets up and follows runs of the readers against the simulated machine: it aligns the decoder
 * history with the machine, builds seeded step lists, sums the travel they should give and polls
 * for a condition.
 */
#include "support/sim_lockstep.h"

#include <chrono>
#include <random>
#include <thread>

#include "acquire/readers.h"
#include "sim/machine_model.h"

namespace harness {

void settle_at_machine(const sim::pc& pc) {
    std::int64_t p[3];
    for (int a = 0; a < axis_count; ++a) p[a] = pc.position(a);
    for (int a = 0; a < axis_count; ++a) {
        // The history is made up as if the axis had just climbed to its position: at 10, the
        // states of 8, 9 and 10.
        channel[a].laststate3 = static_cast<int16>(sim::phase_state(p[a] - 2));
        channel[a].laststate2 = static_cast<int16>(sim::phase_state(p[a] - 1));
        channel[a].laststate = static_cast<int16>(sim::phase_state(p[a]));
        reader::poll.last_state[a] = reader::irq_reader.last_state[a] = channel[a].laststate;
    }
    reader::poll.last_byte = reader::irq_reader.last_byte = static_cast<int16>(sim::lines_for(p));
}

std::vector<sim::step> jog_steps(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<sim::step> steps(count);
    int dir[3] = {1, -1, 0};
    for (auto& s : steps) {
        for (int a = 0; a < 3; ++a) {
            // The remainders 0, 1 and 2 become -1, 0 and 1, so a draw may also keep the old
            // direction.
            if (rng() % 64 == 0) dir[a] = static_cast<int>(rng() % 3) - 1;  // reverse, stop or go
            // About a quarter of the steps stand still without changing the direction kept in dir.
            s.delta[a] = static_cast<std::int8_t>(rng() % 4 == 0 ? 0 : dir[a]);
        }
    }
    return steps;
}

std::int64_t travel(const std::vector<sim::step>& steps, int axis) {
    std::int64_t sum = 0;
    for (const auto& s : steps) sum += s.delta[axis];
    return sum;
}

bool wait_for(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace harness
