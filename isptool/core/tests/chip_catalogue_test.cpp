#include "isptool/core/chip_catalogue.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

TEST(ChipCatalogue, ReadsListedChipsInOrderSkippingGaps) {
    test::TempDir dir;
    auto file = dir.write("typeall.zcfg",
                          "[ZYNCHIP]\r\nChipName0=KX555\r\nChipName2=KX561\r\nChipName5=Orphan\r\n"
                          "ChipName30=Never\r\nChipName7=ANameLongerThan15\r\n"
                          "[KX555]\r\nMaxFlashSize=32768\r\nMaxEepromSize=0x800\r\nIsUsbDown=1\r\n"
                          "McuType=1\r\nchipid=501\r\neepromStartAddr=0xF000\r\n"
                          "Introduction=中文介绍\r\nIntroductionEn=English text\r\n"
                          "[KX561]\r\nMcuType=0\r\nchipid=0x11\r\nIsNetworkDown=1\r\n"
                          "[Never]\r\nMcuType=0\r\n");
    ChipCatalogue catalogue;
    ASSERT_TRUE(LoadChipCatalogue(file, catalogue));
    ASSERT_EQ(catalogue.size(), 3u);
    EXPECT_EQ(catalogue[0].name, "KX555");
    EXPECT_EQ(catalogue[0].MaxFlashSize, 32768u);
    EXPECT_EQ(catalogue[0].MaxEepromSize, 0x800u);
    EXPECT_EQ(catalogue[0].chipid, 245);  // low 8 bits of 501
    EXPECT_EQ(catalogue[0].eepromStartAddr, 0xF000u);
    EXPECT_EQ(catalogue[0].Introduction, "中文介绍");
    EXPECT_EQ(catalogue[0].IntroductionEn, "English text");
    EXPECT_EQ(catalogue[1].name, "KX561");
    EXPECT_EQ(catalogue[1].chipid, 0x46);  // fixed type, whatever the file says
    EXPECT_EQ(catalogue[1].IsNetworkDown, 1u);
    // A chip without its section takes every default: listed in no panel.
    EXPECT_EQ(catalogue[2].name, "Orphan");
    EXPECT_EQ(catalogue[2].McuType, -1);
    for (int s = 0; s < kSeriesCount; ++s) {
        for (const auto* chip : chipsOfSeries(catalogue, s)) {
            EXPECT_NE(chip->name, "Orphan");
        }
    }
    EXPECT_EQ(findChip(catalogue, "kx561"), &catalogue[1]);
    EXPECT_EQ(findChip(catalogue, "Never"), nullptr);
}

TEST(ChipCatalogue, MissingOrEmptyFileFails) {
    test::TempDir dir;
    ChipCatalogue catalogue;
    EXPECT_FALSE(LoadChipCatalogue(dir / "none.zcfg", catalogue));
    EXPECT_FALSE(LoadChipCatalogue(dir.write("empty.zcfg", "[ZYNCHIP]\r\n"), catalogue));
    EXPECT_TRUE(catalogue.empty());
}

TEST(ChipCatalogue, ShippedCatalogueCoversEverySeries) {
    // The catalogue ships beside the programs, the test program among them.
    ChipCatalogue catalogue;
    ASSERT_TRUE(LoadChipCatalogue(defaultCatalogueFile(), catalogue));
    for (int s = 0; s < kSeriesCount; ++s) {
        auto chips = chipsOfSeries(catalogue, s);
        ASSERT_FALSE(chips.empty()) << seriesName(s);
        for (const auto* chip : chips) {
            EXPECT_GT(chip->MaxFlashSize, 0u) << chip->name;
            EXPECT_NE(chip->chipid, 0) << chip->name;
            EXPECT_FALSE(chip->Introduction.empty()) << chip->name;
            EXPECT_FALSE(chip->IntroductionEn.empty()) << chip->name;
        }
    }
    // The KX56x panel shows its debug options at model entries 2 and 6: those
    // are the chips with a debug interface (type bytes 0x65 and 0x69).
    auto kx56x = chipsOfSeries(catalogue, kSeriesKX56x);
    ASSERT_GE(kx56x.size(), 7u);
    EXPECT_EQ(kx56x[2]->chipid, 0x65);
    EXPECT_EQ(kx56x[6]->chipid, 0x69);
    // Start-up defaults select KX55x entry 2 and KX54x entry 4.
    EXPECT_GE(chipsOfSeries(catalogue, kSeriesKX55x).size(), 5u);
    EXPECT_GE(chipsOfSeries(catalogue, kSeriesKX54x).size(), 5u);
}

}  // namespace
}  // namespace zyn::isp
