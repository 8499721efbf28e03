/*
 * Tests the mapping between the series panels and a UiConfigRecord in three ways: a save-then-load
 * round trip through an INI file, the limits and skipped controls of loading, and the worker
 * options collected from a loaded record. changedPanels moves each kept control away from its
 * default, so any field lost on the way shows up as a failed expectation. The round trip loads
 * into default panels, so a value can only come back through the file.
 */
#include "isptool/panels/ui_config_mapping.h"

#include <gtest/gtest.h>

#include "isptool/core/chip_catalogue.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

// Panels with every kept choice away from its default.
SeriesPanels changedPanels() {
    SeriesPanels s;
    KX56xPanel& a = s.kx56x;
    a.chipModel = 1;
    a.downloadType = 2;
    a.adapter = 3;
    a.protection = false;
    a.setDeviceIp = true;
    // The address is kept as a plain 32-bit value and must come back unchanged.
    a.deviceIp = 0xC0A80164;
    a.verifyConfigBits = true;
    a.runAfterDownload = true;
    a.clearDataFlash = true;
    a.ramBuffer = true;
    a.iceSimulation = true;
    a.resetPin = true;
    a.batchInterval = 12;

    KX55xPanel& b = s.kx55x;
    b.chipModel = 4;
    b.downloadType = 1;
    b.resetPin = true;
    b.crystalDrive = true;
    b.longResetDelay = true;
    b.runAfterDownload = true;
    b.clearDataFlash = true;
    b.iapEnabled = true;
    // IAP addresses are saved as numbers and loaded back as upper-case hex without leading zeros,
    // so texts like "3C00", "F000" and "ABCD" return exactly.
    b.iapAddress = "3C00";
    b.runIapAfterPowerOn = true;
    b.batchInterval = 7;
    b.serialNoKey = true;
    b.bootPinRight = true;

    KX54xPanel& c = s.kx54x;
    c.chipModel = 2;
    c.downloadType = 1;
    c.resetPin = false;
    c.longResetDelay = true;
    c.runAfterDownload = true;
    c.clearDataFlash = true;
    c.serialNoKey = false;
    c.iapEnabled = true;
    c.iapAddress = "F000";
    c.lvrThreshold = 6;
    c.bootPinRight = false;

    KX57xPanel& d = s.kx57x;
    d.chipModel = 1;
    d.downloadType = 1;
    d.resetPin = false;
    d.twoWireDebug = true;
    d.longResetDelay = true;
    d.bootLoader = false;
    d.runAfterDownload = false;
    d.clearDataFlash = true;
    d.serialNoKey = false;
    d.iapEnabled = true;
    d.iapAddress = "ABCD";
    d.bootPinRight = false;

    // The KX32F and KX32V panels share the same saved fields; only the KX32F also keeps the two
    // USB boxes set below.
    for (KX32Panel* p : {&s.kx32f, &s.kx32v}) {
        p->downloadType = 1;
        p->longPowerOnReset = true;
        p->noStandbyReset = false;
        p->noStopReset = false;
        p->softwareWatchdog = false;
    }
    s.kx32f.usbdPullUp = true;
    s.kx32f.usbdLowSpeed = true;
    return s;
}

void expectSameKX32(const KX32Panel& got, const KX32Panel& want) {
    EXPECT_EQ(got.downloadType, want.downloadType);
    EXPECT_EQ(got.longPowerOnReset, want.longPowerOnReset);
    EXPECT_EQ(got.usbdPullUp, want.usbdPullUp);
    EXPECT_EQ(got.usbdLowSpeed, want.usbdLowSpeed);
    EXPECT_EQ(got.noStandbyReset, want.noStandbyReset);
    EXPECT_EQ(got.noStopReset, want.noStopReset);
    EXPECT_EQ(got.softwareWatchdog, want.softwareWatchdog);
}

// Save to a file, load it back into default panels: every kept control returns.
TEST(UiConfigMapping, EverySeriesPanelSurvivesAFileRoundTrip) {
    const SeriesPanels saved = changedPanels();
    // Starting from defaultUiSettings gives every key that panelsToUiConfig does not write its
    // default value.
    UiConfigRecord record = defaultUiSettings();
    panelsToUiConfig(saved, record);
    test::TempDir dir;
    ASSERT_TRUE(SaveUiConfig(dir / "P.INI", record));
    UiConfigRecord loadedRecord;
    ASSERT_TRUE(LoadUiConfig(dir / "P.INI", loadedRecord));
    SeriesPanels got;
    // This uses the default of 3 KX56x download-type entries, so the saved 2 is kept.
    uiConfigToPanels(loadedRecord, got);

    const KX56xPanel& a = got.kx56x;
    EXPECT_EQ(a.chipModel, 1);
    EXPECT_EQ(a.downloadType, 2);
    EXPECT_EQ(a.adapter, 3);
    EXPECT_FALSE(a.setDeviceIp);  // the box is not restored, the address is
    // Load turns the saved set-address box into the enabled state of the address field.
    EXPECT_TRUE(a.deviceIpEnabled);
    EXPECT_EQ(a.deviceIp, 0xC0A80164u);
    EXPECT_TRUE(a.verifyConfigBits && a.runAfterDownload && a.clearDataFlash && a.resetPin);
    EXPECT_TRUE(a.ramBuffer && a.iceSimulation);
    EXPECT_EQ(a.batchInterval, 12u);

    const KX55xPanel& b = got.kx55x;
    EXPECT_EQ(b.chipModel, 4);
    EXPECT_EQ(b.downloadType, 1);
    // protection and p0PullUp were never changed in changedPanels; they come back through the
    // saved KX55x word applied on load.
    EXPECT_TRUE(b.protection && b.resetPin && b.crystalDrive && b.longResetDelay);
    EXPECT_FALSE(b.p0PullUp);
    EXPECT_TRUE(b.runAfterDownload && b.clearDataFlash && b.iapEnabled && b.runIapAfterPowerOn);
    EXPECT_EQ(b.iapAddress, "3C00");
    EXPECT_EQ(b.batchInterval, 7u);
    EXPECT_TRUE(b.serialNoKey && b.bootPinRight);

    const KX54xPanel& c = got.kx54x;
    EXPECT_EQ(c.chipModel, 2);
    EXPECT_EQ(c.downloadType, 1);
    EXPECT_FALSE(c.resetPin);
    EXPECT_TRUE(c.longResetDelay && c.runAfterDownload && c.clearDataFlash && c.iapEnabled);
    EXPECT_FALSE(c.serialNoKey);
    EXPECT_EQ(c.iapAddress, "F000");
    EXPECT_EQ(c.lvrThreshold, 6);
    EXPECT_FALSE(c.bootPinRight);

    const KX57xPanel& d = got.kx57x;
    EXPECT_EQ(d.chipModel, 1);
    EXPECT_EQ(d.downloadType, 1);
    // bootLoader and runAfterDownload were turned off in changedPanels, so false is the kept value
    // here.
    EXPECT_FALSE(d.resetPin || d.bootLoader || d.runAfterDownload || d.serialNoKey || d.bootPinRight);
    EXPECT_TRUE(d.twoWireDebug && d.longResetDelay && d.clearDataFlash && d.iapEnabled);
    EXPECT_EQ(d.iapAddress, "ABCD");

    expectSameKX32(got.kx32f, saved.kx32f);
    expectSameKX32(got.kx32v, saved.kx32v);

    // The written-only words follow the panels.
    EXPECT_EQ(loadedRecord.kx56x.dwConfigV, 0x30FFF000u);
    EXPECT_EQ(loadedRecord.kx55x.dwConfigV, 0x7AFF);
    EXPECT_EQ(loadedRecord.kx54x.dwConfigV, 0x62FF);
    EXPECT_EQ(loadedRecord.kx57x.dwConfigV, 0x407F);
    // Save always writes 0 to the KX54x interval, whatever the panel holds.
    EXPECT_EQ(loadedRecord.kx54x.dwBtInterval, 0u);
}

TEST(UiConfigMapping, LoadLeavesUnkeptControlsAndChecksItsLimits) {
    UiConfigRecord record = defaultUiSettings();
    // Entry 2 is out of range for the limit of 2 passed below, so load falls back to entry 0.
    record.kx56x.bDnInterType = 2;
    // With the box saved as 0, the panel keeps its own address and the address field is left
    // disabled.
    record.kx56x.blIsSetIpAddr = 0;
    record.kx56x.dwIpAddr = 0x0A000001;
    // With IAP not enabled, the saved run-after-power-on choice is not applied.
    record.kx55x.blStartIapSel = 0;
    record.kx55x.blRunIapSel = 1;
    // Only a pin number of exactly 1 means right on the KX55x, so 2 loads as false.
    record.kx55x.bBootPinNum = 2;
    record.kx54x.dwConfigV = 0x0000;  // not applied: 1116 stays as it is
    // The KX57x word is not applied either, so protection and runIapAtPowerOn keep the values set
    // below.
    record.kx57x.dwConfigV = 0xFFFF;

    SeriesPanels panels;
    panels.kx56x.protection = false;
    panels.kx56x.deviceIp = 0x01020304;
    panels.kx56x.debugInterface = true;
    // The KX55x LVR choice is not among the kept controls, so load leaves the 3 in place.
    panels.kx55x.lvrThreshold = 3;
    panels.kx57x.protection = false;
    panels.kx57x.runIapAtPowerOn = true;
    // KX32F option-byte text is not kept, so data0 survives the load.
    panels.kx32f.data0 = "12";
    // The 2 is the number of KX56x download-type entries the chip's list holds.
    uiConfigToPanels(record, panels, 2);

    EXPECT_EQ(panels.kx56x.downloadType, 0);  // no such entry for this chip
    EXPECT_FALSE(panels.kx56x.protection);
    EXPECT_TRUE(panels.kx56x.debugInterface);
    EXPECT_EQ(panels.kx56x.deviceIp, 0x01020304u);
    EXPECT_FALSE(panels.kx56x.deviceIpEnabled);
    EXPECT_FALSE(panels.kx55x.runIapAfterPowerOn);  // only with IAP enabled
    EXPECT_FALSE(panels.kx55x.bootPinRight);
    EXPECT_EQ(panels.kx55x.lvrThreshold, 3);
    EXPECT_TRUE(panels.kx54x.protection);
    EXPECT_FALSE(panels.kx57x.protection);
    EXPECT_TRUE(panels.kx57x.runIapAtPowerOn);
    EXPECT_EQ(panels.kx32f.data0, "12");
}

TEST(UiConfigMapping, LoadedWorkerOptionsAreCollectedForTheChip) {
    UiConfigRecord record = defaultUiSettings();
    record.kx55x.dwConfigV = 0x5EFF;
    record.kx55x.blSerailNoKeyDn = 1;
    record.kx55x.bBootPinNum = 0;
    // The chip id changes what is collected: with 0x52 the KX55x word comes out as 0x52FF instead
    // of the file's 0x5EFF, while with 0x58 the file word passes through.
    EXPECT_EQ(loadedWorkerOptions(record, kSeriesKX55x, 0x52).wKX55xCfg, 0x52FF);
    const OwnWorkerOptions o = loadedWorkerOptions(record, kSeriesKX55x, 0x58);
    EXPECT_EQ(o.wKX55xCfg, 0x5EFF);
    EXPECT_EQ(o.blSerailNoKeyDn, 1);
    EXPECT_EQ(o.bBootPinNum, 0);

    // Loading checks the KX56x protection box again, so its bits go out clear.
    record.kx56x.dwConfigV = 0x30FFF000;
    record.kx56x.bVerifySet = 1;
    const OwnWorkerOptions k = loadedWorkerOptions(record, kSeriesKX56x, 0x60);
    // From the file word 0x30FFF000, the 0x00FFF000 bits are cleared, leaving 0x30000000;
    // bVerifySet passes through as saved.
    EXPECT_EQ(k.dwConfigV, 0x30000000u);
    EXPECT_EQ(k.bVerifySet, 1);
}

}  // namespace
}  // namespace zyn::isp
