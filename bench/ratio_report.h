// Keeps every run's results so a benchmark program can print ratios between runs of the
// same invocation after the usual table.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdarg>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

class collecting_reporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) results[r.benchmark_name()] = r;
        ConsoleReporter::ReportRuns(runs);
        GetOutputStream().flush();  // seen as it comes, wherever the stream goes
    }
    // A counter of a run, or -1 when the run did not happen.
    double counter(const std::string& name, const std::string& key) const {
        const auto it = results.find(name);
        if (it == results.end()) return -1;
        const auto c = it->second.counters.find(key);
        return c == it->second.counters.end() ? -1 : static_cast<double>(c->second);
    }
    double ns_per_item(const std::string& name) const {
        const double ips = counter(name, "items_per_second");
        return ips > 0 ? 1e9 / ips : -1;
    }
    std::map<std::string, Run> results;
};

// One verdict line, "NAME: WHAT: ratio R (target at least|at most T) MET|NOT MET", where
// WHAT is printf-formatted. True when met.
__attribute__((format(printf, 5, 6))) inline bool verdict(const char* name, double ratio, double target,
                                                          bool at_least, const char* what, ...) {
    std::printf("%s: ", name);
    std::va_list args;
    va_start(args, what);
    std::vprintf(what, args);
    va_end(args);
    const bool met = at_least ? ratio >= target : ratio <= target;
    std::printf(": ratio %.2f (target %s %.2f) %s\n", ratio, at_least ? "at least" : "at most", target,
                met ? "MET" : "NOT MET");
    return met;
}

}  // namespace bench
