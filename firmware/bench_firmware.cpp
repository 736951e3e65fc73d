// The AVR image's edge-rate limits in simavr (cycle-exact, so the figures are the same on
// every run and every machine). For each mix of axes (one, two, three; in phase or
// staggered; with and without 40% phase error): the highest rate, rising by 5 000 edges a
// second per axis, up to which every frame shows each axis as it was at a moment of the
// motion and the last frame is exact. Then the overload sweep: every mix from the banner's
// rate to 3 M edges a second per axis by 20 000, where a run may count wrong but must then
// have flagged the axis, and frames must keep going out. make bench passes
// --benchmark_min_time, which this ignores. Exits 1 when a verdict is NOT MET.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "tests/avr_rig.h"

namespace {

constexpr uint64_t ms = rig_hz / 1000;

struct outcome {
    bool ran = false;
    bool exact = false;     // every frame a moment of each axis, the last one the motion's end
    uint8_t wrong = 0;      // axes whose last count is not the motion's end
    uint8_t flagged = 0;    // axes some frame flagged
    int frames_moving = 0;  // frames that went out while the axes moved
    uint64_t longest_gap = 0;
};

outcome run(const rig_mix& mix, double rate, uint64_t length) {
    outcome o;
    avr_rig rig;
    std::string error;
    if (!rig_start(rig, DRO_AVR_ELF, error)) {
        std::fprintf(stderr, "bench_firmware: %s\n", error.c_str());
        return o;
    }
    const uint64_t start = 10 * ms;
    const std::vector<rig_event> events = rig_mix_motion(mix, rate, start, length);
    const uint64_t stop = events.empty() ? start : events.back().cycle;
    int bad = 0;
    std::vector<uint64_t> sent;
    if (rig_play(rig, events, stop + 20 * ms)) {
        const std::vector<proto::frame> frames = rig_frames(rig, &bad, &sent);
        o.ran = bad == 0 && !frames.empty();
        o.exact = o.ran;
        uint64_t previous = start;
        for (size_t i = 0; i < frames.size(); ++i) {
            o.flagged |= rig_lost_axes(frames[i]);
            for (int a = 0; a < proto::axes; ++a) o.exact = o.exact && rig_axis_at_a_moment(rig, frames[i], a, sent[i]);
            if (sent[i] > start && sent[i] <= stop) {
                ++o.frames_moving;
                o.longest_gap = std::max(o.longest_gap, sent[i] - previous);
                previous = sent[i];
            }
        }
        o.longest_gap = std::max(o.longest_gap, stop - std::min(stop, previous));
        const rig_truth& end = rig.truth.back();
        for (int a = 0; a < proto::axes && o.ran; ++a)
            if (frames.back().count[a] != end.count[a] || frames.back().invalid[a] != end.invalid[a])
                o.wrong = static_cast<uint8_t>(o.wrong | 1u << a);
        o.exact = o.exact && o.wrong == 0;
    }
    rig_stop(rig);
    return o;
}

// The rate the image's banner states.
double banner_rate() {
    avr_rig rig;
    std::string error;
    unsigned rate = 0;
    if (rig_start(rig, DRO_AVR_ELF, error) && rig_run_until(rig, 5 * ms))
        for (const rig_line& l : rig.received)
            if (l.text.rfind("#DROC ", 0) == 0) std::sscanf(l.text.c_str(), "#DROC %*u %*s %*x %*u %*c %u", &rate);
    rig_stop(rig);
    return rate;
}

// The last rate of the rise at which the mix was exact (the rise stops at its first failure).
double exact_up_to(const rig_mix& mix) {
    double best = 0;
    for (double rate = 50000; rate <= 800000; rate += 5000) {
        if (!run(mix, rate, 30 * ms).exact) break;
        best = rate;
    }
    return best;
}

const rig_mix mixes[] = {
    {"X alone", 1, false, 0},
    {"X alone, 40% phase error", 1, false, 0.4},
    {"X and Y in phase", 2, false, 0},
    {"X and Y staggered, 40% phase error", 2, true, 0.4},
    {"three staggered", 3, true, 0},
    {"three staggered, 40% phase error", 3, true, 0.4},
    {"three in phase", 3, false, 0},
    {"three in phase, 40% phase error", 3, false, 0.4},
};

}  // namespace

int main() {
    constexpr double target = 150000;
    const double stated = banner_rate();
    std::printf("avr firmware in simavr: the banner states %.0f edges/s per axis\n", stated);

    double one_axis = 0, three_axes = 1e12, any_mix = 1e12;
    for (const rig_mix& mix : mixes) {
        const double best = exact_up_to(mix);
        std::printf("  exact up to %7.0f edges/s per axis: %s\n", best, mix.name);
        if (mix.axes == 1 && mix.phase_error == 0) one_axis = best;
        if (mix.axes == 3) three_axes = std::min(three_axes, best);
        any_mix = std::min(any_mix, best);
    }

    int runs = 0, unmarked = 0, slowest_frames = 1 << 30;
    uint64_t longest_gap = 0;
    for (const rig_mix& mix : mixes)
        for (double rate = stated; rate <= 3000000; rate += 20000) {
            const outcome o = run(mix, rate, 30 * ms);
            ++runs;
            if (!o.ran || (o.wrong & ~o.flagged)) {
                ++unmarked;
                std::printf("  unmarked: %s at %.0f edges/s (wrong axes %X, flagged %X)\n", mix.name, rate, o.wrong,
                            o.flagged);
            }
            slowest_frames = std::min(slowest_frames, o.frames_moving);
            longest_gap = std::max(longest_gap, o.longest_gap);
        }
    std::printf("overload sweep: %d runs of 30 ms from %.0f to 3000000 edges/s per axis; at least %d frames in "
                "each run's 30 ms of motion, at most %.1f ms between two\n",
                runs, stated, slowest_frames, static_cast<double>(longest_gap) / ms);

    bool met = true;
    met &= bench::verdict("avr_exact_one_axis", one_axis / target, 1.0, true,
                          "%.0f edges/s, X alone, every frame exact", one_axis);
    met &= bench::verdict("avr_exact_three_axes", three_axes / target, 1.0, true,
                          "%.0f edges/s per axis, the slowest of three staggered or in phase, with or without 40%% "
                          "phase error",
                          three_axes);
    met &= bench::verdict("avr_exact_any_mix", stated > 0 ? any_mix / stated : 0, 1.0, true,
                          "%.0f edges/s per axis, the slowest of every mix, against the banner's %.0f", any_mix, stated);
    met &= bench::verdict("avr_overload_unmarked", unmarked, 0, false,
                          "%d of %d runs above the banner's rate ended wrong without a flag or sent no frame", unmarked,
                          runs);
    met &= bench::verdict("avr_overload_frames", static_cast<double>(longest_gap) / ms / 25, 1.0, false,
                          "at most %.1f ms between two frames while overloaded, against 25 ms (the PC takes 200 ms "
                          "of silence for an unplugged board)",
                          static_cast<double>(longest_gap) / ms);
    return met ? 0 : 1;
}
