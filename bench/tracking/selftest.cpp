// The self-test: bench_tracking_planted is built from the same sources with a regression
// planted in each mode through the linker (--wrap), a seam the program's own build never has:
// polling waits in every display pass, and the interrupt handler's acknowledge comes late.
// Its verdicts must come out below their goals, at the verdict rates the real build found; the
// wait is one and a half step times of X there, a regression of the same weight at any rate.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "tracking/tracking.h"

namespace {
std::atomic<std::int64_t> planted_wait_ns{60'000};
}  // namespace

#ifdef DRO_BENCH_PLANTED
namespace {
void planted_wait() {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::nanoseconds(planted_wait_ns.load(std::memory_order_relaxed));
    while (std::chrono::steady_clock::now() < until) platform::cpu_relax();
}
}  // namespace

extern "C" void __real__Z12display_passv();
extern "C" void __wrap__Z12display_passv() {
    planted_wait();
    __real__Z12display_passv();
}
extern "C" void __real__Z21acknowledge_interruptv();
extern "C" void __wrap__Z21acknowledge_interruptv() {
    planted_wait();
    __real__Z21acknowledge_interruptv();
}
#endif

namespace tracking {

#ifdef DRO_BENCH_PLANTED
const bool planted = true;
#else
const bool planted = false;
#endif

void plant_for_rate(double rate) {
    planted_wait_ns.store(static_cast<std::int64_t>(1.5e9 / std::max(rate, 1.0)), std::memory_order_relaxed);
}

std::string planted_what(bool interrupt) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "a %.0f us wait planted %s", static_cast<double>(planted_wait_ns.load()) / 1e3,
                  interrupt ? "before every acknowledge of the interrupt" : "in every display pass");
    return buf;
}

namespace {

// Beside the executables: the real build runs first (make bench runs them in name order).
std::string rates_file() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string("./bench_tracking");
    return path.substr(0, path.rfind('/') + 1) + "tracking_verdict_rates";
}

}  // namespace

void save_verdict_rate(bool interrupt, double rate) {
    double rates[2] = {saved_verdict_rate(false), saved_verdict_rate(true)};
    rates[interrupt] = rate;
    std::ofstream out(rates_file());
    out << rates[0] << ' ' << rates[1] << '\n';
}

double saved_verdict_rate(bool interrupt) {
    std::ifstream in(rates_file());
    double rates[2] = {0, 0};
    if (!(in >> rates[0] >> rates[1])) return 0;
    return rates[interrupt];
}

}  // namespace tracking
