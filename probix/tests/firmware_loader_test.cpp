/*
 * Tests the firmware loader two ways: convertFirmware on in-memory text, and loadFirmwareImage on
 * real files in a temporary directory. convert() gives each case a fresh zero-filled buffer and
 * returns the length together with the first image bytes. record() builds well-formed HEX records
 * with correct checksums, so each case changes one thing at a time. The cases cover address
 * mapping, zero-filled gaps, rejected malformed input, format choice by path, and size limits
 * enforced without reading huge or endless inputs whole.
 */
#include "probix/firmware_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zyn::probix {
namespace {

struct Loaded {
    std::size_t length;
    std::vector<std::uint8_t> image;
};

// make_unique value-initialises the array, meeting the zero-filled precondition. Only the first
// 4096 bytes are kept, which covers every offset the tests check.
Loaded convert(std::string_view path, std::string_view text) {
    auto buffer = std::make_unique<std::uint8_t[]>(kImageCapacity);
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t length = convertFirmware(path, bytes, ImageBuffer(buffer.get(), kImageCapacity));
    return {length, std::vector<std::uint8_t>(buffer.get(), buffer.get() + 4096)};
}

// One Intel HEX record with its checksum and CR LF.
std::string record(std::uint8_t type, std::uint16_t address, std::vector<std::uint8_t> data) {
    // The checksum is the two's complement of the byte sum of count, address high and low bytes,
    // type and data. Count 1, address 0, type 0 and data 5 sum to 6, giving FA.
    std::uint8_t sum = static_cast<std::uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = head;
    for (auto byte : data) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        line += hex;
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    char check[3];
    std::snprintf(check, sizeof check, "%02X", static_cast<std::uint8_t>(-sum));
    return line + check + "\r\n";
}

const std::string kEnd = ":00000001FF\r\n";

TEST(FirmwareLoader, FirstDataRecordAtFlashAddressLandsAtOffsetZero) {
    // The type 4 record sets the upper address to 0x0800, so the data at 0x08000100 is the first
    // and lands at offset 0. The record at 0x0110 lands 16 bytes later, making 17 bytes.
    auto hex = record(4, 0, {0x08, 0x00}) + record(0, 0x0100, {1, 2, 3}) + record(0, 0x0110, {4}) + kEnd;
    auto loaded = convert("app.hex", hex);
    EXPECT_EQ(loaded.length, 20u);  // 17 bytes padded to a word
    EXPECT_EQ(loaded.image[0], 1);
    EXPECT_EQ(loaded.image[2], 3);
    EXPECT_EQ(loaded.image[16], 4);
    EXPECT_EQ(loaded.image[17], 0);
}

TEST(FirmwareLoader, LowAddressesAreImageOffsetsAndGapsStayZero) {
    // Without an extended address record, addresses are image offsets directly. The last byte, at
    // 0x401, gives 0x402 bytes, padded to 0x404.
    auto hex = record(0, 0x0000, {0xAA}) + record(0, 0x0400, {0xBB, 0xCC}) + kEnd;
    auto loaded = convert("APP.HEX", hex);
    EXPECT_EQ(loaded.length, 0x404u);
    EXPECT_EQ(loaded.image[0], 0xAA);
    EXPECT_EQ(loaded.image[1], 0);
    EXPECT_EQ(loaded.image[0x3FF], 0);
    EXPECT_EQ(loaded.image[0x400], 0xBB);
}

TEST(FirmwareLoader, SegmentAndStartRecordsAreUnderstood) {
    // Segment 0x0010 shifts data by 0x10 * 16 = 0x100, so address 2 lands at 0x102 and 0x103 bytes
    // pad to 0x104. The start-address records, types 3 and 5, place no data.
    auto hex = record(2, 0, {0x00, 0x10}) + record(3, 0, {0, 0, 0, 0}) + record(0, 0x0002, {7}) +
               record(5, 0, {0x08, 0, 0, 0}) + kEnd;
    auto loaded = convert("x.hex", hex);
    EXPECT_EQ(loaded.length, 0x104u);
    EXPECT_EQ(loaded.image[0x102], 7);
}

TEST(FirmwareLoader, RejectsMalformedHex) {
    auto good = record(0, 0, {1, 2});
    std::string badSum = good;
    // Changes the last checksum digit, the one just before CR LF, so the record sum no longer
    // checks.
    badSum[good.size() - 3] = badSum[good.size() - 3] == '0' ? '1' : '0';
    std::string lfOnly = ":0200000001027B\n:00000001FF\n";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"line feeds only", lfOnly},
        {"wrong checksum", badSum + kEnd},
        {"no end record", good},
        {"missing colon", "x" + good.substr(1) + kEnd},
        {"non-hex digit", ":0G00000001FF\r\n"},
        {"truncated record", good.substr(0, 9)},
        {"unknown type", record(6, 0, {}) + kEnd},
        {"address record of wrong size", record(4, 0, {0x08}) + kEnd},
        {"data beyond the offset limit", record(4, 0, {0x00, 0x04}) + record(0, 0xB000, {1}) + kEnd},
        {"data before the base",
         record(4, 0, {0x08, 0x00}) + record(0, 0x0100, {1}) + record(0, 0x00F0, {2}) + kEnd},
        {"too short", ":"},
        {"empty", ""},
    };
    // Among the cases, upper address 0x0004 plus offset 0xB000 is exactly the 0x4B000 offset
    // limit, so that one byte is refused. Data at 0x080000F0 after a first record at 0x08000100
    // lies below the base and is refused too.
    for (const auto& c : cases) {
        EXPECT_EQ(convert("fw.hex", c.text).length, 0u) << c.name;
    }
}

TEST(FirmwareLoader, ChoosesFormatByPath) {
    std::string bin = "0123456789";
    struct Case {
        const char* path;
        std::size_t length;
    } cases[] = {
        {"APP.bin", 12},          // 10 bytes padded with two zeros
        {"dir/app.Bin.old", 12},  // ".BIN" anywhere counts
        {"APP.dat", 0},           // neither: refused
        {"FW.BIN/APP.HEX", 0},    // ".HEX" wins, and these bytes are no HEX
    };
    for (const auto& c : cases) {
        auto loaded = convert(c.path, bin);
        EXPECT_EQ(loaded.length, c.length) << c.path;
        if (c.length) {
            EXPECT_EQ(loaded.image[9], '9');
            EXPECT_EQ(loaded.image[10], 0);
            EXPECT_EQ(loaded.image[11], 0);
        }
    }
    // A path naming both formats is read as HEX, and a real HEX text there loads as one data byte
    // padded to 4.
    EXPECT_EQ(convert("FW.BIN/APP.HEX", record(0, 0, {5}) + kEnd).length, 4u);
}

TEST(FirmwareLoader, LoadsFilesAndRefusesMissingEmptyAndOversizedOnes) {
    test::TempDir dir;
    auto buffer = std::make_unique<std::uint8_t[]>(kImageCapacity);
    ImageBuffer image(buffer.get(), kImageCapacity);
    // An empty file, a missing file, a file one byte over capacity and a null path all return 0,
    // the loader's only failure value.
    EXPECT_EQ(loadFirmwareImage(dir.write("a.bin", std::string(8, 'x')).c_str(), image), 8u);
    EXPECT_EQ(loadFirmwareImage(dir.write("empty.bin", std::string()).c_str(), image), 0u);
    EXPECT_EQ(loadFirmwareImage((dir / "missing.bin").c_str(), image), 0u);
    EXPECT_EQ(loadFirmwareImage(dir.write("big.bin", std::string(kImageCapacity + 1, 'x')).c_str(), image),
              0u);
    EXPECT_EQ(loadFirmwareImage(nullptr, image), 0u);
}

// Files far beyond what an image can need are refused without reading them
// whole: a sparse file of 1 TiB, an endless device, and a HEX text one byte
// past its limit.
TEST(FirmwareLoader, RefusesHugeFilesAndEndlessDevicesWithoutReadingThemWhole) {
    test::TempDir dir;
    auto buffer = std::make_unique<std::uint8_t[]>(kImageCapacity);
    ImageBuffer image(buffer.get(), kImageCapacity);
    for (const char* name : {"huge.bin", "huge.hex"}) {
        const auto path = dir / name;
        // resize_file makes a sparse file, so the 1 TiB size costs no disk space; both formats
        // must refuse it without reading it all.
        std::filesystem::resize_file(dir.write(name, std::string()), std::uintmax_t{1} << 40);
        EXPECT_EQ(loadFirmwareImage(path.c_str(), image), 0u) << name;
    }
    for (const char* name : {"zero.bin", "zero.hex"}) {
        const auto path = dir / name;
        // /dev/zero never ends, so the loader can return only if its read is bounded.
        std::filesystem::create_symlink("/dev/zero", path);
        EXPECT_EQ(loadFirmwareImage(path.c_str(), image), 0u) << name;
    }
    // A HEX text at its limit is read: padded with blank lines after the end
    // record, it still loads.
    const std::string hex = record(0, 0, {1, 2, 3, 4}) + kEnd;
    // The blank-line padding makes the file exactly PROBIX_MAX_HEX_FILE bytes long.
    std::string atLimit = hex + std::string(PROBIX_MAX_HEX_FILE - hex.size(), '\n');
    EXPECT_EQ(loadFirmwareImage(dir.write("limit.hex", atLimit).c_str(), image), 4u);
    // One extra byte crosses the limit, so the same valid content is now refused.
    EXPECT_EQ(loadFirmwareImage(dir.write("over.hex", atLimit + "\n").c_str(), image), 0u);
}

}  // namespace
}  // namespace zyn::probix
