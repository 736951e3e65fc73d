// The tracking benchmark's parts, each in a file of its own:
// - terminal.cpp: the pseudo-terminal the renderer draws into for the whole run;
// - runs.cpp: one run of a reader against a machine (the program or a bare reader; encoders
//   running free on the clock, a plan with stops, the demo), and what runs add up to;
// - ladder.cpp: the bare reader's ladder of rates, which gives the verdict rate;
// - turns.cpp: program and bare readers taking turns at that rate, the verdict and its A/A;
// - sustained.cpp: long runs of each reader, and the false marks (sustained, stops, the demo);
// - stalls.cpp: program runs with stalls injected, and the marks verdict;
// - selftest.cpp: the planted regressions (only in bench_tracking_planted);
// - clocked.cpp: the clocked and paced machines, the software's own rate.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/free_running.h"
#include "sim/machine_model.h"

namespace tracking {

using clock = std::chrono::steady_clock;

// --- the terminal ---
// False (with a message) when no pseudo-terminal can be had.
bool open_terminal();
void close_terminal();  // the renderer must be gone by now
int saved_stdout();
std::uint64_t bytes_drawn();

// --- the shape of the measurement ---
// DRO_BENCH_QUICK=1 gives a short look of the same shape: fewer and shorter runs.
struct free_plan {
    bool quick = false;
    double run_s = 1.0;         // a verdict run
    int turns = 24;             // bare reader A, program, bare reader B at the verdict rate
    int planted_turns = 12;     // the same in the planted build
    double ladder_s = 1.0;      // a run of the bare reader's ladder
    int ladder_runs = 2;        // at each rate
    double sustained_s = 30.0;  // one run of each reader
    int stall_runs = 20;        // program runs with stalls injected
    double stall_run_s = 1.0;
    int stop_runs = 20;  // program runs with stops, starts and reversals near the sustained rate
    int demo_rounds = 3;
};
extern free_plan plan;
void read_plan();

std::string mode_name(bool interrupt);
std::string round_rate(double r);
double two_figures(double r);  // down to two figures
// A benchmark of one iteration, timed by hand.
void add(const std::string& name, std::function<void(benchmark::State&)> run);

// Each axis at its own rate, as fractions of X's; Y down.
constexpr double axis_share[3] = {1.0, -0.73, 0.41};
// A run is cut into windows of this length: a window is clean when no gap ending in it held
// two steps of an axis (what any reader must lose there).
constexpr std::int64_t window_ns = 5'000'000;
// Time for read_encoders to draw its frame before the encoders move, and to show the last
// position after.
constexpr auto lead_in = std::chrono::milliseconds(30);
constexpr auto run_out = std::chrono::milliseconds(20);

// --- runs ---
struct free_run {
    double rate = 0;  // X's, steps per second
    double seconds = 0;
    double lost[3] = {0, 0, 0};        // the machine's position against the count, per axis
    double errors[3] = {0, 0, 0};      // E
    double away_marks[3] = {0, 0, 0};  // of E, those given for time away
    std::uint64_t lossy_gaps = 0;      // gaps that held two steps of an axis
    int windows = 0;
    int lossy_windows = 0;
    double gap_us = 0;  // the longest gap between reads
    std::uint64_t gaps_over[sim::free_running::gap_bins] = {};
    int leftover = 0;  // threads of an earlier run alive at the start
    double total_lost() const { return lost[0] + lost[1] + lost[2]; }
    double total_errors() const { return errors[0] + errors[1] + errors[2]; }
    bool clean() const { return total_lost() == 0 && total_errors() == 0; }
    // Lost steps with nothing any reader had to lose: the reader's own fault.
    bool decoding_fault() const { return lossy_gaps == 0 && total_lost() > 0; }
    // Lost steps beyond what the error marks stand for (two each).
    double silent() const;
};

// Runs of one reader, and what they add up to.
struct run_set {
    std::vector<free_run> runs;
    void add(const free_run& r) { runs.push_back(r); }
    double clean_runs() const;
    double clean_windows() const;  // the fraction of all windows with nothing lost
    double seconds() const;
    double longest_gap_us() const;
    double median_gap_us() const;
    double gaps_per_s(int bin) const;  // gaps over gap_bounds_us[bin] a second
    double lossy_gaps_per_s() const;
    double silent() const;
    int count(bool (free_run::*test)() const) const;
    int unfair() const;
    // Axis-runs that lost steps, how many of them show a possible error for time away (the
    // decoder's own errors not counted), and how many had no error of the decoder's.
    void marks(int& lossy, int& marked, int& unflagged) const;
    // Axis-runs that lost nothing, how many of them show a possible error where no gap
    // between reads was as long as one of the axis's step times (the machine's own measure:
    // a mark there was false), and how many show one after such a gap (a mark the rule owes,
    // since the gap could have held two steps; only a free-running machine tells its gaps).
    void false_marks(int& axes, int& marked, int& owed) const;
};

// The number of this process's threads between runs (the renderer, the terminal's drain and
// this one); a run must start with none of an earlier run's left.
void count_threads_between_runs();

// The whole program (the readout loop with its display passes, the renderer drawing) or a
// bare reader (a loop that only reads and decodes: the main thread in polling, a handler on
// the card's interrupt thread in interrupt mode) against encoders running free on the clock,
// X at `rate`. Each axis's fastest rate is stated as the machine's.
free_run program_run(bool interrupt, double rate, double seconds, bool stalls = false);
free_run bare_run(bool interrupt, double rate, double seconds);
// The program against a planned motion on the board (stops and rests known to the board),
// with each axis's fastest rate as given; `seconds` of it.
free_run planned_run(bool interrupt, const sim::motion_plan& motion, double seconds, const std::int32_t fastest[3]);

// --- the verdicts, per mode ---
struct free_results {
    bool ran = false;
    double ladder_rate = 0;                         // the verdict rate
    struct rung {
        double rate, clean_windows, losses_per_s;  // the bare reader's at that rate
    };
    std::vector<rung> ladder;
    run_set program, bare_a, bare_b;
    run_set bare_sustained, program_sustained, program_stalled, program_stops, program_demo;
    double sustained_rate = 0;
};
extern free_results free[2];  // [interrupt]

void climb_ladder(bool interrupt, free_results& f);
void take_turns(bool interrupt, free_results& f, int turns);
void run_sustained(bool interrupt, free_results& f);
void run_stalled(bool interrupt, free_results& f);
// Each prints its part of the summary; false when a verdict was NOT MET.
bool turns_summary(bool interrupt, const free_results& f);
bool sustained_summary(bool interrupt, const free_results& f);
bool stalls_summary(bool interrupt, const free_results& f);
void print_set(const char* who, const run_set& s);

// --- the planted regressions ---
// True in bench_tracking_planted: the verdicts must come out NOT MET there.
extern const bool planted;
// The planted wait: one and a half step times at X's `rate`; and what it is, in words.
void plant_for_rate(bool interrupt, double rate);
std::string planted_what(bool interrupt);
// The verdict rate the real build found (written by it, read by the planted build; 0: none).
void save_verdict_rate(bool interrupt, double rate);
double saved_verdict_rate(bool interrupt);

// --- the clocked and paced machines ---
void register_clocked();
void clocked_summary();

}  // namespace tracking
