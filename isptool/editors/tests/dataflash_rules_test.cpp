// The DataFlash editor's rules: its files, address fields, Goto and Fill
// checks and texts.

#include "isptool/editors/dataflash_rules.h"

#include <gtest/gtest.h>

#include "isptool/core/download_session.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp::editors {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The cases show the match ignores case, needs a dot before "bin", and looks only at the last path
// component, though not only at its end: "dump.Bin.bak" counts.
TEST(DataFlashRules, OnlyBinFilesOpen) {
    struct Case {
        const char* path;
        bool bin;
    } cases[] = {
        {"a.bin", true}, {"A.BIN", true},           {"dump.Bin.bak", true},   {"a.hex", false},
        {"abin", false}, {"/x/y.bin/a.hex", false}, {"/x/y.hex/a.bin", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isBinFileName(c.path), c.bin) << c.path;
    }
}

// Each case checks that bytesRead is the smaller of file length and block size, that the block
// always has the requested size, and that bytes past the file are 0xFF.
TEST(DataFlashRules, AnOpenedFileFillsTheBlockAndTheRestIsErased) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::size_t fileBytes;
        std::size_t size;
        std::size_t read;
    } cases[] = {
        {"short.bin", 100, 1024, 100},
        {"exact.BIN", 256, 256, 256},
        {"long.bin", 2000, 1024, 1024},
        {"empty.bin", 0, 512, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes content(c.fileBytes);
        for (std::size_t i = 0; i < content.size(); ++i) {
            // i * 7 wraps modulo 256 in the cast, so an offset copy would not match the expected
            // bytes.
            content[i] = static_cast<std::uint8_t>(i * 7);
        }
        const auto file = loadDataFlashFile(dir.write(c.name, content), c.size);
        ASSERT_EQ(file.status, DataFlashFile::Status::kLoaded);
        EXPECT_EQ(file.bytesRead, c.read);
        ASSERT_EQ(file.block.size(), c.size);
        EXPECT_TRUE(std::equal(file.block.begin(), file.block.begin() + static_cast<std::ptrdiff_t>(c.read),
                               content.begin()));
        EXPECT_TRUE(std::all_of(file.block.begin() + static_cast<std::ptrdiff_t>(c.read), file.block.end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
    }
    // The file exists and is readable, so the name alone gives kNotBin.
    EXPECT_EQ(loadDataFlashFile(dir.write("a.hex", Bytes{1}), 16).status, DataFlashFile::Status::kNotBin);
    // A .bin name that cannot be opened is kUnreadable, not kNotBin.
    EXPECT_EQ(loadDataFlashFile(dir / "missing.bin", 16).status, DataFlashFile::Status::kUnreadable);
}

// An empty choice, as from a cancelled dialog, gives no path; a name without a .bin extension gets
// ".BIN" appended; any case of .bin is kept; a folder named .bin does not count.
TEST(DataFlashRules, SaveNamesGetTheirExtension) {
    struct Case {
        const char* chosen;
        std::optional<std::filesystem::path> written;
    } cases[] = {
        {"", std::nullopt},
        {"/tmp/data", "/tmp/data.BIN"},
        {"/tmp/data.bin", "/tmp/data.bin"},
        {"/tmp/DATA.BIN", "/tmp/DATA.BIN"},
        {"/tmp/data.Bin", "/tmp/data.Bin"},
        {"/tmp/x.bin/data", "/tmp/x.bin/data.BIN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dataFlashSaveName(c.chosen), c.written) << c.chosen;
    }
}

// After the "0x" prefix, at most the given number of digits are read, reading stops at the first
// non-hex character ("0x3g" is 3), lower case is accepted and no digits give 0.
TEST(DataFlashRules, MaskedFieldsReadUpToTheirDigits) {
    struct Case {
        const char* text;
        int digits;
        std::uint32_t value;
    } cases[] = {
        {"0x0010", 4, 0x10}, {"0xFFFF", 4, 0xFFFF}, {"0xab", 4, 0xAB}, {"0x", 4, 0},
        {"0x12", 4, 0x12},   {"0x1234", 2, 0x12},   {"0xFF", 2, 0xFF}, {"0x3g", 4, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseMaskedHex(c.text, c.digits), c.value) << c.text;
    }
}

// With a size of 1024, an address equal to the size or above is kBeyondSize, checked before the
// data length, as 0xFFFF with no data shows; an address at or past the data's end (100 of 100
// bytes, last index 99) is kNotEnoughData.
TEST(DataFlashRules, GotoNeedsAnAddressInsideTheSizeAndTheData) {
    struct Case {
        std::uint32_t address;
        std::size_t dataLength;
        GotoCheck check;
    } cases[] = {
        {0x15, 1024, GotoCheck::kOk},
        {0x3FF, 1024, GotoCheck::kOk},
        {0x400, 1024, GotoCheck::kBeyondSize},
        {0xFFFF, 0, GotoCheck::kBeyondSize},
        {0x200, 100, GotoCheck::kNotEnoughData},
        {100, 100, GotoCheck::kNotEnoughData},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkGoto(c.address, 1024, c.dataLength), c.check) << c.address;
    }
}

// End is inclusive, so start equal to end is one byte. Start beyond the size is reported before
// end before start, as {0x400, 0} shows.
TEST(DataFlashRules, FillChecksItsRange) {
    struct Case {
        std::uint32_t start, end;
        FillCheck check;
    } cases[] = {
        {0x10, 0x0F, FillCheck::kEndBeforeStart},
        {0x10, 0x10, FillCheck::kOk},
        {0, 0x3FF, FillCheck::kOk},
        {0x400, 0, FillCheck::kStartBeyondSize},
        {0x400, 0x500, FillCheck::kStartBeyondSize},
        {0, 0x400, FillCheck::kEndBeyondSize},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkFill(c.start, c.end, 1024), c.check) << c.start << "-" << c.end;
    }
}

// The range is inclusive; a range past the data pads the gap with zeros, and data longer than the
// size (8 here) is cut to it before filling.
TEST(DataFlashRules, FillSetsTheRangeAndGrowsTheData) {
    struct Case {
        const char* name;
        Bytes data;
        std::uint32_t start, end;
        Bytes after;
    } cases[] = {
        {"inside", {1, 2, 3, 4, 5, 6}, 1, 2, {1, 0xAA, 0xAA, 4, 5, 6}},
        {"one byte", {1, 2, 3}, 2, 2, {1, 2, 0xAA}},
        {"past the data: zeros between", {1, 2}, 4, 5, {1, 2, 0, 0, 0xAA, 0xAA}},
        {"no data", {}, 0, 1, {0xAA, 0xAA}},
        {"longer than the size: cut", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 0, {0xAA, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fillBlock(c.data, 8, c.start, c.end, 0xAA), c.after) << c.name;
    }
}

// A volume that is a multiple of 1024 is shown in K, else in B; the top address is the size minus
// one in hex without leading zeros, and size 0 gives empty text. The Goto and Fill labels show the
// size itself as the bound, and the column header's spacing widens with bytes per row.
TEST(DataFlashRules, Texts) {
    struct Case {
        std::string text;
        const char* expected;
    } cases[] = {
        {volumeText(256, false), "Volume 256B, addr: 0000H ~ FFH"},
        {volumeText(2048, false), "Volume 2K, addr: 0000H ~ 7FFH"},
        {volumeText(1024, true), "Data Flash容量1K，地址范围：0000H~3FFH"},
        {volumeText(512, true), "Data Flash容量512B，地址范围：0000H~1FFH"},
        {volumeText(0, false), ""},
        {gotoAddressLabel(1024, false), "Address (<400H):"},
        {gotoAddressLabel(256, true), "地址 (小于100H)："},
        {fillStartLabel(256, false), "StartAddr:<=0100H"},
        {fillEndLabel(2048, true), "填充末地址: 小于0800H"},
        {interfaceModeText(kInterfaceUsb, false), "USB Mode"},
        {interfaceModeText(kInterfaceSerial, false), "Serial download Mode"},
        {interfaceModeText(kInterfaceNetwork, true), "网络下载模式"},
        {openedFileText("a.bin", 100, false), "File: a.bin     Length:100 Bytes"},
        {gotoDoneText(0x15, false), "Addr: 0x15"},
        {gotoDoneText(0x3FF, true), "地址：0x3FF"},
        {editorText(EditorText::kEndBeyondSizeBox, false), "End address Must <7000H"},
        {editorText(EditorText::kEndBeyondSizeStatus, true), "末地址不能大于7000H"},
        {editorText(EditorText::kGoto, true), "Goto"},
        {columnHeader(8), "Address       HEX             ASCII"},
        {columnHeader(16), "Address                    HEX                       ASCII"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

}  // namespace
}  // namespace zyn::isp::editors
