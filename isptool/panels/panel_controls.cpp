/*
 * Holds a static table of controls for each of the six series panels and answers lookups by
 * series. The four 8-bit-series tables are plain arrays. The KX32F and KX32V tables are built at
 * compile time by one function from their id sets, which drops the USB device boxes where their id
 * is zero. panelControls, panelListIds and findPanelControl each switch on the series, and an
 * unknown series gives an empty span, zero ids or null. Control numbers repeat between panels with
 * different meanings, so a number only names a control together with its series.
 */
#include "isptool/panels/panel_controls.h"

#include <algorithm>
#include <array>

#include "isptool/core/chip_catalogue.h"

namespace zyn::isp {
namespace {

using K = ControlKind;

// Captions that more than one table uses, kept once so every panel shows the same text.
constexpr const char* kChipOptionEn = "Chip option";
constexpr const char* kChipOptionZh = "芯片下载选择";
constexpr const char* kChipModelEn = "Chip model";
constexpr const char* kChipModelZh = "芯片型号";
constexpr const char* kDownloadTypeEn = "Download type";
constexpr const char* kDownloadTypeZh = "下载方式";
constexpr const char* kDownloadConfigEn = "Download config";
constexpr const char* kDownloadConfigZh = "下载配置";
constexpr const char* kClearDataFlashEn = "Clear DataFlash";
constexpr const char* kClearDataFlashZh = "清空DataFlash";
constexpr const char* kRunIapEn = "Run IAP";
constexpr const char* kRunIapZh = "启用IAP";
constexpr const char* kPinEn = "Download Cfg pin:";
constexpr const char* kPinZh = "下载配置脚:";
constexpr const char* kFactoryEn = "(Factory default set)";
constexpr const char* kFactoryZh = "(出厂默认设置)";

// Lists, the address field and the text fields have null captions; 1052 and 1053 are the drop
// lists panelListIds returns for this series, and 1040 here is the list that bindKX56x ties to
// ramxSplit.
constexpr PanelControl kKX56x[] = {
    {1067, K::kGroup, kChipOptionEn, kChipOptionZh},
    {1068, K::kLabel, kChipModelEn, kChipModelZh},
    {1052, K::kDropList, nullptr, nullptr},
    {1069, K::kLabel, kDownloadTypeEn, kDownloadTypeZh},
    {1053, K::kDropList, nullptr, nullptr},
    {1070, K::kGroup, "Net download option", "网络下载选项设置"},
    {1071, K::kLabel, "Local adapter", "本地网卡"},
    {1032, K::kDropList, nullptr, nullptr},
    {1036, K::kButton, "Refresh", "刷新"},
    {1027, K::kCheck, "Set device net IP:", "设置下载设备网络地址"},
    {1034, K::kAddress, nullptr, nullptr},
    {1055, K::kReadOnlyText, nullptr, nullptr},
    {1045, K::kNote, nullptr, nullptr},
    {1072, K::kGroup, kDownloadConfigEn, kDownloadConfigZh},
    {1022, K::kCheck, "Enable code and data protection mode (configuration bit)",
     "启用代码和数据保护模式(配置位)"},
    {1025, K::kCheck, "Check cfg bit when verify", "校验时校验配置位"},
    {1035, K::kCheck, "Run target program after download", "下载完成后运行目标程序"},
    {1098, K::kCheck, kClearDataFlashEn, kClearDataFlashZh},
    {1023, K::kCheck, "Buffer the code length of 64K and above(config bit)",
     "需要RAM缓冲的代码长度为64K及以上(配置位)"},
    {1024, K::kCheck, "Allow ICE simulation (config bit)", "允许ICE模拟仿真(配置位)"},
    {1099, K::kCheck, "Enable RST as manual reset input pin", "使能RST脚作为手工复位输入引脚"},
    {1211, K::kCheck, "Enable Debug", "调试接口使能"},
    {1212, K::kCheck, "Enable Outside-Reset", "外部复位使能"},
    {1210, K::kCheck, "Enable LOCKUP-Reset", "LOCKUP复位系统使能"},
    {1040, K::kDropList, nullptr, nullptr},
    {1047, K::kButton, "Debug", "启动调试"},
    {1073, K::kLabel, "Serial batch download interval(S)", "串口批量下载间隔时间(秒):"},
    {1066, K::kNumberEdit, nullptr, nullptr},
};

// 1096 and 1095 are the boot-pin radio pair with no caption in the table, and both are bound to
// one flag. The IAP address label has no "0x", which the fixed-text field 1062 supplies.
constexpr PanelControl kKX55x[] = {
    {1067, K::kGroup, kChipOptionEn, kChipOptionZh},
    {1085, K::kLabel, kChipModelEn, kChipModelZh},
    {1041, K::kDropList, nullptr, nullptr},
    {1086, K::kLabel, kDownloadTypeEn, kDownloadTypeZh},
    {1043, K::kDropList, nullptr, nullptr},
    {1088, K::kGroup, kDownloadConfigEn, kDownloadConfigZh},
    {1054, K::kCheck, "Enable code and data protection mode", "启用代码和数据保护模式"},
    {1026, K::kCheck, "Enable P5.7 as manual reset input pin", "使能P5.7 作为手工复位输入引脚"},
    {1024, K::kCheck, "Enable crystal enhance external drive", "启用晶体振荡器增强对外驱动能力"},
    {1028, K::kCheck, "Enable P0 pull-up resistor during reseting", "使能系统复位期间P0端口的内部上拉电阻"},
    {1023, K::kCheck, "Enable reset long delay time", "使能上电复位后长延时"},
    {1159, K::kLabel, "LVR threshold(V):", "LVR门限电压(V):"},
    {1160, K::kDropList, nullptr, nullptr},
    {1060, K::kCheck, "Run the target program after download complete", "下载完成后运行目标程序"},
    {1063, K::kCheck, kClearDataFlashEn, kClearDataFlashZh},
    {1057, K::kCheck, kRunIapEn, kRunIapZh},
    {1090, K::kLabel, "IAP Start Addr:", "IAP起始地址:"},
    {1062, K::kFixedText, "0x", "0x"},
    {1058, K::kEdit, nullptr, nullptr},
    {1059, K::kCheck, "Run IAP after power on", "上电后运行IAP"},
    {1089, K::kLabel, "Serial Batch Download Interval (s):", "串口批量下载间隔时间(秒):"},
    {1065, K::kNumberEdit, nullptr, nullptr},
    {1061, K::kCheck, "Turn on NoKey serial port download", "串口免按键下载功能"},
    {1094, K::kLabel, kPinEn, kPinZh},
    {1096, K::kRadio, nullptr, nullptr},
    {1095, K::kRadio, nullptr, nullptr},
    {1097, K::kLabel, kFactoryEn, kFactoryZh},
    {1049, K::kButton, "Read configuration bit", "读配置位"},
};

// 1119 is a check box without a caption, bound to the reset-pin flag; here the IAP label carries
// "0x" itself.
constexpr PanelControl kKX54x[] = {
    {1067, K::kGroup, kChipOptionEn, kChipOptionZh},
    {1114, K::kLabel, kChipModelEn, kChipModelZh},
    {1104, K::kDropList, nullptr, nullptr},
    {1115, K::kLabel, kDownloadTypeEn, kDownloadTypeZh},
    {1105, K::kDropList, nullptr, nullptr},
    {1117, K::kGroup, kDownloadConfigEn, kDownloadConfigZh},
    {1116, K::kCheck, "Enable code and data protection mode", "启用代码和数据保护模式"},
    {1119, K::kCheck, nullptr, nullptr},
    {1113, K::kCheck, "Enable reset long delay time", "使能上电复位后长延时"},
    {1112, K::kCheck, "Run the target program after download complete", "下载完成后运行目标程序"},
    {1111, K::kCheck, kClearDataFlashEn, kClearDataFlashZh},
    {1108, K::kCheck, "Trun on NoKey serial port download", "串口免按键下载功能"},
    {1109, K::kCheck, kRunIapEn, kRunIapZh},
    {1090, K::kLabel, "IAP Start Addr:0x", "IAP起始地址:0x"},
    {1110, K::kEdit, nullptr, nullptr},
    {1120, K::kLabel, "LV_RST_VOL(V):", "LVR门限电压(V):"},
    {1042, K::kDropList, nullptr, nullptr},
    {1094, K::kLabel, kPinEn, kPinZh},
    {1107, K::kRadio, nullptr, nullptr},
    {1106, K::kRadio, nullptr, nullptr},
    {1118, K::kLabel, kFactoryEn, kFactoryZh},
};

// 1040 here is the download baud list rather than the KX56x RAMX list, and 1047 starts simulation
// rather than debugging. The radios 1157/1158 and 1135/1136 are each a pair over one flag.
constexpr PanelControl kKX57x[] = {
    {1067, K::kGroup, kChipOptionEn, kChipOptionZh},
    {1123, K::kLabel, kChipModelEn, kChipModelZh},
    {1124, K::kDropList, nullptr, nullptr},
    {1125, K::kLabel, kDownloadTypeEn, kDownloadTypeZh},
    {1126, K::kDropList, nullptr, nullptr},
    {1138, K::kGroup, kDownloadConfigEn, kDownloadConfigZh},
    {1131, K::kCheck, "Enable code and data protection mode", "启用代码和数据保护模式"},
    {1127, K::kCheck, "Enable RST as manual reset input pin", "使能RST作为手工复位输入引脚"},
    {1128, K::kCheck, "Enable Sumilat Interface", "使能两线仿真调试接口"},
    {1129, K::kCheck, "Enable reset long delay time", "使能上电复位期间的额外延时复位"},
    {1130, K::kCheck, "Enable BootLoader", "使能系统引导程序"},
    {1139, K::kCheck, "Run the target program after download", "下载完成后运行目标程序"},
    {1140, K::kCheck, kClearDataFlashEn, kClearDataFlashZh},
    {1133, K::kCheck, "Trun on No-key serial port download", "串口免按键下载功能"},
    {1132, K::kCheck, kRunIapEn, kRunIapZh},
    {1090, K::kLabel, "IAP Start Addr:0x", "IAP起始地址:0x"},
    {1134, K::kEdit, nullptr, nullptr},
    {1141, K::kCheck, "Run the IAP program when device is electriced", "上电运行IAP"},
    {1157, K::kRadio, "Verify Download", "下载校验"},
    {1158, K::kRadio, "Verify DataFlash", "DataFlash校验"},
    {1213, K::kLabel, "Dl_Baud", "下载波特率"},
    {1040, K::kDropList, nullptr, nullptr},
    {1094, K::kLabel, kPinEn, kPinZh},
    {1135, K::kRadio, "PB11", "PB11"},
    {1136, K::kRadio, "PB22", "PB22"},
    {1137, K::kLabel, kFactoryEn, kFactoryZh},
    {1047, K::kButton, "Start Simulat", "启动仿真"},
};

// The DATA and WRP labels have no number of their own: they are the
// captions of their edits.
template <std::size_t N>
struct Kx32Table {
    // A fixed room of N slots filled in order; size counts the used slots and is all that
    // panelControls exposes.
    std::array<PanelControl, N> controls{};
    std::size_t size = 0;
    // Callers must add at most N controls; the KX32F adds 54 and the KX32V adds 52 of the 64.
    constexpr void add(PanelControl c) { controls[size++] = c; }
};

// The bit boxes and WRP edits use the same caption in both languages.
constexpr const char* kBitNames[32] = {
    "bit0",  "bit1",  "bit2",  "bit3",  "bit4",  "bit5",  "bit6",  "bit7",  "bit8",  "bit9",  "bit10",
    "bit11", "bit12", "bit13", "bit14", "bit15", "bit16", "bit17", "bit18", "bit19", "bit20", "bit21",
    "bit22", "bit23", "bit24", "bit25", "bit26", "bit27", "bit28", "bit29", "bit30", "bit31"};
constexpr const char* kWrpNames[4] = {"WRP0: 0x", "WRP1: 0x", "WRP2: 0x", "WRP3: 0x"};

// Controls come out in creation order, with the USB boxes only where usbdPullUp is nonzero; ids
// 1067, 1153, 1011, 1047 and 1010 are the same on both panels.
constexpr auto kx32Table(const Kx32ControlIds& ids) {
    Kx32Table<64> t;
    t.add({1067, K::kGroup, "Chip Option", "芯片下载选择"});
    t.add({ids.chipLabel, K::kLabel, "Chip Model", "芯片型号"});
    t.add({ids.chipList, K::kDropList, nullptr, nullptr});
    t.add({ids.typeLabel, K::kLabel, "Download Type", "下载方式"});
    t.add({ids.typeList, K::kDropList, nullptr, nullptr});
    t.add({ids.group, K::kGroup, "Download Config", "下载配置"});
    t.add({ids.longDelay, K::kCheck, "Enable long delay time", "使能上电时长复位"});
    if (ids.usbdPullUp != 0) {
        t.add({ids.usbdPullUp, K::kCheck, "Enable USBD pull-up Resistor", "使能USBD内部上拉电阻"});
        t.add({ids.usbdLowSpeed, K::kCheck, "Enable USBD low-speed Mode", "使能USBD低速模式"});
    }
    t.add({ids.noStandby, K::kCheck, "Disable standby-mode RST", "关闭待机模式下低功耗复位"});
    t.add({ids.noStop, K::kCheck, "Disable stop-mode RST", "关闭停止模式下低功耗复位"});
    t.add({ids.softIwdg, K::kCheck, "Enable soft-ctrl IWDG", "软件开启IWDG，禁止硬件开启"});
    // 1153 is a bare check box whose caption is the label 1011 added next.
    t.add({1153, K::kCheckBoxOnly, "Enable Read Protect", "启用读保护"});
    t.add({1011, K::kLabel, "Enable RRP", "启用读保护"});
    t.add({1047, K::kButton, "Remove Protect", "解除保护"});
    // The DATA and WRP edits take at most two characters, one byte in hex.
    t.add({ids.data0, K::kEdit, "DATA0: 0x", "DATA0: 0x", 2});
    t.add({ids.data1, K::kEdit, "DATA1: 0x", "DATA1: 0x", 2});
    for (int i = 0; i < 4; ++i) {
        // The WRP edits and bit boxes use consecutive ids starting at wrp0 and bit0; for the KX32F
        // that is 1063-1066 and 1203-1234.
        t.add({ids.wrp0 + i, K::kEdit, kWrpNames[i], kWrpNames[i], 2});
    }
    for (int i = 0; i < 32; ++i) {
        t.add({ids.bit0 + i, K::kCheck, kBitNames[i], kBitNames[i]});
    }
    // This button's caption is the same text in both languages.
    t.add({1010, K::kButton, "获取配置", "获取配置"});
    return t;
}

// Both tables are computed at compile time, so the spans handed out point at static storage.
constexpr auto kKX32F = kx32Table(kKX32FIds);
constexpr auto kKX32V = kx32Table(kKX32VIds);

}  // namespace

std::span<const PanelControl> panelControls(std::int32_t series) {
    switch (series) {
        case kSeriesKX56x:
            return kKX56x;
        case kSeriesKX55x:
            return kKX55x;
        case kSeriesKX54x:
            return kKX54x;
        case kSeriesKX57x:
            return kKX57x;
        case kSeriesKX32F:
            // Only the first size entries are exposed, not the unused tail of the 64 slots.
            return {kKX32F.controls.data(), kKX32F.size};
        case kSeriesKX32V:
            return {kKX32V.controls.data(), kKX32V.size};
        default:
            return {};
    }
}

// Each pair names the chip-model and download-type drop lists in that series' table; an unknown
// series gives zeros.
PanelListIds panelListIds(std::int32_t series) {
    switch (series) {
        case kSeriesKX56x:
            return {1052, 1053};
        case kSeriesKX55x:
            return {1041, 1043};
        case kSeriesKX54x:
            return {1104, 1105};
        case kSeriesKX57x:
            return {1124, 1126};
        case kSeriesKX32F:
            return {kKX32FIds.chipList, kKX32FIds.typeList};
        case kSeriesKX32V:
            return {kKX32VIds.chipList, kKX32VIds.typeList};
        default:
            return {};
    }
}

// A linear search that returns the first match by id; the pointer stays valid for the program's
// life because every table is static.
const PanelControl* findPanelControl(std::int32_t series, int id) {
    const auto controls = panelControls(series);
    const auto it =
        std::find_if(controls.begin(), controls.end(), [id](const PanelControl& c) { return c.id == id; });
    return it == controls.end() ? nullptr : &*it;
}

}  // namespace zyn::isp
