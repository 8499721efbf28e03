// The panels' chip rules and enabling rules, without widgets.
#include "isptool/panels/panel_presentation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "isptool/panels/option_words.h"
#include "isptool/panels/panel_controls.h"
#include "isptool/panels/panel_fields.h"
#include "isptool/panels/panel_rules.h"

namespace zyn::isp {
namespace {

// The name is "KX" plus the chip id in decimal; USB and serial download are both flagged.
ChipDesc chipOfType(std::int32_t series, std::uint8_t chipid) {
    ChipDesc chip;
    chip.name = "KX" + std::to_string(chipid);
    chip.McuType = series;
    chip.chipid = chipid;
    chip.IsUsbDown = 1;
    chip.IsSerialDown = 1;
    return chip;
}

// The context lists only this chip; every other context field keeps its default.
PanelPresentation present(std::int32_t series, const SeriesPanels& panels, const ChipDesc& chip,
                          bool chinese = false) {
    PanelContext context;
    context.chips = {&chip};
    context.chinese = chinese;
    return presentPanel(series, panels, context);
}

// Chips 0x51-0x54 use the RST pin, P3.6/P1.5 and 44ms texts; 0x55-0x57 use P7.1 with the LVR
// controls; 0x58 uses P5.7 with the drive boxes and 87ms.
TEST(PanelPresentation, KX55xCaptionsListsAndVisibilityFollowTheChipType) {
    const struct {
        std::uint8_t chipid;
        const char* resetPin;  // 1026
        bool driveBoxes;       // 1024, 1028
        bool lvr;              // 1159, 1160
        const char* right;     // 1095
        const char* left;      // 1096
        bool leftShown;
        const char* longDelay;  // 1023
    } cases[] = {
        {0x51, "Enable RST Pin as manual reset input pin", false, false, "P3.6", "P1.5", true,
         "Enable long delay time after power-on reset(Unchecked:short delay(default);Checked:Additional "
         "44ms)"},
        {0x54, "Enable RST Pin as manual reset input pin", false, false, "P3.6", "P1.5", true,
         "Enable long delay time after power-on reset(Unchecked:short delay(default);Checked:Additional "
         "44ms)"},
        {0x55, "Enable P7.1 as manual reset input pin", false, true, "P15", "P51", false,
         "Enable reset long delay time"},
        {0x57, "Enable P7.1 as manual reset input pin", false, true, "P15", "P51", true,
         "Enable reset long delay time"},
        {0x58, "Enable P5.7 as manual reset input pin", true, false, "P4.6", "P5.1", true,
         "Enable long delay time after power-on reset(Unchecked:short delay(default);Checked:Additional "
         "87ms)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chipid);
        const ChipDesc chip = chipOfType(kSeriesKX55x, c.chipid);
        // Default panels, so only the chip id changes the result.
        const PanelPresentation p = present(kSeriesKX55x, SeriesPanels{}, chip);
        EXPECT_EQ(p.at(1026).caption, c.resetPin);
        EXPECT_EQ(p.at(1024).visible, c.driveBoxes);
        EXPECT_EQ(p.at(1028).visible, c.driveBoxes);
        EXPECT_EQ(p.at(1159).visible, c.lvr);
        EXPECT_EQ(p.at(1160).visible, c.lvr);
        EXPECT_EQ(p.at(1095).caption, c.right);
        EXPECT_EQ(p.at(1096).caption, c.left);
        EXPECT_EQ(p.at(1096).visible, c.leftShown);
        EXPECT_TRUE(p.at(1095).visible);
        EXPECT_EQ(p.at(1023).caption, c.longDelay);
        // The LVR list is checked only where the LVR controls show, and it holds eight thresholds.
        if (c.lvr) {
            EXPECT_EQ(p.at(1160).items,
                      (std::vector<std::string>{"2.5", "2.7", "2.9", "3.1", "3.9", "4.1", "4.3", "4.5"}));
        }
    }
    // The Chinese texts keep their own punctuation.
    const ChipDesc old = chipOfType(kSeriesKX55x, 0x52);
    // The Chinese caption ends with a colon that the English one lacks.
    EXPECT_EQ(present(kSeriesKX55x, SeriesPanels{}, old, true).at(1026).caption,
              "使能RST Pin 作为手工复位输入引脚:");
    // Chip 0x59 gets the 87ms text, as 0x58 does.
    const ChipDesc p57 = chipOfType(kSeriesKX55x, 0x59);
    EXPECT_EQ(present(kSeriesKX55x, SeriesPanels{}, p57, true).at(1023).caption,
              "使能上电复位后长延时(未选中:短延时(默认);选中:增加87ms长延时)");
}

// A chip that hides 1096 has 1095 checked, and the own worker is sent that
// pin; where both radios show, the choice stays as it was.
TEST(PanelPresentation, KX55xHiddenLeftBootPinLeavesTheRightOneChecked) {
    for (const std::uint8_t chipid : {0x52, 0x55, 0x56, 0x59}) {
        SeriesPanels panels;
        // Starting with the left radio chosen lets a hidden left radio show the rule moving the
        // choice to the right.
        panels.kx55x.bootPinRight = false;
        const ChipDesc chip = chipOfType(kSeriesKX55x, chipid);
        // For the KX55x the chip rules never ask to change the Download button, so nullopt comes
        // back.
        EXPECT_EQ(applyChipRules(kSeriesKX55x, &chip, panels), std::nullopt);
        const bool leftShown = present(kSeriesKX55x, panels, chip).at(1096).visible;
        EXPECT_EQ(leftShown, chipid != 0x55) << int{chipid};
        // bootPinRight ends true only where 1096 is hidden; elsewhere it stays false.
        EXPECT_EQ(panels.kx55x.bootPinRight, !leftShown) << int{chipid};
        OwnWorkerOptions options;
        collectOptionWords(kSeriesKX55x, panels, chipid, options);
        // bBootPinNum is 1 for the right pin and 0 for the left.
        EXPECT_EQ(options.bBootPinNum, leftShown ? 0 : 1) << int{chipid};
    }
}

TEST(PanelPresentation, KX54xPinCaptionsSwapButTheCheckedRadioStays) {
    SeriesPanels panels;
    panels.kx54x.bootPinRight = true;
    // Chip 0x44's rules reset this threshold of 3 to 0.
    panels.kx54x.lvrThreshold = 3;
    const ChipDesc p7 = chipOfType(kSeriesKX54x, 0x44);
    const ChipDesc p5 = chipOfType(kSeriesKX54x, 0x49);

    EXPECT_EQ(applyChipRules(kSeriesKX54x, &p7, panels), std::nullopt);
    EXPECT_EQ(panels.kx54x.lvrThreshold, 0);
    const PanelPresentation a = present(kSeriesKX54x, panels, p7);
    // Chip 0x44 captions 1107 "P51" and 1106 "P15"; chip 0x49 swaps them.
    EXPECT_EQ(a.at(1107).caption, "P51");
    EXPECT_EQ(a.at(1106).caption, "P15");
    EXPECT_EQ(a.at(1119).caption, "Enable P7.1 as manual reset input pin");
    EXPECT_EQ(a.at(1042).items.front(), "2.5");
    EXPECT_EQ(a.at(1042).items.size(), 8u);

    const PanelPresentation b = present(kSeriesKX54x, panels, p5);
    EXPECT_EQ(b.at(1107).caption, "P15");
    EXPECT_EQ(b.at(1106).caption, "P51");
    EXPECT_EQ(b.at(1119).caption, "Enable P5.7 as manual reset input pin");
    // Chip 0x49's list has seven thresholds, against eight for chip 0x44.
    EXPECT_EQ(b.at(1042).items, (std::vector<std::string>{"2.4", "2.7", "3.0", "3.6", "4.0", "4.3", "4.6"}));
    // The right-hand radio (1106) is still the checked one.
    EXPECT_TRUE(bindControl(panels, kSeriesKX54x, 1106).checked());
    EXPECT_FALSE(bindControl(panels, kSeriesKX54x, 1107).checked());
}

TEST(PanelPresentation, KX56xBoxesFollowTheChipEntryAndTheDebugRule) {
    // Entry: RAM buffer / ICE (1023, 1024), reset pin (1099), debug boxes (1211, 1212, 1210, 1040).
    const struct {
        int entry;
        bool ramIce, resetPin, debugBoxes;
    } cases[] = {{0, true, false, false}, {1, true, false, false}, {2, false, false, true},
                 {3, false, true, false}, {5, false, true, false}, {6, false, false, true},
                 {7, false, true, false}};
    std::vector<ChipDesc> chips;
    // Chips 0x60-0x67 in entry order, so chipModel i selects chips[i]; entry 4 has no case.
    for (int i = 0; i < 8; ++i) {
        chips.push_back(chipOfType(kSeriesKX56x, static_cast<std::uint8_t>(0x60 + i)));
    }
    PanelContext context;
    for (const ChipDesc& chip : chips) {
        context.chips.push_back(&chip);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        SeriesPanels panels;
        panels.kx56x.chipModel = c.entry;
        // Every case starts with Enable Debug ticked and protection off, so the rule's effect on
        // both shows.
        panels.kx56x.debugInterface = true;
        panels.kx56x.protection = false;
        // Entries 2 and 6 return false to turn Download off; every other entry returns nullopt.
        const auto download = applyChipRules(kSeriesKX56x, &chips[static_cast<std::size_t>(c.entry)], panels);
        const PanelPresentation p = presentPanel(kSeriesKX56x, panels, context);
        EXPECT_EQ(p.at(1023).visible, c.ramIce);
        EXPECT_EQ(p.at(1024).visible, c.ramIce);
        EXPECT_EQ(p.at(1099).visible, c.resetPin);
        for (const int id : {1211, 1212, 1210, 1040}) {
            EXPECT_EQ(p.at(id).visible, c.debugBoxes) << id;
        }
        // With "Enable Debug" ticked the debug entries show Debug, take the
        // protection box and Outside-Reset, and turn Download off; other
        // entries tick the protection box again.
        EXPECT_EQ(p.at(1047).visible, c.debugBoxes);
        EXPECT_EQ(download, c.debugBoxes ? std::optional<bool>(false) : std::nullopt);
        EXPECT_EQ(panels.kx56x.protection, !c.debugBoxes);
        // In every case 1022 is disabled and 1073 and 1066 are hidden.
        EXPECT_FALSE(p.at(1022).enabled);
        EXPECT_FALSE(p.at(1073).visible);
        EXPECT_FALSE(p.at(1066).visible);
    }
    // Default panels select entry 0, where 1040 is hidden, yet its items are still filled.
    EXPECT_EQ(presentPanel(kSeriesKX56x, SeriesPanels{}, context).at(1040).items.at(2),
              "RAMX 96KB + ROM 32KB");
}

TEST(PanelPresentation, EnablingFollowsLibraryModeInterfaceAndBoxes) {
    const ChipDesc chip56 = chipOfType(kSeriesKX56x, 0x61);
    const ChipDesc chip55 = chipOfType(kSeriesKX55x, 0x58);
    const struct {
        bool library;
        std::uint32_t interface;
        bool runAfter;  // KX56x 1035
    } modes[] = {{true, kInterfaceUsb, true},
                 {false, kInterfaceUsb, false},
                 {false, kInterfaceSerial, false},
                 {false, kInterfaceNetwork, true},
                 {true, kInterfaceNetwork, true}};
    // 1098 (KX56x) and 1063 (KX55x) are enabled only in library mode; 1035 is enabled in library
    // mode or on the network interface.
    for (const auto& m : modes) {
        SCOPED_TRACE(testing::Message() << m.library << " " << m.interface);
        PanelContext context;
        context.useIspLib = m.library;
        context.interface = m.interface;
        context.chips = {&chip56};
        const PanelPresentation p56 = presentPanel(kSeriesKX56x, SeriesPanels{}, context);
        EXPECT_EQ(p56.at(1098).enabled, m.library);
        EXPECT_EQ(p56.at(1035).enabled, m.runAfter);
        context.chips = {&chip55};
        EXPECT_EQ(presentPanel(kSeriesKX55x, SeriesPanels{}, context).at(1063).enabled, m.library);
    }

    // The network controls, and the device address only while it is enabled.
    PanelContext context;
    context.chips = {&chip56};
    // With the network controls on, the adapter list 1032 is enabled, but the device address 1034
    // stays off until deviceIpEnabled is set.
    context.kx56xNetControlsEnabled = true;
    context.adapters = {"eth0", "wlan0"};
    SeriesPanels panels;
    const std::uint8_t address[4] = {192, 168, 1, 20};
    std::memcpy(&panels.kx56x.adapterAddress, address, 4);
    PanelPresentation p = presentPanel(kSeriesKX56x, panels, context);
    EXPECT_TRUE(p.at(1032).enabled);
    EXPECT_FALSE(p.at(1034).enabled);
    EXPECT_EQ(p.at(1032).items, context.adapters);
    EXPECT_EQ(p.at(1055).caption, "LocalIP:192.168.1.20");
    EXPECT_EQ(p.at(1032).toolTip, "AdapterIP:192.168.1.20");
    panels.kx56x.deviceIpEnabled = true;
    EXPECT_TRUE(presentPanel(kSeriesKX56x, panels, context).at(1034).enabled);
    // Turning the network controls off disables all four, even with deviceIpEnabled still set.
    context.kx56xNetControlsEnabled = false;
    context.chinese = true;
    p = presentPanel(kSeriesKX56x, panels, context);
    for (const int id : {1036, 1032, 1027, 1034}) {
        EXPECT_FALSE(p.at(id).enabled) << id;
    }
    // The Chinese caption puts the address straight after its label, with no colon.
    EXPECT_EQ(p.at(1055).caption, "本机地址192.168.1.20");

    // IAP boxes enable their address boxes.
    const ChipDesc chip54 = chipOfType(kSeriesKX54x, 0x49);
    const ChipDesc chip57 = chipOfType(kSeriesKX57x, 0x71);
    SeriesPanels iap;
    // With IAP off, each series' address box is disabled.
    EXPECT_FALSE(present(kSeriesKX55x, iap, chip55).at(1058).enabled);
    EXPECT_FALSE(present(kSeriesKX54x, iap, chip54).at(1110).enabled);
    EXPECT_FALSE(present(kSeriesKX57x, iap, chip57).at(1134).enabled);
    iap.kx55x.iapEnabled = iap.kx54x.iapEnabled = iap.kx57x.iapEnabled = true;
    EXPECT_TRUE(present(kSeriesKX55x, iap, chip55).at(1058).enabled);
    EXPECT_TRUE(present(kSeriesKX55x, iap, chip55).at(1059).enabled);
    // Even with IAP on, 1062 stays disabled on the KX55x.
    EXPECT_FALSE(present(kSeriesKX55x, iap, chip55).at(1062).enabled);
    EXPECT_TRUE(present(kSeriesKX54x, iap, chip54).at(1110).enabled);
    EXPECT_TRUE(present(kSeriesKX57x, iap, chip57).at(1134).enabled);
}

TEST(PanelPresentation, KX57xTwoWireDebugAndKX32BitBoxes) {
    const ChipDesc chip57 = chipOfType(kSeriesKX57x, 0x71);
    SeriesPanels panels;
    panels.kx57x.twoWireDebug = true;
    // With two-wire debug on, the rule returns false and the boxes below are disabled, unchecked
    // or hidden; with it off, the rule returns true.
    EXPECT_FALSE(applyKX57xTwoWireRule(panels.kx57x));
    PanelPresentation p = present(kSeriesKX57x, panels, chip57);
    EXPECT_FALSE(p.at(1131).enabled);
    EXPECT_FALSE(p.at(1127).enabled);
    EXPECT_TRUE(p.at(1047).visible);
    EXPECT_FALSE(p.at(1129).visible);
    EXPECT_FALSE(p.at(1139).enabled);
    EXPECT_FALSE(bindControl(panels, kSeriesKX57x, 1131).checked());
    panels.kx57x.twoWireDebug = false;
    EXPECT_TRUE(applyKX57xTwoWireRule(panels.kx57x));
    p = present(kSeriesKX57x, panels, chip57);
    EXPECT_TRUE(p.at(1131).enabled);
    EXPECT_FALSE(p.at(1047).visible);

    // Box N of the 32 is bit N of the write-protect mask, under each
    // variant's own numbers.
    for (const auto& [series, ids] :
         {std::pair{kSeriesKX32F, kKX32FIds}, std::pair{kSeriesKX32V, kKX32VIds}}) {
        SeriesPanels kx32;
        KX32Panel& panel = series == kSeriesKX32F ? kx32.kx32f : kx32.kx32v;
        panel.writeProtectBits = 0xFFFFFFFF;
        // Clearing boxes 5 and 31 of an all-ones mask removes 0x20 and 0x80000000, leaving
        // 0x7FFFFFDF.
        bindControl(kx32, series, ids.bit0 + 5).setChecked(false);
        bindControl(kx32, series, ids.bit0 + 31).setChecked(false);
        EXPECT_EQ(panel.writeProtectBits, 0x7FFFFFDFu);
        EXPECT_TRUE(bindControl(kx32, series, ids.bit0 + 4).checked());
        *bindControl(kx32, series, ids.wrp0 + 2).text = "0f";
        EXPECT_EQ(panel.wrp[2], "0f");
        // With bit0Enabled off, the first bit box is disabled; 1010 is hidden for both variants.
        panel.bit0Enabled = false;
        const ChipDesc chip = chipOfType(series, 0x10);
        EXPECT_FALSE(present(series, kx32, chip).at(ids.bit0).enabled);
        EXPECT_FALSE(present(series, kx32, chip).at(1010).visible);
    }
    // 1148 is no KX32V control, so the lookup gives null and so does the binding's flag.
    EXPECT_EQ(findPanelControl(kSeriesKX32V, 1148), nullptr);
    EXPECT_EQ(bindControl(panels, kSeriesKX32V, 1148).flag, nullptr);
}

TEST(PanelPresentation, DownloadTypeListsFollowTheChipFlags) {
    ChipDesc chip = chipOfType(kSeriesKX56x, 0x61);
    chip.IsNetworkDown = 1;
    // The list follows the chip's flags in the order USB, serial, network.
    EXPECT_EQ(downloadTypesOf(kSeriesKX56x, &chip),
              (std::vector<std::uint32_t>{kInterfaceUsb, kInterfaceSerial, kInterfaceNetwork}));
    // Without the USB flag, even the KX55x list drops USB.
    chip.IsUsbDown = 0;
    EXPECT_EQ(downloadTypesOf(kSeriesKX55x, &chip),
              (std::vector<std::uint32_t>{kInterfaceSerial, kInterfaceNetwork}));
    // With no chip, the KX56x offers no download type.
    EXPECT_TRUE(downloadTypesOf(kSeriesKX56x, nullptr).empty());
    // The other four always offer USB and serial.
    EXPECT_EQ(downloadTypesOf(kSeriesKX32F, nullptr),
              (std::vector<std::uint32_t>{kInterfaceUsb, kInterfaceSerial}));
    // The chip now lacks USB, so the Chinese list holds only serial and network.
    const PanelPresentation p = present(kSeriesKX56x, SeriesPanels{}, chip, true);
    EXPECT_EQ(p.at(1053).items, (std::vector<std::string>{"串口", "网络"}));
}

// Every control that carries a choice is bound to a panel field, and every
// captioned control has both texts.
TEST(PanelPresentation, EveryControlHasItsTextsAndItsField) {
    // Walks every series number from 0 up to kSeriesCount - 1.
    for (std::int32_t series = 0; series < kSeriesCount; ++series) {
        SCOPED_TRACE(seriesName(series));
        const PanelListIds lists = panelListIds(series);
        SeriesPanels panels;
        for (const PanelControl& c : panelControls(series)) {
            SCOPED_TRACE(c.id);
            // A control has both texts or neither.
            EXPECT_EQ(c.en == nullptr, c.zh == nullptr);
            const ControlBinding b = bindControl(panels, series, c.id);
            // A flag and a bit mask count as one binding between them; each other kind counts one.
            const int bound = (b.flag != nullptr || b.bits != nullptr) + (b.index != nullptr) +
                              (b.text != nullptr) + (b.number != nullptr);
            switch (c.kind) {
                case ControlKind::kCheck:
                case ControlKind::kCheckBoxOnly:
                case ControlKind::kRadio:
                    EXPECT_TRUE(b.flag != nullptr || b.bits != nullptr);
                    break;
                case ControlKind::kDropList:
                    // The chip-model and download-type lists are filled by the panel and bind no
                    // field; every other list binds one.
                    EXPECT_EQ(bound, c.id == lists.chipModel || c.id == lists.downloadType ? 0 : 1);
                    break;
                case ControlKind::kEdit:
                case ControlKind::kNumberEdit:
                case ControlKind::kAddress:
                    EXPECT_EQ(bound, 1);
                    break;
                default:
                    EXPECT_EQ(bound, 0);
                    // Any other control binds nothing and must be read-only text, a note, or
                    // captioned.
                    EXPECT_TRUE(c.kind == ControlKind::kReadOnlyText || c.kind == ControlKind::kNote ||
                                c.en != nullptr);
                    break;
            }
        }
    }
}

}  // namespace
}  // namespace zyn::isp
