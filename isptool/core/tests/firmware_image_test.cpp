#include "isptool/core/firmware_image.h"

#include <gtest/gtest.h>

#include "isptool/core/file_digest.h"
#include "tests/support/intel_hex.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

using test::IntelHexWriter;

class FirmwareImageTest : public ::testing::Test {
  protected:
    FirmwareImageTest() : profile(dir / "profile.ini") {
        chip.name = "KX557";
        chip.McuType = kSeriesKX55x;
        chip.MaxFlashSize = 0x4000;
        state.g_pCurChip = &chip;
        state.g_dwSeriesIdx = kSeriesKX55x;
        view.familyCode = kFamilyKX55x;
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& line : log.lines()) {
            out.push_back(line.text);
        }
        return out;
    }
    std::string lastLine() const { return log.lines().empty() ? "" : log.lines().back().text; }

    test::TempDir dir;
    RecordLog log;
    IspState state;
    platform::UserProfile profile;
    ImageSources view;
    ChipDesc chip;
    LoaderContext ctx{log, state, &profile, view};
};

TEST_F(FirmwareImageTest, UserHexImageIsLoggedRememberedAndDigested) {
    auto code = test::patternBytes(1001);
    view.userFile = dir.write("fw.hex", test::hexImage(code, 0x08000000)).string();
    std::uint32_t capacity = chip.MaxFlashSize;
    FirmwareImage image;
    ASSERT_TRUE(LoadUserImage(ctx, capacity, image));
    EXPECT_EQ(capacity, 1001u);
    EXPECT_EQ(image.dwLength, 1001u);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), image.bytes().begin()));
    EXPECT_GE(image.pbData.size(), 1001u);
    EXPECT_TRUE(state.g_blUserLoaded);
    EXPECT_EQ(profile.getString("AppPara", "LastHexFile"), view.userFile);
    auto digest = fileSha1Hex(view.userFile);
    ASSERT_EQ(digest.size(), 40u);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"** User file name:" + view.userFile, kLogGreen},
                                                 {"** Download bytes:1001 B", kLogGreen},
                                                 {"User file HASH: " + digest, kLogDefault}}));
}

TEST_F(FirmwareImageTest, FileKindFollowsTheNameAlone) {
    const std::string hex = IntelHexWriter().data(0, {0xAA, 0xBB}).end().text();
    struct Case {
        const char* name;
        std::uint32_t length;
    } cases[] = {{"fw.HEX.bak", 2}, {"fw.hx", static_cast<std::uint32_t>(hex.size())}, {"dir.hex/fw.bin", 2}};
    for (const auto& c : cases) {
        view.userFile = dir.write(c.name, hex).string();
        std::uint32_t capacity = chip.MaxFlashSize;
        FirmwareImage image;
        ASSERT_TRUE(LoadUserImage(ctx, capacity, image)) << c.name;
        EXPECT_EQ(image.dwLength, c.length) << c.name;
    }
}

TEST_F(FirmwareImageTest, UserImageFailuresAreReportedInRed) {
    struct Case {
        const char* name;
        std::string content;
        bool chinese;
        const char* message;
    } cases[] = {
        {"missing.hex", "", false, "File not exist"},
        {"bad.hex", "garbage\r\n", false, "Wrong Hex File"},
        {"bad2.hex", "garbage\r\n", true, "错误的文件3"},
        {"huge.bin", std::string(8 * 0x4000 + 1, 'x'), false, "Too large file"},
        // Twice the file length is the buffer: this record lies far beyond it.
        {"far.hex", IntelHexWriter().linear(0x0001).data(0, {1}).end().text(), false, "Too large file"},
    };
    for (const auto& c : cases) {
        log.setChinese(c.chinese);
        view.userFile = c.content.empty() ? (dir / c.name).string() : dir.write(c.name, c.content).string();
        std::uint32_t capacity = chip.MaxFlashSize;
        FirmwareImage image;
        EXPECT_FALSE(LoadUserImage(ctx, capacity, image)) << c.name;
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(), (LogLine{c.message, kLogRed})) << c.name;
    }
    EXPECT_FALSE(state.g_blUserLoaded);
}

TEST_F(FirmwareImageTest, IapImageReportsTheFileSizeAndHoldsTheCapacity) {
    auto text = IntelHexWriter().data(0x0000, {0x02, 0x30, 0, 0}).data(0x3004, {1, 2, 3, 4}).end().text();
    view.iapFile = dir.write("iap.hex", text).string();
    FirmwareImage image;
    std::uint32_t start = 0;
    std::uint32_t capacity = chip.MaxFlashSize;
    ASSERT_TRUE(LoadIapImage(ctx, image, start, capacity));
    EXPECT_EQ(start, 0x3000u);
    EXPECT_EQ(capacity, 8u);
    EXPECT_EQ(image.pbData.size(), chip.MaxFlashSize);
    EXPECT_EQ(texts()[1], "** IAP file size:" + std::to_string(text.size()) + " B");
    EXPECT_EQ(profile.getString("AppPara", "LastIAPHexFile"), view.iapFile);

    view.iapFile = dir.write("iap.bin", test::patternBytes(100)).string();
    capacity = chip.MaxFlashSize;
    ASSERT_TRUE(LoadIapImage(ctx, image, start, capacity));
    EXPECT_EQ(capacity, chip.MaxFlashSize);  // a binary reports the whole capacity

    view.iapFile = dir.write("big.bin", test::patternBytes(chip.MaxFlashSize + 1)).string();
    capacity = chip.MaxFlashSize;
    EXPECT_FALSE(LoadIapImage(ctx, image, start, capacity));
    EXPECT_EQ(lastLine(), "Too large file");
}

TEST_F(FirmwareImageTest, ReadIapStartAddressOnlyReplacesAFoundStart) {
    view.iapFile = dir.write("iap.hex", IntelHexWriter().data(0x2804, {1}).end().text()).string();
    std::uint32_t address = 0x1234;
    ASSERT_TRUE(ReadIapStartAddress(ctx, address));
    EXPECT_EQ(address, 0x2800u);
    view.iapFile = dir.write("iap.bin", "abc").string();
    ASSERT_TRUE(ReadIapStartAddress(ctx, address));
    EXPECT_EQ(address, 0x2800u);
    view.iapFile = (dir / "none.hex").string();
    EXPECT_FALSE(ReadIapStartAddress(ctx, address));
}

TEST_F(FirmwareImageTest, MergedImageWithoutIapIsRoundedToFourBytes) {
    view.userFile = dir.write("fw.hex", test::hexImage(test::patternBytes(1001), 0)).string();
    FirmwareImage merged;
    ASSERT_TRUE(BuildMergedImage(ctx, merged));
    EXPECT_EQ(merged.dwLength, 1004u);
    EXPECT_EQ(state.g_dwImageLen, 1004u);
    EXPECT_EQ(merged.pbData[1001], 0);
    EXPECT_EQ(merged.pbData[1002], 0);
    EXPECT_EQ(merged.pbData[1003], 0);

    view.userFile = dir.write("fw.bin", test::patternBytes(1001)).string();
    ASSERT_TRUE(BuildMergedImage(ctx, merged));
    EXPECT_EQ(merged.dwLength, 1001u);
}

TEST_F(FirmwareImageTest, MergedImageWithBinaryIapPlacesItsResetVector) {
    auto iap = test::patternBytes(0x1000, 7);
    auto user = test::patternBytes(0x800, 9);
    view.iapFile = dir.write("iap.bin", iap).string();
    view.userFile = dir.write("fw.bin", user).string();
    view.iapEnabled = true;
    view.iapAddressText = "3000";
    FirmwareImage merged;
    ASSERT_TRUE(BuildMergedImage(ctx, merged));
    EXPECT_EQ(merged.dwLength, 0x4000u);
    EXPECT_EQ(merged.dwIapStart, 0x3000u);
    EXPECT_TRUE(std::equal(iap.begin(), iap.begin() + 4, merged.pbData.begin() + 0x3000));
    EXPECT_TRUE(std::equal(user.begin(), user.end(), merged.pbData.begin()));

    // The IAP box of another series does not count.
    state.g_dwSeriesIdx = kSeriesKX56x;
    ASSERT_TRUE(BuildMergedImage(ctx, merged));
    EXPECT_EQ(merged.dwLength, 0x800u);
}

TEST_F(FirmwareImageTest, MergedImageWithHexIapWritesTheFoundAddressBack) {
    int recollected = 0;
    view.iapAddressChanged = [&] { ++recollected; };
    view.iapEnabled = true;
    view.iapFile =
        dir.write("iap.hex",
                  IntelHexWriter().data(0, {0xE1, 0xE2, 0xE3, 0xE4}).data(0x3804, {7, 8}).end().text())
            .string();
    view.userFile = dir.write("fw.hex", IntelHexWriter().data(0, {1, 2, 3}).end().text()).string();
    FirmwareImage merged;
    ASSERT_TRUE(BuildMergedImage(ctx, merged));
    EXPECT_EQ(view.iapAddressText, "3800");
    EXPECT_EQ(recollected, 1);
    EXPECT_EQ(merged.dwLength, 0x3806u);
    EXPECT_EQ(std::vector(merged.pbData.begin(), merged.pbData.begin() + 3),
              (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::vector(merged.pbData.begin() + 0x3800, merged.pbData.begin() + 0x3806),
              (std::vector<std::uint8_t>{0xE1, 0xE2, 0xE3, 0xE4, 7, 8}));
}

TEST_F(FirmwareImageTest, MergedImageRefusals) {
    view.iapEnabled = true;
    view.userFile = dir.write("fw.bin", test::patternBytes(0x3001)).string();
    view.iapFile = dir.write("iap.bin", test::patternBytes(0x100)).string();
    struct Case {
        const char* iapAddress;
        const char* message;
    } cases[] = {
        {"0x3000", "Invalid IAP Address!"},
        {"", "Invalid IAP Address!"},
        {"3FFC", "Invalid IAP Address!"},                // address + 4 reaches the flash size
        {"3000", "The size of UserFile is over flow!"},  // user program runs into the IAP
    };
    for (const auto& c : cases) {
        view.iapAddressText = c.iapAddress;
        FirmwareImage merged;
        EXPECT_FALSE(BuildMergedImage(ctx, merged)) << c.iapAddress;
        EXPECT_EQ(log.lines().back(), (LogLine{c.message, kLogRed})) << c.iapAddress;
    }
    // The IAP part alone is larger than the chip.
    view.iapFile = dir.write("iap2.bin", test::patternBytes(0x4001)).string();
    view.iapAddressText = "3000";
    FirmwareImage merged;
    EXPECT_FALSE(BuildMergedImage(ctx, merged));
    EXPECT_EQ(lastLine(), "IAP File is OverSize");

    view.iapFile = (dir / "none.bin").string();
    EXPECT_FALSE(BuildMergedImage(ctx, merged));
    EXPECT_EQ(lastLine(), "IAP File not exist");
}

TEST(FileDigest, KnownAnswersAndUnreadableFiles) {
    test::TempDir dir;
    EXPECT_EQ(fileSha1Hex(dir.write("empty", "")), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(fileSha1Hex(dir.write("abc", "abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    auto big = test::patternBytes(200'000);
    EXPECT_EQ(fileSha1Hex(dir.write("big", big)), sha1Hex(big));
    EXPECT_EQ(fileSha1Hex(dir / "missing"), "");
    EXPECT_EQ(fileSha1Hex(dir.path()), "");
}

}  // namespace
}  // namespace zyn::isp
