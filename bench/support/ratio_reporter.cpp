/*
 * Runs the registered benchmarks through a console reporter that also remembers each benchmark's
 * real time per iteration. It then turns each requested pair of those times into a ratio line and
 * a pipe-separated table row. A pair whose times are missing makes the exit status 1, while a
 * missed goal is only printed as MISSED.
 */
#include "bench/support/ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace zyn::bench {
namespace {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // Keyed by function name only, so a later iteration run of the same name, such as
                // another repetition, replaces the earlier time; aggregate rows and failed runs
                // never enter the map.
                realTimes_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    const std::map<std::string, double>& times() const { return realTimes_; }

  private:
    std::map<std::string, double> realTimes_;
};

std::string goalText(const std::optional<double>& atMost) {
    if (!atMost) {
        return "report";
    }
    char text[32];
    std::snprintf(text, sizeof(text), "<= %g", *atMost);
    return text;
}

}  // namespace

// Works on its own copy; for an even count it picks the upper middle, so {4, 1, 3, 2} gives 3, and
// an empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void printTableRow(const std::string& measure, const std::string& baseline, const std::string& value,
                   const std::string& goal, std::optional<bool> met) {
    std::printf("table|%s|%s|%s|%s|%s\n", measure.c_str(), baseline.c_str(), value.c_str(), goal.c_str(),
                !met ? "-" : (*met ? "met" : "MISSED"));
}

int runWithRatios(std::vector<RatioPair> pairs) {
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int status = 0;
    for (const auto& pair : pairs) {
        const std::string measure = pair.measure.empty() ? pair.candidate : pair.measure;
        auto c = reporter.times().find(pair.candidate);
        auto b = reporter.times().find(pair.baseline);
        if (c == reporter.times().end() || b == reporter.times().end() || b->second <= 0) {
            std::printf("ratio %s / %s: not measured\n", pair.candidate.c_str(), pair.baseline.c_str());
            printTableRow(measure, pair.baseline, "not measured", goalText(pair.atMost),
                          pair.atMost ? std::optional<bool>(false) : std::nullopt);
            status = 1;
            continue;
        }
        // Example: candidate 0.4 and baseline 1.0 give 0.400, which meets an atMost of 1.5, shown
        // as the goal text "<= 1.5".
        const double ratio = c->second / b->second;
        std::printf("ratio %s / %s = %.3f\n", pair.candidate.c_str(), pair.baseline.c_str(), ratio);
        char value[32];
        std::snprintf(value, sizeof(value), "%.3f", ratio);
        printTableRow(measure, pair.baseline, value, goalText(pair.atMost),
                      pair.atMost ? std::optional<bool>(ratio <= *pair.atMost) : std::nullopt);
    }
    benchmark::Shutdown();
    return status;
}

}  // namespace zyn::bench
