/*
 * Checks the lab chip model apart from any transport. It covers how prepareLabChip turns a
 * catalogue model and version string into a spec or refuses the options, the per-series settings
 * each spec carries, and the chip's own memory rules. Flash accepts writes only over erased bytes
 * and only inside its size. compareFlash returns the offset of the first difference or -1 and can
 * skip the header word at 20. Read protection comes from the configuration word or from the flash
 * option word. MemoryStore ties a chip to two files, loading from them and saving on flush and on
 * destruction.
 */
#include "sim/bootloader/lab_chip.h"

#include <gtest/gtest.h>

#include "sim/bootloader/boot_loader_engine.h"
#include "sim/bootloader/memory_store.h"
#include "sim/bootloader/tests/lab_test_chips.h"
#include "tests/support/temp_dir.h"

namespace zyn::sim {
namespace {

using test::Bytes;

TEST(LabChip, CatalogueModelsBecomeLabChips) {
    // Version "2.10" becomes rawVersion 0x2100. The DataFlash address 0xF000 equals the 61440-byte
    // flash size, so the DataFlash sits right after the program flash.
    auto spec = test::labSpec("KX559", "2.10");
    EXPECT_EQ(spec.family, BootLoaderFamily::kKX55x);
    EXPECT_EQ(spec.flashSize, 61440u);
    EXPECT_EQ(spec.dataFlashSize, 4096u);
    EXPECT_EQ(spec.dataFlashAddress, 0xF000u);
    EXPECT_EQ(spec.chipType, 0x59);
    EXPECT_EQ(spec.rawVersion, 0x2100);

    LabOptions options;
    options.chip = "KX561";
    options.readProtected = true;
    std::string error;
    EXPECT_FALSE(prepareLabChip(labCatalogue(), options, "", error)) << "no read protection byte";
    EXPECT_NE(error.find("KX32F"), std::string::npos);
    options.readProtected = false;
    options.chip = "KX999";
    EXPECT_FALSE(prepareLabChip(labCatalogue(), options, "", error));
    options.chip = "KX561";
    // A version of "2.1" is refused, although "2.10" and "2.20" are accepted.
    options.version = "2.1";
    EXPECT_FALSE(prepareLabChip(labCatalogue(), options, "", error));
    options.version = "1.23";
    // A four-digit identity is refused, where labSpec's sixteen-digit one is accepted.
    options.identity = "0102";
    EXPECT_FALSE(prepareLabChip(labCatalogue(), options, "", error));
}

TEST(LabChip, EverySeriesGetsItsEngineLineSpeedsAndErasedDataFlash) {
    struct Case {
        const char* model;
        BootLoaderFamily family;
        std::vector<unsigned> bauds;
        std::uint8_t dataFlashErased;
        LibraryOptionStore options;
        bool debugStart;
    };
    const Case cases[] = {
        {"KX561", BootLoaderFamily::kKX56x, {115200}, 0xFF, LibraryOptionStore::kNone, false},
        {"KX565", BootLoaderFamily::kKX56x, {115200}, 0xFF, LibraryOptionStore::kNone, true},
        {"KX569", BootLoaderFamily::kKX56x, {115200}, 0xFF, LibraryOptionStore::kNone, true},
        {"KX552", BootLoaderFamily::kKX55x, {57600}, 0xFF, LibraryOptionStore::kNone, false},
        {"KX555", BootLoaderFamily::kKX55x, {57600}, 0x00, LibraryOptionStore::kNone, false},
        {"KX549C", BootLoaderFamily::kKX55x, {57600}, 0x00, LibraryOptionStore::kNone, false},
        {"KX575",
         BootLoaderFamily::kKX56x,
         {115200, 1000000, 2000000},
         0xFF,
         LibraryOptionStore::kKx57xWord,
         true},
        {"KX32F103", BootLoaderFamily::kKX56x, {115200}, 0xFF, LibraryOptionStore::kKx32OptionBytes, false},
        {"KX32V101", BootLoaderFamily::kKX56x, {115200}, 0xFF, LibraryOptionStore::kKx32OptionBytes, false},
    };
    // A LabChip built from each spec starts with its whole DataFlash at the series' erased value:
    // 0x00 for KX555 and KX549C, 0xFF for the other models listed.
    for (const auto& c : cases) {
        auto spec = test::labSpec(c.model);
        EXPECT_EQ(spec.family, c.family) << c.model;
        EXPECT_EQ(spec.serialBauds, c.bauds) << c.model;
        EXPECT_EQ(spec.dataFlashErased, c.dataFlashErased) << c.model;
        EXPECT_EQ(spec.library.options, c.options) << c.model;
        EXPECT_EQ(spec.library.debugStart, c.debugStart) << c.model;
        LabChip chip(spec);
        EXPECT_EQ(chip.dataFlashSnapshot(), Bytes(spec.dataFlashSize, c.dataFlashErased)) << c.model;
    }
    // reportedChipType is a field separate from chipType; for KX32V103 it is 0x30.
    EXPECT_EQ(test::labSpec("KX32V103").reportedChipType, 0x30) << "the information record names the type";
}

TEST(LabChip, ProgramsOnlyErasedBytesInsideTheMemory) {
    LabChip chip(test::labSpec("KX552"));
    // A fresh chip's flash is erased, so bytes 0 to 2 take 1, 2 and 3.
    EXPECT_TRUE(chip.programFlash(0, Bytes{1, 2, 3}));
    EXPECT_FALSE(chip.programFlash(2, Bytes{9})) << "byte 2 is programmed";
    // KX552 flash is 16384 bytes, so two bytes written from 16383 would cross the end.
    EXPECT_FALSE(chip.programFlash(16383, Bytes{1, 2})) << "past the end";
    chip.eraseFlash(0, 1024);
    // After the erase, byte 2 reads 0xFF again and takes the 9.
    EXPECT_TRUE(chip.programFlash(2, Bytes{9}));
    // compareFlash returns -1 on a match; otherwise it returns the offset of the first differing
    // byte, here 1.
    EXPECT_EQ(chip.compareFlash(0, Bytes{0xFF, 0xFF, 9}, false), -1);
    EXPECT_EQ(chip.compareFlash(0, Bytes{0xFF, 0xFE, 9}, false), 1);
}

TEST(LabChip, CompareNamesTheFirstDifferenceOutsideAMaskedHeaderWord) {
    LabChip chip(test::labSpec("KX565"));
    chip.eraseFlash(0, 4096);
    Bytes image(4096);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    ASSERT_TRUE(chip.programFlash(0, image));
    struct Case {
        std::size_t changed;  // byte flipped in the compared copy, or none
        bool mask;
        std::int64_t expected;
    };
    // changed = 4096 lies outside the copy, so nothing is flipped and both modes match. With the
    // mask, bytes 20 to 23 are ignored: a flip at 21 is hidden and one at 24 is reported, while
    // offset 0 is still compared.
    for (const Case& c : std::vector<Case>{{4096, false, -1},
                                           {4096, true, -1},
                                           {21, false, 21},
                                           {21, true, -1},
                                           {24, true, 24},
                                           {4095, false, 4095},
                                           {0, true, 0}}) {
        Bytes copy = image;
        if (c.changed < copy.size()) {
            copy[c.changed] ^= 0x01;
        }
        EXPECT_EQ(chip.compareFlash(0, copy, c.mask), c.expected) << c.changed << (c.mask ? " masked" : "");
    }
}

TEST(KeyXor, EachByteTakesTheKeyByteOfItsIndex) {
    const std::uint8_t key[4] = {0x11, 0x22, 0x44, 0x88};
    // The start offset shifts the key index. From 3, the first byte uses key[3] and the second
    // key[0]; since 4097 % 4 = 1, that run starts at key[1].
    for (std::uint64_t first : {0u, 3u, 4097u}) {
        Bytes data(53);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(i * 7);
        }
        const Bytes original = data;
        xorWithKey(data, first, key);
        for (std::size_t i = 0; i < data.size(); ++i) {
            ASSERT_EQ(data[i], original[i] ^ key[(first + i) % 4]) << "from " << first << ", byte " << i;
        }
    }
}

TEST(LabChip, ReadProtectionFollowsTheConfiguration) {
    LabChip kx55(test::labSpec("KX552"));
    EXPECT_FALSE(kx55.readProtected());
    // 0x42FF & 0x7FFF is still 0x42FF. The KX55x chip reads its protection from this configuration
    // word.
    kx55.writeConfigWord(0x42FF & 0x7FFF);
    EXPECT_TRUE(kx55.readProtected());

    LabChip kx56(test::labSpec("KX565"));
    EXPECT_FALSE(kx56.readProtected()) << "erased";
    Bytes header(24, 0);
    // The option word is flash bytes 20 to 23 read little-endian, so byte 23 holds its top eight
    // bits.
    header[23] = 0x60;  // option word 0x60000000: bits 23-12 clear
    kx56.programFlash(0, header);
    EXPECT_TRUE(kx56.readProtected());
}

TEST(MemoryStore, LoadsSavesAndSurvivesARestart) {
    zyn::test::TempDir dir;
    auto flashFile = dir / "flash.bin";
    auto dataFile = dir / "df.bin";
    dir.write("df.bin", Bytes{1, 2, 3});  // shorter than the DataFlash: the rest is erased
    {
        LabChip chip(test::labSpec("KX552"));
        MemoryStore store(chip, flashFile, dataFile);
        std::string error;
        // load succeeds although the flash file does not exist yet. The 3-byte DataFlash file sets
        // bytes 0 to 2, and byte 3 onward reads erased.
        ASSERT_TRUE(store.load(error)) << error;
        EXPECT_EQ(chip.dataFlashSnapshot()[2], 3);
        EXPECT_EQ(chip.dataFlashSnapshot()[3], kErased);
        // flush writes the whole 16384-byte KX552 flash, still all erased.
        ASSERT_TRUE(store.flush());
        EXPECT_EQ(zyn::test::readBytes(flashFile), Bytes(16384, kErased));
        chip.programFlash(100, Bytes{0x12, 0x34});
    }  // saved when the store goes
    auto saved = zyn::test::readBytes(flashFile);
    ASSERT_EQ(saved.size(), 16384u);
    EXPECT_EQ(saved[100], 0x12);
    // The DataFlash file is rewritten at its full 1024 bytes, not the 3 bytes it was loaded from.
    EXPECT_EQ(zyn::test::readBytes(dataFile).size(), 1024u);

    LabChip again(test::labSpec("KX552"));
    MemoryStore store(again, flashFile, dataFile);
    std::string error;
    ASSERT_TRUE(store.load(error));
    // A new chip loaded from the saved files sees the write made after the flush, so the store's
    // destructor saved it.
    EXPECT_EQ(again.flashSnapshot()[101], 0x34);
}

}  // namespace
}  // namespace zyn::sim
