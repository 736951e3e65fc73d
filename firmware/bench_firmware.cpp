// The AVR image's highest aggregate edge rate in simavr (cycle-exact, so the figure is the
// same on every run): three axes staggered evenly (edge n on axis n mod 3), X and Z up, Y
// down, for 50 ms at each rate; a rate passes when the last frame has every count exact,
// no invalid transition and no flag. Rising by 10 000 edges a second, then halving the step
// down to 1 000. make bench passes --benchmark_min_time, which this ignores.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/avr_rig.h"

namespace {

struct trial {
    bool clean = false;
    double frames_per_second = 0;
};

trial run_at(double aggregate_rate) {
    trial result;
    avr_rig rig;
    std::string error;
    if (!rig_start(rig, DRO_AVR_ELF, error)) {
        std::fprintf(stderr, "bench_firmware: %s\n", error.c_str());
        return result;
    }
    const uint64_t start = rig_hz / 100, length = rig_hz / 20;
    const int dir[proto::axes] = {+1, -1, +1};
    std::vector<rig_event> events;
    const uint64_t edges = static_cast<uint64_t>(aggregate_rate * length / rig_hz);
    for (uint64_t n = 0; n < edges; ++n)
        events.push_back({start + static_cast<uint64_t>(n * (rig_hz / aggregate_rate)), static_cast<int>(n % 3),
                          dir[n % 3]});
    const bool ran = rig_play(rig, events, start + length + rig_hz / 50);
    int bad = 0;
    const std::vector<proto::frame> frames = rig_frames(rig, &bad);
    if (ran && bad == 0 && !frames.empty()) {
        const rig_truth& truth = rig.truth.back();
        bool clean = true;
        uint8_t flags = 0;
        for (const proto::frame& f : frames) flags |= f.flags;
        for (int a = 0; a < proto::axes; ++a)
            clean = clean && frames.back().count[a] == truth.count[a] && frames.back().invalid[a] == 0;
        result.clean = clean && flags == 0;
        // Frames that went out while the axes moved: their mean spacing.
        uint64_t first = 0, last = 0;
        int moving = 0;
        for (const rig_line& l : rig.received)
            if (l.text[0] == 'C' && l.first_byte_cycle > start + rig_hz / 500 && l.first_byte_cycle <= start + length) {
                if (moving++ == 0) first = l.first_byte_cycle;
                last = l.first_byte_cycle;
            }
        if (moving > 1) result.frames_per_second = (moving - 1) * static_cast<double>(rig_hz) / (last - first);
    }
    rig_stop(rig);
    return result;
}

// The highest rate at which `passes` holds, to within 1 000 edges a second.
template <typename Test>
double highest_rate(Test passes, trial& at_best) {
    double best = 0, rate = 50000, step = 10000;
    for (int tries = 0; tries < 200 && step >= 1000; ++tries) {
        const trial t = run_at(rate);
        if (passes(t)) {
            best = rate;
            at_best = t;
            rate += step;
        } else {
            if (rate - step <= best) step /= 2;
            rate = best + step;
        }
    }
    return best;
}

}  // namespace

int main() {
    constexpr double target = 150000;
    trial at_best, at_full_rate;
    const double best = highest_rate([](const trial& t) { return t.clean; }, at_best);
    // Not the verdict: where the frames start to come less often than every 2 ms (in simavr a
    // byte takes 24 us on the line, not the 20 us of real hardware).
    const double full_rate =
        highest_rate([](const trial& t) { return t.clean && t.frames_per_second >= 495; }, at_full_rate);
    std::printf("avr firmware in simavr: %.0f frames a second while moving at %.0f edges/s; "
                "500 a second up to %.0f edges/s\n",
                at_best.frames_per_second, best, full_rate);
    const double ratio = best / target;
    std::printf("avr_edge_rate: %.0f edges/s, three axes staggered, no lost step, no error: ratio %.2f "
                "(target at least 1.00, %.0f edges/s) %s\n",
                best, ratio, target, ratio >= 1.0 ? "MET" : "NOT MET");
    return 0;
}
