// Helpers for runs of the readers against the simulated machine.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/sim_pc.h"
#include "state/state.h"

namespace harness {

// Decoder history and both readers' last states as after a clean walk that ended at the
// machine's present positions, so the next change of any axis counts.
void settle_at_machine(const sim::pc& pc);

// A reproducible jog: runs of moves in one direction per axis, reversals and pauses.
std::vector<sim::step> jog_steps(std::size_t count, std::uint32_t seed);

// The sum of an axis's deltas.
std::int64_t travel(const std::vector<sim::step>& steps, int axis);

// Waits until `done` holds; false if it still does not after a long safety limit (a hang).
bool wait_for(const std::function<bool()>& done);

}  // namespace harness
