#include "bench/support/ratio_reporter.h"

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
                realTimes_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    const std::map<std::string, double>& times() const { return realTimes_; }

  private:
    std::map<std::string, double> realTimes_;
};

}  // namespace

int runWithRatios(std::vector<RatioPair> pairs) {
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int status = 0;
    for (const auto& pair : pairs) {
        auto c = reporter.times().find(pair.candidate);
        auto b = reporter.times().find(pair.baseline);
        if (c == reporter.times().end() || b == reporter.times().end() || b->second <= 0) {
            std::printf("ratio %s / %s: not measured\n", pair.candidate.c_str(), pair.baseline.c_str());
            continue;
        }
        std::printf("ratio %s / %s = %.3f\n", pair.candidate.c_str(), pair.baseline.c_str(),
                    c->second / b->second);
    }
    benchmark::Shutdown();
    return status;
}

}  // namespace zyn::bench
