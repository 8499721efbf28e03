// The production line's round: zynisp download --all into four lab KX561
// chips at once against the same download into one chip alone, each chip
// on the lab bus's full-speed frame timing (zynsim usb --bus-timing), each
// run a whole zynisp process as a station starts it. One worker per device
// means four chips should take little longer than one: the ratio is the
// time of four at once over the time of one.

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "tests/support/child_process.h"
#include "tests/support/intel_hex.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::size_t kImage = 32 * 1024;

// A runtime folder with its lab chips and the image to download.
struct Line {
    Line(int chips) {
        image = dir.write("app.bin", zyn::test::patternBytes(kImage, 5));
        for (int i = 0; i < chips; ++i) {
            labs.push_back(std::make_unique<zyn::test::LabChip>(
                zyn::test::LabLink::kUsb, "KX561", dir.path(),
                zyn::test::LabChipOptions{{"--bus-timing"}, env(), "chip" + std::to_string(i) + "-"}));
        }
    }
    zyn::test::Environment env() const {
        return {{"ZYN_RUNTIME_DIR", (dir / "run").string()},
                {"XDG_CONFIG_HOME", dir.path().string()},
                {"LANG", "C"}};
    }
    bool ready() const {
        for (const auto& lab : labs) {
            if (!lab->ready()) {
                return false;
            }
        }
        return true;
    }
    bool download() const {
        return zyn::test::runProgram({zyn::test::programPath("zynisp").string(), "download", image.string(),
                                      "--all", "--chip", "KX561", "--own-protocol"},
                                     env())
                   .exitCode == 0;
    }
    zyn::test::TempDir dir;
    std::filesystem::path image;
    std::vector<std::unique_ptr<zyn::test::LabChip>> labs;
};

Line* gOne = nullptr;
Line* gFour = nullptr;

void run(benchmark::State& state, const Line& line) {
    for (auto _ : state) {
        if (!line.download()) {
            state.SkipWithError("a download failed");
            break;
        }
    }
}

void BM_OneChip(benchmark::State& state) {
    run(state, *gOne);
}
BENCHMARK(BM_OneChip)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FourChipsAtOnce(benchmark::State& state) {
    run(state, *gFour);
}
BENCHMARK(BM_FourChipsAtOnce)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    Line one(1);
    Line four(4);
    if (!one.ready() || !four.ready()) {
        return 1;
    }
    gOne = &one;
    gFour = &four;
    benchmark::Initialize(&argc, argv);
    return zyn::bench::runWithRatios(
        {{"BM_FourChipsAtOnce", "BM_OneChip",
          "32 KiB KX561 download --all into four lab chips at once, bus frame timing", 1.5}});
}
