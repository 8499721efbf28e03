#pragma once
// Benchmarks here are judged as ratios against a baseline measured in the same
// run (absolute times vary between machines). Each program registers pairs of
// benchmark names; after the normal console table the reporter prints
// "ratio <candidate> / <baseline> = x.xx" for every pair.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace zyn::bench {

struct RatioPair {
    std::string candidate;
    std::string baseline;
};

// Runs the registered benchmarks with the given ratio pairs; returns the
// process exit code. Call from main() after benchmark::Initialize.
int runWithRatios(std::vector<RatioPair> pairs);

}  // namespace zyn::bench
