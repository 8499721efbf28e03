/*
 * Tests readKX32Configuration, which reads KX32 option bytes through a caller-supplied reader and
 * shows them on the panel. The first test checks that a call meant for another tab does nothing,
 * and that a failed read leaves the panel untouched. The second checks how the header and
 * write-protect bytes land on panel fields.
 */
#include "isptool/panels/read_configuration.h"

#include <gtest/gtest.h>

#include "isptool/core/chip_catalogue.h"

namespace zyn::isp {
namespace {

TEST(ReadConfiguration, ActsOnlyOnItsOwnTabAndKeepsThePanelOnFailure) {
    KX32Panel panel;
    panel.wrp[2] = "5A";
    int calls = 0;
    auto failing = [&](KX32OptionBytes&) {
        ++calls;
        return false;
    };
    // When the two series differ, the call reports kOtherTab and never runs the reader, so calls
    // stays 0.
    EXPECT_EQ(readKX32Configuration(kSeriesKX32V, kSeriesKX32F, panel, failing).result,
              ReadConfigResult::kOtherTab);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(readKX32Configuration(kSeriesKX32F, kSeriesKX32F, panel, failing).result,
              ReadConfigResult::kFailed);
    EXPECT_EQ(calls, 1);
    // A failed read changes no field: the edited WRP text and readProtect keep their values.
    EXPECT_EQ(panel.wrp[2], "5A");
    EXPECT_TRUE(panel.readProtect);
}

TEST(ReadConfiguration, ShowsTheChipBytesAndReportsProtection) {
    KX32Panel panel;
    auto open = [](KX32OptionBytes& b) {
        EXPECT_EQ(b.header[0], 0);  // handed over zeroed
        b.header = {kNotReadProtected, 0, 0x07, 0};
        b.wrp = {0x01, 0x00, 0x00, 0x80};
        return true;
    };
    ReadConfigOutcome o = readKX32Configuration(kSeriesKX32V, kSeriesKX32V, panel, open);
    EXPECT_EQ(o.result, ReadConfigResult::kShown);
    EXPECT_FALSE(o.readProtected);
    EXPECT_FALSE(panel.readProtect);
    EXPECT_TRUE(panel.bit0Enabled);
    // The four WRP bytes form writeProtectBits low byte first, so 0x01, 0x00, 0x00, 0x80 gives
    // 0x80000001.
    EXPECT_EQ(panel.writeProtectBits, 0x80000001u);

    auto locked = [](KX32OptionBytes& b) {
        // A first header byte other than kNotReadProtected, 0xCC here, reports the chip as
        // read-protected; the other bytes stay zeroed as handed over.
        b.header = {0xCC, 0, 0, 0};
        return true;
    };
    o = readKX32Configuration(kSeriesKX32F, kSeriesKX32F, panel, locked);
    EXPECT_TRUE(o.readProtected);
    EXPECT_TRUE(panel.readProtect);
    EXPECT_FALSE(panel.bit0Enabled);
    EXPECT_EQ(panel.writeProtectBits, 0u);
}

}  // namespace
}  // namespace zyn::isp
