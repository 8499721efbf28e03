// The example program downloads into a lab chip as an outside program would.

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/intel_hex.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace zyn {
namespace {

TEST(DownloadFileExample, ProgramsTheLabChip) {
    test::TempDir dir;
    // The same environment goes to the lab chip and to the child program, so both use one runtime
    // directory and the program can list the lab's USB boot loader.
    const test::Environment env{{"ZYN_RUNTIME_DIR", (dir / "run").string()}};
    test::LabChip chip(test::LabLink::kUsb, "KX561", dir.path(), test::LabChipOptions{{}, env});
    ASSERT_TRUE(chip.ready()) << chip.output();
    std::vector<std::uint8_t> image = test::patternBytes(5000, 3);
    // With these four bytes already all ones, the chip's flash should equal the file byte for
    // byte, which the comparison below checks.
    std::fill_n(image.begin() + 20, 4, std::uint8_t{0xFF});  // the option word's bits, all set
    const auto file = dir.write("app.bin", image);

    const auto run =
        test::runProgram({test::programPath("download_file").string(), "KX561", file.string()}, env);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The example prints one "progress N%" line for each progress report, so a 100% line shows the
    // transfer reached its end.
    EXPECT_NE(run.out.find("progress 100%"), std::string::npos) << run.out;
    const auto flash = chip.flash();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));

    const auto none =
        test::runProgram({test::programPath("download_file").string(), "KX561", file.string()}, env);
    // Exit code 3 is the example's return when the listing finds no boot loader for the chip, so
    // after the first download the lab chip is expected to list none.
    EXPECT_EQ(none.exitCode, 3) << none.out << none.err;
}

}  // namespace
}  // namespace zyn
