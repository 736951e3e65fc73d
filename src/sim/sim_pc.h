// The simulated PC as dro-sim runs it: the board, and the machine its encoders are
// mounted on, its lines worked out from the clock at each read.
#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/sim/board.h"
#include "sim/machine_model.h"
#include "sim/motion.h"

namespace sim {

class pc : public board {
public:
    ~pc() override { motion_.stop(); }

    // Moves the machine by wall-clock time, from where the encoders stand.
    void start_motion(motion_plan plan) {
        paced_.store(plan.paced, std::memory_order_relaxed);
        motion_.start(std::move(plan));
    }
    void stop_motion() { motion_.stop(); }
    bool motion_finished() const { return motion_.finished(); }
    std::uint64_t line_changes() const { return motion_.line_changes(); }  // by the moving machine
    // A held plan (the demo) begins when the readout first opens, so the first readout is not
    // greeted by the errors of the moves made while nothing counted.
    void readout_opened() override { motion_.release(); }

    // A paced machine waits for its reader, so time away loses nothing: its clock stands.
    std::int64_t now_ns() override { return paced_.load(std::memory_order_relaxed) ? 0 : board::now_ns(); }

private:
    std::atomic<bool> paced_{false};
    motion motion_{*this};
};

}  // namespace sim
