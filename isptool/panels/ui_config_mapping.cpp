/*
 * Copies the controls of the series panels to and from the per-series sections of a
 * UiConfigRecord. Booleans become 0/1 flags, list selections become bytes, and IAP addresses move
 * between hex text and numbers. Save writes each panel's option word through the savedKX…Word
 * helpers, while load applies only the KX56x and KX55x words back to the panels. The KX32F and
 * KX32V panels share one pair of helpers, and the KX32F USB flags are handled separately.
 * loadedWorkerOptions loads into fresh panels and then runs collectOptionWords, so it needs
 * nothing from the live view.
 */
#include "isptool/panels/ui_config_mapping.h"

#include "isptool/core/hex_text.h"
#include "isptool/core/text_format.h"

namespace zyn::isp {

namespace {

// Save writes only 0 or 1; load treats any nonzero value as checked, except for fields that it
// compares with exactly 1.
std::uint32_t flag(bool checked) {
    return checked ? 1 : 0;
}

// The cast keeps the low 8 bits, so a selection of -1 is saved as 255 and 256 as 0.
std::uint8_t index8(int selection) {
    return static_cast<std::uint8_t>(selection);
}

// Shared by the KX32F and KX32V sections; the caller writes the USB fields that only the KX32F
// has.
void saveKX32(const KX32Panel& p, UiConfigRecord::KX32V& section) {
    section.bDnInterType = index8(p.downloadType);
    section.IsIwdgSw = flag(p.softwareWatchdog);
    section.IsPorCtr = flag(p.longPowerOnReset);
    section.IsStandbyRst = flag(p.noStandbyReset);
    section.IsStopRst = flag(p.noStopReset);
}

void loadKX32(const UiConfigRecord::KX32V& section, KX32Panel& p) {
    // No limit is checked here: any saved byte becomes the selection, unlike the KX56x list on
    // load.
    p.downloadType = section.bDnInterType;
    p.softwareWatchdog = section.IsIwdgSw != 0;
    p.longPowerOnReset = section.IsPorCtr != 0;
    p.noStandbyReset = section.IsStandbyRst != 0;
    p.noStopReset = section.IsStopRst != 0;
}

}  // namespace

void panelsToUiConfig(const SeriesPanels& panels, UiConfigRecord& record) {
    const KX56xPanel& a = panels.kx56x;
    auto& s56 = record.kx56x;
    // The word is computed from the panel's boxes rather than kept in the panel, so it matches
    // them at save time.
    s56.dwConfigV = savedKX56xWord(a);
    s56.bVerifySet = a.verifyConfigBits ? 1 : 0;
    s56.blIsCheckConnect = flag(a.runAfterDownload);
    // On load this flag does not restore the box; it sets whether the address field is enabled.
    s56.blIsSetIpAddr = flag(a.setDeviceIp);
    s56.dwIpAddr = a.deviceIp;
    s56.bDnInterType = index8(a.downloadType);
    s56.bMcuModechip = index8(a.chipModel);
    s56.dwBtInterval = a.batchInterval;
    s56.dwAdapSel = static_cast<std::uint32_t>(a.adapter);
    s56.blClearDataFlash = flag(a.clearDataFlash);
    s56.blEnableRstPin = flag(a.resetPin);

    const KX55xPanel& b = panels.kx55x;
    auto& s55 = record.kx55x;
    s55.dwConfigV = savedKX55xWord(b);
    s55.bDnInterType = index8(b.downloadType);
    s55.blAfterDownRest = flag(b.runAfterDownload);
    s55.blSerailNoKeyDn = flag(b.serialNoKey);
    s55.blRunIapSel = flag(b.runIapAfterPowerOn);
    s55.blStartIapSel = flag(b.iapEnabled);
    s55.bMcuModechip = index8(b.chipModel);
    s55.dwBtInterval = b.batchInterval;
    s55.bBootPinNum = b.bootPinRight ? 1 : 0;
    s55.blClearDataFlash = flag(b.clearDataFlash);
    // ParseHexText turns text such as "3C00" into 0x3C00; load writes it back with %X, so leading
    // zeros and lower-case letters are not kept.
    s55.dwIapAddr = ParseHexText(b.iapAddress);

    const KX54xPanel& c = panels.kx54x;
    auto& s54 = record.kx54x;
    s54.dwConfigV = savedKX54xWord(c);
    s54.bP5Reset = flag(c.resetPin);
    s54.bDnInterType = index8(c.downloadType);
    s54.blAfterDownRest = flag(c.runAfterDownload);
    s54.blSerailNoKeyDn = flag(c.serialNoKey);
    s54.blRunIapSel = flag(c.longResetDelay);  // this key holds 1113 on the KX54x
    s54.blStartIapSel = flag(c.iapEnabled);
    s54.bMcuModechip = index8(c.chipModel);
    s54.bBootPinNum = c.bootPinRight ? 1 : 0;
    s54.blClearDataFlash = flag(c.clearDataFlash);
    s54.bLimitVC = static_cast<std::uint32_t>(c.lvrThreshold);
    s54.dwIapAddr = ParseHexText(c.iapAddress);
    // The KX54x interval is always written as 0, and load does not read it.
    s54.dwBtInterval = 0;

    const KX57xPanel& d = panels.kx57x;
    auto& s57 = record.kx57x;
    s57.dwConfigV = savedKX57xWord(d);
    s57.bRSTReset = flag(d.resetPin);
    s57.bDnInterType = index8(d.downloadType);
    s57.blAfterDownRest = flag(d.runAfterDownload);
    s57.blSerailNoKeyDn = flag(d.serialNoKey);
    s57.bLongReset = flag(d.longResetDelay);
    s57.blStartIapSel = flag(d.iapEnabled);
    s57.bMcuModechip = index8(d.chipModel);
    s57.bBootPinNum = d.bootPinRight ? 1 : 0;
    s57.bBootLoader = flag(d.bootLoader);
    s57.bSimulat = flag(d.twoWireDebug);
    s57.blClearDataFlash = flag(d.clearDataFlash);
    s57.dwIapAddr = ParseHexText(d.iapAddress);

    saveKX32(panels.kx32f, record.kx32f);
    record.kx32f.IsUsbdMode = flag(panels.kx32f.usbdLowSpeed);
    record.kx32f.IsUsbdPu = flag(panels.kx32f.usbdPullUp);
    saveKX32(panels.kx32v, record.kx32v);
}

void uiConfigToPanels(const UiConfigRecord& record, SeriesPanels& panels, int kx56xDownloadTypes) {
    KX56xPanel& a = panels.kx56x;
    const auto& s56 = record.kx56x;
    // The word sets the boxes it covers; the KX54x and KX57x panels get no such step on load.
    applyKX56xWord(s56.dwConfigV, a);
    a.verifyConfigBits = s56.bVerifySet != 0;
    a.runAfterDownload = s56.blIsCheckConnect != 0;
    // The set-address box itself is not restored; it enables the address.
    a.deviceIpEnabled = s56.blIsSetIpAddr == 1;
    // Only a nonzero flag copies the address, so a file saved with the box off leaves the panel's
    // current address in place, while the enabled state needs exactly 1.
    if (s56.blIsSetIpAddr != 0) {
        a.deviceIp = s56.dwIpAddr;
    }
    // Selections beyond the chip's list fall back to 0: with 3 entries, a saved 2 stays 2 and a
    // saved 3 becomes 0.
    a.downloadType = s56.bDnInterType < kx56xDownloadTypes ? s56.bDnInterType : 0;
    a.chipModel = s56.bMcuModechip;
    a.batchInterval = s56.dwBtInterval;
    a.adapter = static_cast<int>(s56.dwAdapSel);
    a.clearDataFlash = s56.blClearDataFlash != 0;
    a.resetPin = s56.blEnableRstPin != 0;

    KX55xPanel& b = panels.kx55x;
    const auto& s55 = record.kx55x;
    applyKX55xWord(s55.dwConfigV, b);
    b.downloadType = s55.bDnInterType;
    b.runAfterDownload = s55.blAfterDownRest != 0;
    b.serialNoKey = s55.blSerailNoKeyDn != 0;
    b.iapEnabled = s55.blStartIapSel != 0;
    // The run-after-power-on choice is taken only while IAP is enabled; otherwise the panel keeps
    // its current value.
    if (b.iapEnabled) {
        b.runIapAfterPowerOn = s55.blRunIapSel != 0;
    }
    b.chipModel = s55.bMcuModechip;
    b.batchInterval = s55.dwBtInterval;
    // The KX55x treats only 1 as right, while the KX54x and KX57x below treat any nonzero value as
    // right.
    b.bootPinRight = s55.bBootPinNum == 1;
    b.clearDataFlash = s55.blClearDataFlash != 0;
    // %X gives upper-case hex without leading zeros, so 0x3C00 becomes "3C00".
    b.iapAddress = formatText("%X", s55.dwIapAddr);

    KX54xPanel& c = panels.kx54x;
    const auto& s54 = record.kx54x;
    c.resetPin = s54.bP5Reset != 0;
    c.downloadType = s54.bDnInterType;
    c.runAfterDownload = s54.blAfterDownRest != 0;
    c.serialNoKey = s54.blSerailNoKeyDn != 0;
    // This reads back the long-reset-delay box that save stored under blRunIapSel.
    c.longResetDelay = s54.blRunIapSel != 0;
    c.iapEnabled = s54.blStartIapSel != 0;
    c.chipModel = s54.bMcuModechip;
    c.bootPinRight = s54.bBootPinNum != 0;
    c.clearDataFlash = s54.blClearDataFlash != 0;
    c.lvrThreshold = static_cast<int>(s54.bLimitVC);
    c.iapAddress = formatText("%X", s54.dwIapAddr);

    KX57xPanel& d = panels.kx57x;
    const auto& s57 = record.kx57x;
    d.resetPin = s57.bRSTReset != 0;
    d.downloadType = s57.bDnInterType;
    d.runAfterDownload = s57.blAfterDownRest != 0;
    d.serialNoKey = s57.blSerailNoKeyDn != 0;
    d.longResetDelay = s57.bLongReset != 0;
    d.iapEnabled = s57.blStartIapSel != 0;
    d.chipModel = s57.bMcuModechip;
    d.bootPinRight = s57.bBootPinNum != 0;
    d.bootLoader = s57.bBootLoader != 0;
    d.twoWireDebug = s57.bSimulat != 0;
    d.clearDataFlash = s57.blClearDataFlash != 0;
    d.iapAddress = formatText("%X", s57.dwIapAddr);

    // Only the fields that saveKX32 wrote are loaded; option-byte text such as data0 is left
    // alone.
    loadKX32(record.kx32f, panels.kx32f);
    panels.kx32f.usbdLowSpeed = record.kx32f.IsUsbdMode != 0;
    panels.kx32f.usbdPullUp = record.kx32f.IsUsbdPu != 0;
    loadKX32(record.kx32v, panels.kx32v);
}

OwnWorkerOptions loadedWorkerOptions(const UiConfigRecord& record, std::int32_t series, std::uint8_t chipid) {
    // Default panels make the result depend only on the record and the chip, not on what the view
    // shows.
    SeriesPanels panels;
    uiConfigToPanels(record, panels);
    OwnWorkerOptions options;
    // The two view words are seeded from the file; collectOptionWords may replace them for the
    // given series and chip.
    options.dwConfigV = record.kx56x.dwConfigV;
    options.wKX55xCfg = record.kx55x.dwConfigV;
    collectOptionWords(series, panels, chipid, options);
    return options;
}

}  // namespace zyn::isp
