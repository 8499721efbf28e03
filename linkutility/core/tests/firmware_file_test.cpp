/*
 * Checks that firmwareFileProblem refuses each kind of bad firmware path with a message that
 * begins with the path and the reason. The cases are a missing file, a directory, an empty file, a
 * wrong extension, an oversize binary, an oversize HEX, a device behind a symlink, and HEX text
 * the library does not take.
 */
#include "linkutility/core/firmware_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "probix/probix.h"
#include "tests/support/temp_dir.h"

namespace zyn::linkutility {
namespace {

TEST(FirmwareFileProblem, NamesTheFileAndWhy) {
    test::TempDir dir;
    const auto sparse = dir.write("huge.hex", std::string());
    // Resizing makes a sparse file of 2^40 bytes, which uses no disk space but is far over the HEX
    // size limit.
    std::filesystem::resize_file(sparse, std::uintmax_t{1} << 40);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.bin");
    std::filesystem::create_directory(dir / "folder.bin");
    struct Case {
        std::filesystem::path path;
        std::string why;
    } cases[] = {
        {dir / "missing.bin", "No such file or directory"},
        {dir / "folder.bin", "Is a directory"},
        {dir.write("empty.hex", std::string()), "empty"},
        {dir.write("app.dat", std::string("x")), "neither a .hex nor a .bin file"},
        {dir.write("big.bin", std::string(PROBIX_MAX_BINARY_FILE + 1, 'x')),
         "too large, the probe library takes at most 614400 bytes"},
        // A device is no file: refused before a byte is read.
        {dir / "zero.bin", "Invalid argument"},
        {sparse, "too large, the probe library takes at most 4915200 bytes"},
        {dir.write("lf.hex", std::string(":00000001FF\n")), "not Intel HEX as the probe library takes it"},
    };
    for (const auto& c : cases) {
        const std::string message = firmwareFileProblem(c.path.string());
        // rfind starting at position 0 can only match at the start, so this is a prefix test and
        // the message may carry more after the reason.
        EXPECT_EQ(message.rfind("Firmware file " + c.path.string() + ": " + c.why, 0), 0u) << message;
    }
}

}  // namespace
}  // namespace zyn::linkutility
