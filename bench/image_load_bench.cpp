// Loading a multi-megabyte Intel HEX file against objcopy converting the same
// file, and the SHA-1 file digest against sha1sum, in one run.

#include <benchmark/benchmark.h>

#include "bench/support/ratio_reporter.h"
#include "isptool/core/file_digest.h"
#include "isptool/core/firmware_image.h"
#include "isptool/core/hex_text.h"
#include "platform/files/file_io.h"
#include "tests/support/child_process.h"
#include "tests/support/intel_hex.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace zyn;

// Both test files live in `dir`, so they last as long as the one static Fixture that fixture()
// builds.
struct Fixture {
    test::TempDir dir;
    std::filesystem::path hex;
    std::filesystem::path big;

    Fixture() {
        // A 2 MiB image at the flash base, 32 data bytes a record (~5 MB of text).
        hex = dir.write("image.hex", test::hexImage(test::patternBytes(2u << 20), 0x08000000, 32));
        // 64u << 20 is 67,108,864 bytes, the figure BM_FileSha1 and BM_Sha1sum later report per
        // iteration.
        big = dir.write("big.bin", test::patternBytes(64u << 20));
    }
};

// A function-local static is built on the first call only, so every benchmark shares the same
// files; main makes that first call before any timing.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ParseUserHex(benchmark::State& state) {
    for (auto _ : state) {
        // The whole file is read inside the timed loop, so the parse time includes reading the
        // text.
        auto file = platform::readWholeFile(fixture().hex);
        // Sized at twice the text's byte count; each data byte takes at least two hex characters,
        // so this is more than the 2 MiB the records fill.
        std::vector<std::uint8_t> image(2 * file.bytes.size());
        std::uint32_t extent = 0;
        auto result = isp::ParseUserHex(
            std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()), image,
            extent);
        if (result != isp::HexParse::kOk) {
            state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_ParseUserHex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadUserImage(benchmark::State& state) {
    // The log, state and source view are built once; only the image and capacity are made fresh
    // for each iteration.
    isp::RecordLog log;
    isp::IspState ispState;
    isp::ImageSources view;
    view.userFile = fixture().hex.string();
    isp::LoaderContext ctx{log, ispState, nullptr, view};
    for (auto _ : state) {
        // 4u << 20 is 4 MiB, twice the 2 MiB image the file holds.
        std::uint32_t capacity = 4u << 20;
        isp::FirmwareImage image;
        if (!isp::LoadUserImage(ctx, capacity, image)) {
            state.SkipWithError("load failed");
        }
        // Cleared each iteration so the log's records do not pile up across the loop.
        log.Clear();
    }
}
BENCHMARK(BM_LoadUserImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ObjcopyHexToBinary(benchmark::State& state) {
    // Each iteration overwrites the same output file in the fixture's directory.
    auto out = (fixture().dir / "objcopy.bin").string();
    for (auto _ : state) {
        // Runs objcopy as a separate program, so its process start-up counts in the time.
        auto r =
            test::runProgram({"/usr/bin/objcopy", "-I", "ihex", "-O", "binary", fixture().hex.string(), out});
        if (r.exitCode != 0) {
            state.SkipWithError("objcopy failed");
        }
    }
}
BENCHMARK(BM_ObjcopyHexToBinary)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileSha1(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(isp::fileSha1Hex(fixture().big));
    }
    // Sets bytes per iteration so the report can show throughput next to the time.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(64u << 20));
}
BENCHMARK(BM_FileSha1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha1sum(benchmark::State& state) {
    for (auto _ : state) {
        auto r = test::runProgram({"/usr/bin/sha1sum", fixture().big.string()});
        if (r.exitCode != 0) {
            state.SkipWithError("sha1sum failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(64u << 20));
}
BENCHMARK(BM_Sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();  // the test files are made before anything is timed
    // Each entry names a benchmark, the one it is compared against, a label and a limit.
    return zyn::bench::runWithRatios(
        {{"BM_ParseUserHex", "BM_ObjcopyHexToBinary", "Intel HEX parse, 2 MiB image", 1.0},
         {"BM_LoadUserImage", "BM_ObjcopyHexToBinary", "user image load from Intel HEX, 2 MiB", 1.0},
         {"BM_FileSha1", "BM_Sha1sum", "SHA-1 of a 64 MiB file", 1.0}});
}
