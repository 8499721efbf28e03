// Time of one request/reply exchange through libprobix with the lab probe,
// against the 1 ms interval at which a full-speed HID device can move one
// report each way. A ratio below 1 means the library adds less than one
// USB frame to each exchange.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "probix/probix.h"
#include "sim/probe/virtual_probe.h"
#include "tests/support/temp_dir.h"

namespace {

void BM_FullSpeedHidInterval(benchmark::State& state) {
    for (auto _ : state) {
        state.SetIterationTime(0.001);
    }
}
BENCHMARK(BM_FullSpeedHidInterval)->UseManualTime();

void BM_ReportExchange(benchmark::State& state) {
    int version = 0;
    for (auto _ : state) {
        if (McuCompilerSWD_GetDeviceVersion(&version) != 0) {
            state.SkipWithError("probe did not answer");
            break;
        }
    }
}
BENCHMARK(BM_ReportExchange)->UseRealTime();

// A 64 KiB memory read: 1024 data reports after three set-up exchanges.
void BM_MemoryReadPerReport(benchmark::State& state) {
    std::vector<unsigned char> buffer(0x10000);
    std::uint32_t readLength = 0;
    for (auto _ : state) {
        if (McuCompilerSWD_ReadDevMemory(0x08000000, 0x10000, buffer.data(), &readLength) != 0 ||
            readLength != 0x10000) {
            state.SkipWithError("memory read failed");
            break;
        }
    }
    state.counters["seconds_per_report"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1024,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MemoryReadPerReport)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    zyn::test::TempDir runtime;
    ::setenv("ZYN_RUNTIME_DIR", runtime.path().c_str(), 1);
    zyn::sim::VirtualProbe probe({});
    probe.start();
    if (McuCompilerSWD_OpenDevice() != 0) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    int status = zyn::bench::runWithRatios({{"BM_ReportExchange", "BM_FullSpeedHidInterval",
                                             "probe report exchange, share of the HID interval"}});
    McuCompilerSWD_CloseDevice();
    return status;
}
