#pragma once
// Benchmarks here are judged as ratios against a baseline measured in the same
// run (absolute times vary between machines). Each program registers pairs of
// benchmark names; after the normal console table the reporter prints
// "ratio <candidate> / <baseline> = x.xx" for every pair, and one table row
//   table|<measure>|<baseline>|<value>|<goal>|<met, missed or ->
// that scripts/bench.sh gathers from every program into one table.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zyn::bench {

struct RatioPair {
    std::string candidate;
    std::string baseline;
    std::string measure = {};           // the table's words for the candidate (default: its name)
    std::optional<double> atMost = {};  // goal: candidate / baseline at most this; none: reported only
};

// Runs the registered benchmarks with the given ratio pairs; returns the
// process exit code. Call from main() after benchmark::Initialize.
int runWithRatios(std::vector<RatioPair> pairs);

// The median of measurements taken side by side with their baseline's, which
// leaves out the few that another program's burst of work hit.
double median(std::vector<double> values);

// A table row of a measure that is no ratio of two benchmarks (a count, a
// growth): its value, what it is compared with, the goal and whether it is met.
void printTableRow(const std::string& measure, const std::string& baseline, const std::string& value,
                   const std::string& goal, std::optional<bool> met);

}  // namespace zyn::bench
