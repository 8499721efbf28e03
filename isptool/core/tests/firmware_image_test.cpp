/*
 * Tests how firmware files become FirmwareImage contents: user images, IAP images and their start
 * address, the merged image, file name checks and SHA-1 file digests. The fixture makes a KX55x
 * chip with 0x4000 bytes of flash the current chip and builds a LoaderContext over the log, state,
 * profile and ImageSources view. Each loader reads its file name from the view, logs green
 * progress lines or a red failure line, records the last used name in the profile, and is bounded
 * by the chip's flash. Test files come from IntelHexWriter, test::hexImage and pattern bytes, so
 * every expected byte is known.
 */
#include "isptool/core/firmware_image.h"

#include <gtest/gtest.h>

#include "isptool/core/file_digest.h"
#include "platform/files/file_io.h"
#include "tests/support/intel_hex.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

using test::IntelHexWriter;

class FirmwareImageTest : public ::testing::Test {
  protected:
    // The profile file lives in the temporary folder. state points at chip, so chip must outlive
    // every call made through ctx.
    FirmwareImageTest() : profile(dir / "profile.ini") {
        chip.name = "KX557";
        chip.McuType = kSeriesKX55x;
        // 0x4000 = 16,384 bytes, the bound for every image in these tests unless a test raises it.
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
    // Members are initialised in declaration order, so ctx is built after all the objects it
    // refers to.
    LoaderContext ctx{log, state, &profile, view};
};

// 1001 bytes placed at 0x08000000 load from offset 0, so the base address does not count toward
// the length. capacity goes in as the flash size and comes out as the loaded length. The buffer
// may be larger than dwLength.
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
    // 40 hex characters, one per 4 bits of a 160-bit SHA-1 digest.
    ASSERT_EQ(digest.size(), 40u);
    // Name and size are logged in green and the hash in the default colour, in this order.
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{"** User file name:" + view.userFile, kLogGreen},
                                                 {"** Download bytes:1001 B", kLogGreen},
                                                 {"User file HASH: " + digest, kLogDefault}}));
}

// A file name with line breaks loads, but the profile does not take it: it
// would have written settings of its own (here the network port).
TEST_F(FirmwareImageTest, AFileNameWithLineBreaksIsNotWrittenIntoTheProfile) {
    // Sets a known value first, so any change made through the file name would show.
    ASSERT_TRUE(profile.writeInt("NetSetting", "PORT", 20002));
    view.userFile = dir.write("fw\n[NetSetting]\nPORT=31337\n.bin", test::patternBytes(64)).string();
    std::uint32_t capacity = chip.MaxFlashSize;
    FirmwareImage image;
    ASSERT_TRUE(LoadUserImage(ctx, capacity, image));
    EXPECT_EQ(profile.getInt("NetSetting", "PORT", 0), 20002);
    EXPECT_EQ(profile.getString("AppPara", "LastHexFile"), "");
    const auto lines = texts();
    // The refusal is logged, not treated as a load failure.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "The profile did not keep the file name"), lines.end());
}

// Whether a file is read as Intel HEX depends only on its name. "fw.hx" is not a hex name, so the
// hex text loads as raw bytes and its length is the text's length. The other names load the 2 data
// bytes.
TEST_F(FirmwareImageTest, FileKindFollowsTheNameAlone) {
    const std::string hex = IntelHexWriter().data(0, {0xAA, 0xBB}).end().text();
    struct Case {
        const char* name;
        std::uint32_t length;
    } cases[] = {{"fw.HEX.bak", 2},     {"fw.hx", static_cast<std::uint32_t>(hex.size())},
                 {"dir.hex/fw.bin", 2}, {"fw.ihx", 2},
                 {"FW.IHX", 2},         {"fw.iHex", 2}};
    for (const auto& c : cases) {
        view.userFile = dir.write(c.name, hex).string();
        std::uint32_t capacity = chip.MaxFlashSize;
        FirmwareImage image;
        ASSERT_TRUE(LoadUserImage(ctx, capacity, image)) << c.name;
        EXPECT_EQ(image.dwLength, c.length) << c.name;
    }
}

// Any ".hex", ".ihx" or ".ihex", in any case and anywhere in the path (a ".bak" suffix, a folder
// name), makes a hex file. ".bin" anywhere also passes the type check. "fw.hx", "fw.ih", "fwhex",
// ".elf" and an empty path fail both.
TEST(FirmwareFileNames, KindAndTypeFollowTheName) {
    struct Case {
        const char* path;
        bool hex;       // read as Intel HEX
        bool firmware;  // passes the file type check
    } cases[] = {
        {"fw.hex", true, true},         {"FW.IHX", true, true},   {"fw.ihex", true, true},
        {"fw.Hex.bak", true, true},     {"fw.bin", false, true},  {"a.BIN/fw.txt", false, true},
        {"dir.ihx/fw.bin", true, true}, {"fw.hx", false, false},  {"fw.ih", false, false},
        {"fwhex", false, false},        {"fw.elf", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isHexFileName(c.path), c.hex) << c.path;
        EXPECT_EQ(isFirmwareFileName(c.path), c.firmware) << c.path;
    }
}

TEST(FirmwareFileNames, NamesTheSystemCannotOpenAreTooLong) {
    // components folders of 100 characters with their slash, then a file name
    auto path = [](std::size_t components, std::size_t last) {
        std::string p;
        for (std::size_t i = 0; i < components; ++i) {
            p += "/" + std::string(99, 'd');
        }
        return p + "/" + std::string(last, 'f');
    };
    struct Case {
        std::string path;
        bool tooLong;
    } cases[] = {
        {path(40, 94), false},  // 4,095 characters
        {path(40, 95), true},   // 4,096: no room left for the terminating NUL
        {path(60, 10), true},   // far over
        {path(1, 255), false},  // the longest name of one folder entry
        {path(1, 256), true},   // one character more
        {"relative/" + std::string(256, 'x') + "/fw.hex", true},  // a folder's name
        {"fw.hex", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isFileNameTooLong(c.path), c.tooLong) << c.path.size();
    }
}

// Each bad input gives exactly one red message, in English or in Chinese. A file with no data
// bytes is "empty" whether it is an empty binary, only an end record, or a zero-length data
// record.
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
        // The chip's flash is the buffer: this record lies beyond it.
        {"far.hex", IntelHexWriter().linear(0x0001).data(0, {1}).end().text(), false, "Too large file"},
        {"empty.bin", "", false, "User file is empty"},
        {"end-only.hex", IntelHexWriter().end().text(), false, "User file is empty"},
        {"end-only2.hex", IntelHexWriter().end().text(), true, "用户程序文件为空"},
        {"no-bytes.hex", IntelHexWriter().data(0x100, {}).end().text(), false, "User file is empty"},
    };
    for (const auto& c : cases) {
        log.setChinese(c.chinese);
        // The "missing" case names a file that is never written.
        view.userFile = std::string_view(c.name).starts_with("missing")
                            ? (dir / c.name).string()
                            : dir.write(c.name, c.content).string();
        std::uint32_t capacity = chip.MaxFlashSize;
        FirmwareImage image;
        EXPECT_FALSE(LoadUserImage(ctx, capacity, image)) << c.name;
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(), (LogLine{c.message, kLogRed})) << c.name;
    }
    // No failed load marks the user file as loaded.
    EXPECT_FALSE(state.g_blUserLoaded);
}

// With 0x10000 bytes of flash, a hex record loads at its address with zeros below it, and the
// reported length runs to its last byte: boot ends at 0x7E00 + 0x600 = 0x8400. Data ending at
// 0x10000 fits, and one byte further is refused.
TEST_F(FirmwareImageTest, UserImageIsBoundedByTheChipsFlash) {
    chip.MaxFlashSize = 0x10000;
    // Builds the expected image: address zero bytes, then the data.
    auto at = [](std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint8_t> image(address);
        image.insert(image.end(), bytes.begin(), bytes.end());
        return image;
    };
    auto text = [](const std::vector<std::uint8_t>& bytes) {
        return std::string(bytes.begin(), bytes.end());
    };
    // Cuts the text at the last ':', dropping the end record so another record set can be
    // appended.
    auto withoutEnd = [](std::string hex) { return hex.substr(0, hex.rfind(':')); };
    const auto boot = test::patternBytes(0x600, 3);
    const auto tail = test::patternBytes(0x100, 4);
    const auto flash = test::patternBytes(0x10000, 5);
    struct Case {
        const char* name;
        std::string content;
        // A flash-sized binary fits and one extra byte is refused, the same limit as for hex.
        std::vector<std::uint8_t> image;  // empty: refused as too large
    } cases[] = {
        {"boot.hex", test::hexImage(boot, 0x7E00), at(0x7E00, boot)},  // a boot loader far above a small file
        {"top.hex", test::hexImage(tail, 0xFF00), at(0xFF00, tail)},
        {"past.hex", test::hexImage(tail, 0xFF01), {}},
        {"mapped.ihx", test::hexImage(flash, 0x08000000), flash},
        {"flash.bin", text(flash), flash},
        {"past.bin", text(flash) + "x", {}},
        // Code at 0 and a configuration area at 0x10001000: beyond the flash,
        // not folded onto the code.
        {"config.hex",
         withoutEnd(test::hexImage(flash, 0)) +
             IntelHexWriter().linear(0x1000).data(0x10C0, {1, 2}).end().text(),
         {}},
    };
    for (const auto& c : cases) {
        log.Clear();
        view.userFile = dir.write(c.name, c.content).string();
        std::uint32_t capacity = chip.MaxFlashSize;
        FirmwareImage image;
        const bool loaded = LoadUserImage(ctx, capacity, image);
        if (c.image.empty()) {
            EXPECT_FALSE(loaded) << c.name;
            EXPECT_EQ(lastLine(), "Too large file") << c.name;
            continue;
        }
        EXPECT_TRUE(loaded) << c.name << ": " << lastLine();
        EXPECT_EQ(capacity, c.image.size()) << c.name;
        EXPECT_TRUE(std::ranges::equal(image.bytes(), c.image)) << c.name;
    }
}

// Rewriter rewrites the file each time a "** " progress line is logged, that is, after the loader
// has read it. Both digests must still equal the digest of the original text.
TEST_F(FirmwareImageTest, LoggedDigestIsOfTheBytesLoaded) {
    // The file changes on disk while the loader logs: the digest must still
    // be the one of what was read, and so of what goes to the chip.
    struct Rewriter : RecordLogObserver {
        std::string path;
        void lineAdded(std::size_t, const LogLine& line) override {
            if (line.text.starts_with("** ")) {
                platform::writeFileAtomically(path, "changed");
            }
        }
        void lineReplaced(std::size_t, const LogLine&) override {}
    } rewriter;
    log.setObserver(&rewriter);
    const std::string hex = IntelHexWriter().data(0, {1, 2, 3, 4}).end().text();
    // Computed from the text in memory, so it cannot see the rewrite.
    const std::string expected =
        sha1Hex(std::span(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()));

    view.userFile = rewriter.path = dir.write("fw.hex", hex).string();
    std::uint32_t capacity = chip.MaxFlashSize;
    FirmwareImage user;
    ASSERT_TRUE(LoadUserImage(ctx, capacity, user));
    EXPECT_EQ(user.fileSha1, expected);
    EXPECT_EQ(lastLine(), "User file HASH: " + expected);

    view.iapFile = rewriter.path = dir.write("iap.hex", hex).string();
    capacity = chip.MaxFlashSize;
    std::uint32_t start = 0;
    FirmwareImage iap;
    ASSERT_TRUE(LoadIapImage(ctx, iap, start, capacity));
    EXPECT_EQ(iap.fileSha1, expected);
    EXPECT_EQ(lastLine(), "IAP file HASH: " + expected);
    // Detached because rewriter is local and the log outlives this test.
    log.setObserver(nullptr);
}

// Over-long names are reported as "File name too long", never as "File not exist".
// BuildMergedImage says which file failed: "IAP" for the IAP name, and the ISP wording for the
// user name, here in Chinese.
TEST_F(FirmwareImageTest, TooLongFileNamesAreNotReportedMissing) {
    const std::string longPath = (dir / std::string(300, 'n')).string() + ".hex";
    std::uint32_t capacity = chip.MaxFlashSize;
    FirmwareImage image;
    view.userFile = longPath;
    EXPECT_FALSE(LoadUserImage(ctx, capacity, image));
    EXPECT_EQ(log.lines().back(), (LogLine{"File name too long", kLogRed}));

    view.userFile = dir.write("fw.bin", "abc").string();
    // The user file is valid here, so only the IAP name can cause the refusal.
    view.iapFile = std::string(5000, 'p');
    std::uint32_t start = 0;
    EXPECT_FALSE(LoadIapImage(ctx, image, start, capacity));
    EXPECT_EQ(lastLine(), "File name too long");
    EXPECT_FALSE(ReadIapStartAddress(ctx, start));
    EXPECT_EQ(lastLine(), "File name too long");

    view.iapEnabled = true;
    EXPECT_FALSE(BuildMergedImage(ctx, image));
    EXPECT_EQ(lastLine(), "IAP File name too long");
    view.iapEnabled = false;
    view.userFile = longPath;
    log.setChinese(true);
    EXPECT_FALSE(BuildMergedImage(ctx, image));
    EXPECT_EQ(lastLine(), "ISP文件名太长");
}

// A hex IAP sets start to 0x3000 and capacity to the 8 data bytes loaded. The logged size is the
// file's size in characters, and the buffer is the whole flash.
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
    // A binary IAP leaves capacity at the flash size, and one byte over the flash is refused.
    EXPECT_EQ(capacity, chip.MaxFlashSize);  // a binary reports the whole capacity

    view.iapFile = dir.write("big.bin", test::patternBytes(chip.MaxFlashSize + 1)).string();
    capacity = chip.MaxFlashSize;
    EXPECT_FALSE(LoadIapImage(ctx, image, start, capacity));
    EXPECT_EQ(lastLine(), "Too large file");
}

// A hex file replaces the address (0x2804 gives 0x2800). A binary returns true and keeps the
// previous value. A missing file returns false.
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

// Without IAP, a hex user image of 1001 bytes is padded with zeros to 1004, and g_dwImageLen
// follows. The same bytes as a binary keep 1001. merged is reused by the second call.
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

// The user program goes at 0 and the IAP at address 0x3000. A short IAP (0x1000 bytes) is placed
// at the address, giving 0x4000 bytes. A flash-image IAP of 0x3800 bytes keeps its own layout.
// Outside KX57x its bytes below the address stay and its first 4 bytes are copied to 0x3000. On
// KX57x everything below the address is zero except the user program.
TEST_F(FirmwareImageTest, MergedImageWithBinaryIapPlacesItsResetVector) {
    const auto user = test::patternBytes(0x800, 9);
    const auto shortIap = test::patternBytes(0x1000, 7);  // the IAP code alone
    const auto flashIap = test::patternBytes(0x3800, 8);  // a flash image from 0
    // What the chip gets: the user program at 0, the IAP part as laid out.
    auto image = [&](const std::vector<std::uint8_t>& iapPart) {
        auto bytes = iapPart;
        std::copy(user.begin(), user.end(), bytes.begin());
        return bytes;
    };
    auto shortAtAddress = std::vector<std::uint8_t>(0x3000);
    shortAtAddress.insert(shortAtAddress.end(), shortIap.begin(), shortIap.end());
    auto flashWithVector = flashIap;  // outside KX57x the first 4 bytes also go to the address
    std::copy_n(flashIap.begin(), 4, flashWithVector.begin() + 0x3000);
    auto flashAboveUser = flashIap;  // KX57x: the user program owns everything below the address
    std::fill_n(flashAboveUser.begin(), 0x3000, std::uint8_t{0});
    struct Case {
        const char* name;
        std::int32_t series;
        const std::vector<std::uint8_t>& iap;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {"KX55x, shorter than the address", kSeriesKX55x, shortIap, image(shortAtAddress)},
        {"KX57x, shorter than the address", kSeriesKX57x, shortIap, image(shortAtAddress)},
        {"KX55x, flash image", kSeriesKX55x, flashIap, image(flashWithVector)},
        {"KX57x, flash image", kSeriesKX57x, flashIap, image(flashAboveUser)},
    };
    view.userFile = dir.write("fw.bin", user).string();
    view.iapEnabled = true;
    for (const auto& c : cases) {
        state.g_dwSeriesIdx = c.series;
        // The family code must match the series, or the IAP part is not used.
        view.familyCode = seriesTraits(c.series).familyCode;
        view.iapFile = dir.write("iap.bin", c.iap).string();
        view.iapAddressText = "3000";
        FirmwareImage merged;
        EXPECT_TRUE(BuildMergedImage(ctx, merged)) << c.name << ": " << lastLine();
        EXPECT_EQ(merged.dwIapStart, 0x3000u) << c.name;
        EXPECT_EQ(state.g_dwImageLen, c.expected.size()) << c.name;
        EXPECT_TRUE(std::ranges::equal(merged.bytes(), c.expected)) << c.name;
    }

    // The IAP box of another series does not count.
    state.g_dwSeriesIdx = kSeriesKX56x;
    FirmwareImage merged;
    ASSERT_TRUE(BuildMergedImage(ctx, merged));
    EXPECT_EQ(merged.dwLength, 0x800u);
}

// The user part alone must fit the 0x4000-byte flash: exactly 0x4000 loads as binary or as mapped
// hex, and two bytes at 0x3FFF reach 0x4001 and are refused. An empty user part is refused with or
// without IAP.
TEST_F(FirmwareImageTest, MergedUserPartIsBoundedByTheFlashAndNeverEmpty) {
    auto text = [](const std::vector<std::uint8_t>& bytes) {
        return std::string(bytes.begin(), bytes.end());
    };
    const auto flash = test::patternBytes(0x4000);
    struct Case {
        const char* name;
        std::string content;
        bool iap;
        const char* message;  // null: loads
    } cases[] = {
        {"flash.bin", text(flash), false, nullptr},
        {"flash.hex", test::hexImage(flash, 0x08000000), false, nullptr},
        {"past.bin", text(flash) + "x", false, "Too large file"},
        {"past.hex", IntelHexWriter().data(0x3FFF, {1, 2}).end().text(), false, "Too large file"},
        {"config.hex", IntelHexWriter().data(0, {1}).linear(0x1000).data(0x10C0, {2}).end().text(), false,
         "Too large file"},
        {"empty.bin", "", false, "ISP File is empty"},
        {"end-only.hex", IntelHexWriter().end().text(), false, "ISP File is empty"},
        {"empty-with-iap.bin", "", true, "ISP File is empty"},
        {"end-only-with-iap.ihx", IntelHexWriter().end().text(), true, "ISP File is empty"},
    };
    view.iapFile = dir.write("iap.bin", test::patternBytes(0x100)).string();
    view.iapAddressText = "3000";
    for (const auto& c : cases) {
        log.Clear();
        view.iapEnabled = c.iap;
        view.userFile = dir.write(c.name, c.content).string();
        FirmwareImage merged;
        if (c.message == nullptr) {
            EXPECT_TRUE(BuildMergedImage(ctx, merged)) << c.name << ": " << lastLine();
            EXPECT_TRUE(std::ranges::equal(merged.bytes(), flash)) << c.name;
            continue;
        }
        EXPECT_FALSE(BuildMergedImage(ctx, merged)) << c.name;
        EXPECT_EQ(lastLine(), c.message) << c.name;
    }
}

// A hex IAP with data at 0x3804 moves the address to 0x3800. The new text is written into the
// view, and iapAddressChanged is called once with it. The merged image runs to the IAP's last
// byte, 0x3806.
TEST_F(FirmwareImageTest, MergedImageWithHexIapWritesTheFoundAddressBack) {
    int recollected = 0;
    view.iapAddressChanged = [&](const std::string& text) {
        EXPECT_EQ(text, view.iapAddressText);
        ++recollected;
    };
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

// The user program is 0x3001 bytes and the IAP 0x100. The address must be bare hex ("0x3000" and
// "" are refused), and address + 4 must stay below the flash size (0x3FFC + 4 = 0x4000). A valid
// 0x3000 still fails because the user program is one byte longer than the room below it.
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

// Digests are uppercase hex. The empty input and "abc" are the standard SHA-1 known answers. A
// missing file and a folder both give an empty string. A 200,000-byte file must match the
// in-memory digest of the same bytes.
TEST(FileDigest, KnownAnswersAndUnreadableFiles) {
    test::TempDir dir;
    EXPECT_EQ(fileSha1Hex(dir.write("empty", "")), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(fileSha1Hex(dir.write("abc", "abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    auto big = test::patternBytes(200'000);
    EXPECT_EQ(fileSha1Hex(dir.write("big", big)), sha1Hex(big));
    EXPECT_EQ(fileSha1Hex(dir / "missing"), "");
    EXPECT_EQ(fileSha1Hex(dir.path()), "");
    // Around the 64-byte block: the padding fits (55), spills into a second
    // block (56), and whole blocks (64, 128). Bytes 0, 1, 2, ...
    const struct {
        std::size_t size;
        const char* digest;
    } blocks[] = {
        {55, "8AE2D46729CFE68FF927AF5EEC9C7D1B66D65AC2"},
        {56, "636E2EC698DAC903498E648BD2F3AF641D3C88CB"},
        {64, "C6138D514FFA2135BFCE0ED0B8FAC65669917EC7"},
        {128, "E6434BC401F98603D7EDA504790C98C67385D535"},
    };
    for (const auto& b : blocks) {
        std::vector<std::uint8_t> bytes(b.size);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i);
        }
        EXPECT_EQ(fileSha1Hex(dir.write("block", bytes)), b.digest) << b.size;
    }
}

}  // namespace
}  // namespace zyn::isp
