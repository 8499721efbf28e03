/*
 * Tests DeviceImages against real files in a temporary folder. Each per-number copy must hold the
 * loaded image with only the number's bytes changed, and its SHA-1 must match those bytes. The
 * folder of copies must be gone once the object is destroyed. Placements past the image's end or
 * onto the chip's option word must be refused, while the image's last bytes and a series without
 * that word are accepted.
 */
#include "isptool/production/device_images.h"

#include <gtest/gtest.h>

#include "isptool/core/file_digest.h"
#include "platform/files/file_io.h"
#include "tests/support/intel_hex.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp::production {
namespace {

// Builds a chip of the given series with 64 KiB of flash; across the cases only the series
// changes.
ChipDesc chip(std::int32_t series) {
    ChipDesc c;
    c.name = "KX561";
    c.MaxFlashSize = 0x10000;
    c.McuType = series;
    return c;
}

// Builds a plan that places the number at address, with last set to the format's own limit.
NumberPlan plan(std::uint32_t address, const char* format = "le32") {
    NumberPlan p;
    p.address = address;
    p.format = *parseSerialFormat(format).value;
    p.last = formatLimit(p.format);
    return p;
}

class DeviceImagesTest : public ::testing::Test {
  protected:
    test::TempDir dir;
};

TEST_F(DeviceImagesTest, EachCopyHoldsItsNumberAndTheRestOfTheImage) {
    const auto code = test::patternBytes(0x4000, 5);
    // The HEX file goes in as the download loads it.
    const auto hex = dir.write("app.hex", test::hexImage(code, 0));
    std::string error;
    auto images = DeviceImages::load(hex.string(), chip(kSeriesKX56x), plan(0x3FF0), false, error);
    ASSERT_TRUE(images) << error;
    std::filesystem::path folder;
    for (const std::uint64_t number : {1000u, 1001u}) {
        const auto copy = images->write(number, error);
        ASSERT_TRUE(copy) << error;
        folder = copy->file.parent_path();
        const auto bytes = platform::readWholeFile(copy->file).bytes;
        auto expected = code;
        // le32 at 0x3FF0 turns 1000 (0x3E8) into E8 03. Both numbers are below 65536, so the top
        // two bytes are zero.
        expected[0x3FF0] = static_cast<std::uint8_t>(number & 0xFF);
        expected[0x3FF1] = static_cast<std::uint8_t>(number >> 8);
        expected[0x3FF2] = expected[0x3FF3] = 0;
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(copy->sha1, sha1Hex(expected));
    }
    images.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(DeviceImagesTest, ANumberOutsideTheImageOrOnTheOptionWordIsRefused) {
    const auto bin = dir.write("app.bin", test::patternBytes(0x100, 2));
    struct Case {
        std::uint32_t address;
        const char* format;
        std::int32_t series;
        const char* says;
    };
    // The image is 0x100 bytes long. le32 at 0xFD would need 0xFD to 0x100, one byte past the end,
    // and ascii:1 at 0x100 starts past it. The third address plus six bytes goes beyond 32 bits.
    const Case cases[] = {
        {0xFD, "le32", kSeriesKX56x, "outside the image"},
        {0x100, "ascii:1", kSeriesKX56x, "outside the image"},
        {0xFFFFFFFF, "mac", kSeriesKX56x, "outside the image"},
        {0x12, "le32", kSeriesKX56x, "option word"},
        {0x17, "bcd:1", kSeriesKX56x, "option word"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(
            DeviceImages::load(bin.string(), chip(c.series), plan(c.address, c.format), false, error))
            << c.address;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // The last bytes of the image, and the header word of a series that has none, are fine.
    std::string error;
    // le32 at 0xFC fills exactly the final four bytes, 0xFC to 0xFF.
    EXPECT_TRUE(DeviceImages::load(bin.string(), chip(kSeriesKX56x), plan(0xFC), false, error)) << error;
    EXPECT_TRUE(DeviceImages::load(bin.string(), chip(kSeriesKX55x), plan(0x14), false, error)) << error;
}

TEST_F(DeviceImagesTest, AnImageThatWillNotLoadSaysWhy) {
    std::string error;
    EXPECT_FALSE(
        DeviceImages::load((dir / "missing.bin").string(), chip(kSeriesKX56x), plan(0), false, error));
    EXPECT_NE(error.find("File not exist"), std::string::npos) << error;
}

}  // namespace
}  // namespace zyn::isp::production
