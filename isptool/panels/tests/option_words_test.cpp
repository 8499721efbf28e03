/*
 * Tests the per-series packing of panel check boxes into configuration words, both the saved form
 * and the form collected for the own workers, and the unpacking of words back into boxes. It also
 * tests collectOptionWords, which copies only the selected series' panel into OwnWorkerOptions.
 */
#include "isptool/panels/option_words.h"

#include <gtest/gtest.h>

#include "isptool/core/chip_catalogue.h"
#include "isptool/core/text_format.h"

namespace zyn::isp {
namespace {

// Sets only the four KX55x boxes that reach the word; all other fields keep the panel defaults.
KX55xPanel kx55xWithBoxes(bool delay, bool crystal, bool resetPin, bool pullUp) {
    KX55xPanel p;
    p.longResetDelay = delay;
    p.crystalDrive = crystal;
    p.resetPin = resetPin;
    p.p0PullUp = pullUp;
    return p;
}

TEST(KX55xWord, ChipsUpTo0x54CarryTheResetPinInBit12ForTheOwnWorkersOnly) {
    KX55xPanel p = kx55xWithBoxes(false, true, true, true);
    EXPECT_EQ(savedKX55xWord(p), 0x5EFF);
    // Chip 0x52 gets the rebuilt word: 0x4000 constant, plus 0x1000 for the reset pin, plus
    // 0x02FF, which gives 0x52FF.
    EXPECT_EQ(collectKX55xWord(p, 0x52), 0x52FF);
    EXPECT_EQ(collectKX55xWord(p, 0x58), 0x5EFF);  // other chips send the saved word

    // The rebuild keeps bit 13 and drops the crystal-drive and pull-up choices.
    KX55xPanel q = kx55xWithBoxes(true, true, false, true);
    // Reset pin clear and long delay set: 0x4000 + 0x2000 + 0x02FF = 0x62FF.
    EXPECT_EQ(collectKX55xWord(q, 0x51), 0x62FF);
    EXPECT_EQ(collectKX55xWord(q, 0x54), 0x62FF);
    // 0x55 is above 0x54, so it gets the saved word.
    EXPECT_EQ(collectKX55xWord(q, 0x55), 0x76FF);
}

TEST(KX55xWord, ReadBackSetsEveryBoxAndProtectionAlwaysLoadsChecked) {
    // All 16 combinations of the four boxes, with protection set opposite to the long-delay box.
    for (unsigned mask = 0; mask < 16; ++mask) {
        KX55xPanel p = kx55xWithBoxes(mask & 1, mask & 2, mask & 4, mask & 8);
        p.protection = (mask & 1) == 0;
        const std::uint16_t word = savedKX55xWord(p);
        EXPECT_EQ(word & 0x42FF, 0x42FF);
        EXPECT_EQ(word & 0x8000, 0);  // so 1054 loads checked whatever the panel held
        EXPECT_EQ(word & 0x0100, 0);
        // back starts with every box inverted, so each equality below proves that applyKX55xWord
        // wrote that box.
        KX55xPanel back = kx55xWithBoxes(!p.longResetDelay, !p.crystalDrive, !p.resetPin, !p.p0PullUp);
        applyKX55xWord(word, back);
        EXPECT_EQ(back.longResetDelay, p.longResetDelay);
        EXPECT_EQ(back.crystalDrive, p.crystalDrive);
        EXPECT_EQ(back.resetPin, p.resetPin);
        EXPECT_EQ(back.p0PullUp, p.p0PullUp);
        EXPECT_TRUE(back.protection);
    }
    KX55xPanel fromDefault;
    // The default word unpacks to protection, reset pin and pull-up on, and crystal drive off.
    applyKX55xWord(kDefaultKX55xWord, fromDefault);
    EXPECT_TRUE(fromDefault.protection);
    EXPECT_TRUE(fromDefault.resetPin);
    EXPECT_TRUE(fromDefault.p0PullUp);
    EXPECT_FALSE(fromDefault.crystalDrive);
}

TEST(KX56xWord, SavedWordsAndCollectedWordsKeepTheOuterBits) {
    KX56xPanel p;
    p.protection = true;
    // With protection on, the whole saved word is 0.
    EXPECT_EQ(formatText("%X", savedKX56xWord(p)), "0");
    p.protection = false;
    p.ramBuffer = true;
    p.iceSimulation = true;
    // Protection off puts 0x00FFF000; the RAM buffer adds bit 29 and ICE simulation adds bit 28.
    EXPECT_EQ(formatText("%X", savedKX56xWord(p)), "30FFF000");

    // Collecting keeps bits 31-30 and 11-0 of the previous word and clears 27-24.
    EXPECT_EQ(collectKX56xWord(p, 0xCFFFFABC), 0xF0FFFABCu);
    p.protection = true;
    p.ramBuffer = false;
    // Protected: bits 23-12 clear, ICE bit 28 kept, outer bits from the old word: 0xD0000FFF.
    EXPECT_EQ(collectKX56xWord(p, 0xFFFFFFFF), 0xD0000FFFu);

    KX56xPanel back;
    back.protection = false;
    applyKX56xWord(0x20000000, back);
    EXPECT_TRUE(back.ramBuffer);
    EXPECT_FALSE(back.iceSimulation);
    EXPECT_FALSE(back.protection);  // the word never sets 1022
}

TEST(SeriesWords, KX57xBaseAlreadyHoldsBit4AndKX54xFollowsItsBoxes) {
    KX57xPanel p;
    for (bool delay : {false, true}) {
        p.longResetDelay = delay;
        p.protection = false;
        // The long-delay box never changes the KX57x word; protection clears bit 7 (0x40FF to
        // 0x407F).
        EXPECT_EQ(savedKX57xWord(p), 0x40FF);
        p.protection = true;
        EXPECT_EQ(savedKX57xWord(p), 0x407F);
    }
    KX54xPanel q;
    q.protection = true;
    q.longResetDelay = false;
    EXPECT_EQ(savedKX54xWord(q), 0x42FF);
    q.protection = false;
    q.longResetDelay = true;
    EXPECT_EQ(savedKX54xWord(q), 0x62FF);
}

TEST(CollectOptionWords, CopiesOnlyTheSeriesPanelIntoTheWorkerFields) {
    SeriesPanels panels;
    panels.kx56x.protection = false;
    panels.kx56x.verifyConfigBits = true;
    panels.kx56x.runAfterDownload = false;
    panels.kx56x.setDeviceIp = true;
    panels.kx56x.deviceIp = 0xC0A80105;
    panels.kx56x.resetPin = true;
    panels.kx55x = kx55xWithBoxes(false, true, true, true);
    panels.kx55x.serialNoKey = true;
    panels.kx55x.bootPinRight = true;
    panels.kx55x.clearDataFlash = true;

    OwnWorkerOptions o;
    // Bits 31-30 and 11-0 survive; the unprotected KX56x panel fills bits 23-12, giving
    // 0x40FFF123.
    o.dwConfigV = 0x40000123;
    collectOptionWords(kSeriesKX56x, panels, 0x60, o);
    EXPECT_EQ(o.dwConfigV, 0x40FFF123u);
    EXPECT_EQ(o.bVerifySet, 1);
    EXPECT_TRUE(o.keepConnection);
    EXPECT_TRUE(o.setIpAddress);
    EXPECT_EQ(o.ipAddress, 0xC0A80105u);
    EXPECT_EQ(o.blEnableRstPin, 1);
    EXPECT_EQ(o.wKX55xCfg, kDefaultKX55xWord);  // untouched

    collectOptionWords(kSeriesKX55x, panels, 0x52, o);
    // Chip 0x52 gets the rebuilt word, as in the KX55xWord test.
    EXPECT_EQ(o.wKX55xCfg, 0x52FF);
    EXPECT_EQ(o.blSerailNoKeyDn, 1);
    EXPECT_EQ(o.bBootPinNum, 1);
    EXPECT_EQ(o.blClearDataFlash, 1);

    // Collecting for the KX57x leaves the KX56x and KX55x words as they were.
    const OwnWorkerOptions before = o;
    collectOptionWords(kSeriesKX57x, panels, 0x70, o);
    EXPECT_EQ(o.dwConfigV, before.dwConfigV);
    EXPECT_EQ(o.wKX55xCfg, before.wKX55xCfg);
}

}  // namespace
}  // namespace zyn::isp
