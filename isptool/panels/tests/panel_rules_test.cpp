/*
 * Checks the rules by which a debug option on the KX56x and KX57x panels overrides
 * protection-related boxes, both in the panel state and in the option word or ISP record built
 * from it. Each test turns the debug option on and checks what the rule cleared, then turns it off
 * and checks what comes back.
 */
#include "isptool/panels/panel_rules.h"

#include <gtest/gtest.h>

#include "isptool/core/chip_catalogue.h"
#include "isptool/panels/isp_option_record.h"
#include "isptool/panels/option_words.h"

namespace zyn::isp {
namespace {

TEST(PanelRules, KX56xDebugInterfaceDropsProtectionFromWordAndRecord) {
    SeriesPanels panels;
    KX56xPanel& p = panels.kx56x;
    p.chipModel = 2;
    ASSERT_TRUE(kx56xHasDebugBoxes(p.chipModel));
    EXPECT_FALSE(kx56xHasDebugBoxes(1));
    p.debugInterface = true;
    p.outsideReset = true;
    // The return value follows the debug box: false while it is on, true once it is off.
    EXPECT_FALSE(applyKX56xDebugRule(p));
    EXPECT_FALSE(p.outsideReset);
    EXPECT_EQ(savedKX56xWord(p) & 0x00FFF000u, 0x00FFF000u);

    ChipDesc chip;
    chip.chipid = 0x65;
    IspOptionInputs in;
    in.series = kSeriesKX56x;
    in.chip = &chip;
    IspOptionRecord record;
    // The record is filled from the same panels, so the protection cleared by the rule shows in it
    // as 0.
    ASSERT_EQ(fillIspOptionRecord(panels, in, record), IspOptionFill::kFilled);
    EXPECT_EQ(record.u32(isp_record::kProtection), 0u);
    EXPECT_EQ(record.u32(isp_record::kDebugInterface), 1u);

    p.debugInterface = false;
    EXPECT_TRUE(applyKX56xDebugRule(p));
    EXPECT_TRUE(p.protection);
    EXPECT_EQ(savedKX56xWord(p), 0u);
}

TEST(PanelRules, KX57xTwoWireDebugClearsProtectionAndResetPin) {
    KX57xPanel p;
    p.twoWireDebug = true;
    EXPECT_FALSE(applyKX57xTwoWireRule(p));
    EXPECT_FALSE(p.protection);
    EXPECT_FALSE(p.resetPin);
    EXPECT_EQ(savedKX57xWord(p), 0x40FF);
    p.twoWireDebug = false;
    EXPECT_TRUE(applyKX57xTwoWireRule(p));
    EXPECT_TRUE(p.protection);
    EXPECT_TRUE(p.resetPin);
    EXPECT_EQ(savedKX57xWord(p), 0x407F);
}

}  // namespace
}  // namespace zyn::isp
