#pragma once
// Every control of the six series panels: its number, its kind and its
// caption in both languages, in the order the panel creates them. The chip
// rules (panel_presentation.h) replace the chip-specific captions.

#include <cstdint>
#include <span>

namespace zyn::isp {

enum class ControlKind {
    kGroup,
    kLabel,
    kDropList,
    kCheck,
    kCheckBoxOnly,  // a check box whose caption is a label beside it
    kRadio,
    kButton,
    kEdit,
    kNumberEdit,
    kFixedText,  // a disabled one-line field with fixed text ("0x")
    kAddress,    // an IPv4 address field
    kReadOnlyText,
    kNote,  // a read-only multi-line text
};

struct PanelControl {
    int id;
    ControlKind kind;
    const char* en;  // caption; null for controls without one
    const char* zh;
    int maxLength = 0;  // edits: the most characters the box takes (0: no limit)
};

// The KX32F and KX32V panels have the same controls under their own
// numbers; the KX32V has no USB device options (0 here).
struct Kx32ControlIds {
    int chipLabel, chipList, typeLabel, typeList, group, longDelay, usbdPullUp, usbdLowSpeed, noStandby,
        noStop, softIwdg, data0, data1, wrp0, bit0;
};
inline constexpr Kx32ControlIds kKX32FIds{1145, 1142, 1144, 1143, 1146, 1147, 1148, 1149,
                                          1150, 1151, 1152, 1061, 1062, 1063, 1203};
inline constexpr Kx32ControlIds kKX32VIds{1164, 1161, 1163, 1162, 1165, 1168, 0,   0,
                                          1170, 1166, 1171, 1172, 1173, 1182, 1300};

// The chip-model and download-type lists of each series' panel.
struct PanelListIds {
    int chipModel = 0;
    int downloadType = 0;
};
PanelListIds panelListIds(std::int32_t series);

// The controls of the series' panel (empty outside 0 to 5).
std::span<const PanelControl> panelControls(std::int32_t series);

// The control `id` of the series' panel; null when the panel has none.
const PanelControl* findPanelControl(std::int32_t series, int id);

}  // namespace zyn::isp
