/*
 * Builds, for each of the six series panels, the state every control shows: caption, tool tip,
 * list entries, visibility and enabling. presentPanel picks the series' function, which starts a
 * Builder holding one default ControlState per control with its caption in the chosen language,
 * fills the chip and download-type lists, then sets chip- and value-dependent captions and flags
 * before taking the result. The panel values and context are only read, so the result reflects
 * them as they were at the call.
 */
#include "isptool/panels/panel_presentation.h"

#include <array>
#include <cstring>

#include "isptool/core/text_format.h"
#include "isptool/panels/panel_controls.h"
#include "isptool/panels/panel_fields.h"
#include "isptool/panels/panel_rules.h"
#include "isptool/core/series.h"

namespace zyn::isp {
namespace {

// TR needs a variable named context in scope; each function that uses it has its PanelContext
// parameter under that name.
#define TR(en, zh) ZYN_TR(context.chinese, en, zh)

// The two LVR threshold lists: kLvr8 serves KX55x chip types 0x55 to 0x57 and the KX54x 0x44/0x45
// chips, kLvr7 the other KX54x chips.
const std::vector<std::string> kLvr8{"2.5", "2.7", "2.9", "3.1", "3.9", "4.1", "4.3", "4.5"};
const std::vector<std::string> kLvr7{"2.4", "2.7", "3.0", "3.6", "4.0", "4.3", "4.6"};

class Builder {
  public:
    // Makes one entry for each control in the series' table, so every id the presenters touch must
    // be in that table; a control with no English caption keeps an empty caption.
    Builder(std::int32_t series, const PanelContext& context) {
        for (const PanelControl& c : panelControls(series)) {
            ControlState& state = result_.controls[c.id];
            if (c.en != nullptr) {
                state.caption = context.chinese ? c.zh : c.en;
            }
        }
    }
    // Uses map::at, so an id the constructor did not create throws std::out_of_range instead of
    // adding a control.
    ControlState& operator[](int id) { return result_.controls.at(id); }
    void show(std::initializer_list<int> ids, bool visible) {
        for (const int id : ids) {
            (*this)[id].visible = visible;
        }
    }
    void enable(std::initializer_list<int> ids, bool enabled) {
        for (const int id : ids) {
            (*this)[id].enabled = enabled;
        }
    }
    // Moves the controls out, leaving the Builder with none; it is not used after this.
    PanelPresentation take() { return std::move(result_); }

  private:
    PanelPresentation result_;
};

// Null for an index outside the chip list, e.g. -1 or one equal to the list's size, so a
// chip-model selection with no chip behind it yields no chip.
const ChipDesc* selectedChip(const PanelContext& context, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= context.chips.size()) {
        return nullptr;
    }
    return context.chips[static_cast<std::size_t>(index)];
}

// The chip and download-type lists every panel has.
void fillChipLists(Builder& b, std::int32_t series, int chipList, int typeList, int chipIndex,
                   const PanelContext& context) {
    for (const ChipDesc* chip : context.chips) {
        b[chipList].items.push_back(chip->name);
    }
    // The type list depends on the selected chip: for a series whose traits mark it own, the
    // entries follow that chip's flags, so the panel's download-type index means a different
    // interface from chip to chip.
    for (const std::uint32_t type : downloadTypesOf(series, selectedChip(context, chipIndex))) {
        b[typeList].items.emplace_back(downloadTypeName(type, context.chinese));
    }
}

// The adapter's address as the address text shows it: the item data's
// bytes in memory order, first octet first.
std::array<unsigned char, 4> octets(std::uint32_t networkOrder) {
    std::array<unsigned char, 4> bytes{};
    std::memcpy(bytes.data(), &networkOrder, bytes.size());
    return bytes;
}

PanelPresentation presentKX56x(const KX56xPanel& p, const PanelContext& context) {
    Builder b(kSeriesKX56x, context);
    fillChipLists(b, kSeriesKX56x, 1052, 1053, p.chipModel, context);
    b[1032].items = context.adapters;
    // With no adapters the list stays empty and the local-IP caption and adapter tool tip keep
    // what the constructor set.
    if (!context.adapters.empty()) {
        const auto a = octets(p.adapterAddress);
        b[1055].caption =
            formatText(TR("LocalIP:%d.%d.%d.%d", "本机地址%d.%d.%d.%d"), a[0], a[1], a[2], a[3]);
        b[1032].toolTip =
            formatText(TR("AdapterIP:%d.%d.%d.%d", "网卡IP地址%d.%d.%d.%d"), a[0], a[1], a[2], a[3]);
    }
    b[1045].caption = TR(
        "**Network download,the device IP is required to be the same network segment as the machine;if "
        "there is a network firewall,it needs to be temporarily closed or add this tool to the white list.",
        "**网络下载时，需要设备IP地址与本机为同一网段;如果有网络防火墙,"
        "需要暂时关闭网络防火墙或将本工具加入到防火墙"
        "白名单中。");
    b[1027].toolTip = TR(
        "During the download process, configure the device address and the local address in the same network "
        "segment to prevent the download failed",
        "下载过程中配置设备地址与本机地址在同一网段内以防下载失败");
    b[1035].toolTip = TR("If you do not keep the connection, the device will start from the user program",
                         "如不保持连接，设备将从用户程序启动");
    b[1040].items = {"RAMX 32KB + ROM 96KB", "RAMX 64KB + ROM 64KB", "RAMX 96KB + ROM 32KB"};

    b.enable({1036, 1032, 1027}, context.kx56xNetControlsEnabled);
    // The device-IP field needs both the network controls and its own enabled value.
    b[1034].enabled = context.kx56xNetControlsEnabled && p.deviceIpEnabled;
    b[1022].enabled = false;
    b[1098].enabled = context.useIspLib;
    // Run-after-download is available with the ISP library or on the network interface.
    b[1035].enabled = context.useIspLib || context.interface == kInterfaceNetwork;

    // By the chip entry, not the chip type: the first two entries have the
    // RAM buffer and ICE boxes, entries 2 and 6 the debug boxes.
    const bool firstTwo = p.chipModel == 0 || p.chipModel == 1;
    const bool debugBoxes = kx56xHasDebugBoxes(p.chipModel);
    b.show({1023, 1024}, firstTwo);
    // The reset-pin box shows only for entries that have neither set of boxes, e.g. entry 3.
    b[1099].visible = !firstTwo && !debugBoxes;
    b.show({1040, 1210, 1211, 1212}, debugBoxes);
    // 1047 shows only while the debug interface is checked, and outside reset is locked while it
    // is, matching applyKX56xDebugRule clearing it.
    b[1047].visible = debugBoxes && p.debugInterface;
    b[1212].enabled = !p.debugInterface;
    b.show({1073, 1066}, false);
    return b.take();
}

PanelPresentation presentKX55x(const KX55xPanel& p, const PanelContext& context) {
    Builder b(kSeriesKX55x, context);
    fillChipLists(b, kSeriesKX55x, 1041, 1043, p.chipModel, context);
    const ChipDesc* chip = selectedChip(context, p.chipModel);
    // With no chip the type is 0 and falls into the first branch.
    const std::uint8_t type = chip != nullptr ? chip->chipid : 0;
    // These four start hidden; only the branches below show them again.
    b.show({1024, 1028, 1159, 1160}, false);
    // Three chip-type ranges: up to 0x54, 0x55 to 0x57 with the LVR list, and above 0x57 with the
    // crystal-drive and P0 pull-up boxes.
    if (type <= 0x54) {
        b[1026].caption = TR("Enable RST Pin as manual reset input pin", "使能RST Pin 作为手工复位输入引脚:");
        b[1095].caption = "P3.6";
        b[1096].caption = "P1.5";
        b[1023].caption = TR(
            "Enable long delay time after power-on reset(Unchecked:short delay(default);Checked:Additional "
            "44ms)",
            "使能上电复位后长延时(未选中:短延时(默认);选中:增加44ms长延时)");
    } else if (type <= 0x57) {
        b[1026].caption = TR("Enable P7.1 as manual reset input pin", "使能P7.1作为手工复位输入引脚");
        b.show({1159, 1160}, true);
        b[1160].items = kLvr8;
        b[1095].caption = "P15";
        b[1096].caption = "P51";
        // Only type 0x55 in this range hides the second boot-pin radio.
        b[1096].visible = type != 0x55;
    } else {
        b[1026].caption = TR("Enable P5.7 as manual reset input pin", "使能P5.7 作为手工复位输入引脚:");
        b.show({1024, 1028}, true);
        b[1095].caption = "P4.6";
        b[1096].caption = "P5.1";
        b[1023].caption = TR(
            "Enable long delay time after power-on reset(Unchecked:short delay(default);Checked:Additional "
            "87ms)",
            "使能上电复位后长延时(未选中:短延时(默认);选中:增加87ms长延时)");
    }
    b[1054].enabled = false;
    b[1062].enabled = false;
    b[1063].enabled = context.useIspLib;
    // The IAP address box and 1059 follow the IAP box, though 1059 is hidden just below in every
    // case.
    b.enable({1058, 1059}, p.iapEnabled);
    b.show({1059, 1089, 1065, 1049}, false);
    return b.take();
}

PanelPresentation presentKX54x(const KX54xPanel& p, const PanelContext& context) {
    Builder b(kSeriesKX54x, context);
    fillChipLists(b, kSeriesKX54x, 1104, 1105, p.chipModel, context);
    const ChipDesc* chip = selectedChip(context, p.chipModel);
    // Only chip types 0x44 and 0x45 get the P7.1 reset pin and the eight-entry LVR list; with no
    // chip the P5.7 variant is shown.
    const bool p7 = chip != nullptr && (chip->chipid == 0x44 || chip->chipid == 0x45);
    // The pin captions swap with the chip; which radio is checked does not.
    b[1042].items = p7 ? kLvr8 : kLvr7;
    b[1107].caption = p7 ? "P51" : "P15";
    b[1106].caption = p7 ? "P15" : "P51";
    b[1119].caption = p7 ? TR("Enable P7.1 as manual reset input pin", "使能P7.1作为手工复位输入引脚")
                         : TR("Enable P5.7 as manual reset input pin", "使能P5.7作为手工复位输入引脚");
    b[1116].enabled = false;
    // The IAP address edit follows the IAP box.
    b[1110].enabled = p.iapEnabled;
    return b.take();
}

PanelPresentation presentKX57x(const KX57xPanel& p, const PanelContext& context) {
    Builder b(kSeriesKX57x, context);
    fillChipLists(b, kSeriesKX57x, 1124, 1126, p.chipModel, context);
    b[1040].items = {"115200", "1M", "2M"};
    // Protection and reset boxes are locked while two-wire debug is checked; applyKX57xTwoWireRule
    // sets their values to match.
    b.enable({1131, 1127}, !p.twoWireDebug);
    b[1047].visible = p.twoWireDebug;
    b.show({1129, 1130}, false);
    // 1139 stays visible but cannot be changed.
    b.enable({1129, 1130, 1139}, false);
    b[1134].enabled = p.iapEnabled;
    return b.take();
}

PanelPresentation presentKX32(std::int32_t series, const KX32Panel& p, const PanelContext& context) {
    Builder b(series, context);
    // Both KX32 variants share this function, so the list ids and the bit0 box id come from
    // per-variant tables instead of literals.
    const PanelListIds lists = panelListIds(series);
    fillChipLists(b, series, lists.chipModel, lists.downloadType, p.chipModel, context);
    b[(series == kSeriesKX32F ? kKX32FIds : kKX32VIds).bit0].enabled = p.bit0Enabled;
    b[1010].visible = false;
    return b.take();
}

}  // namespace

// An unknown series gives an empty presentation, whose at() throws for any id.
PanelPresentation presentPanel(std::int32_t series, const SeriesPanels& panels, const PanelContext& context) {
    switch (series) {
        case kSeriesKX56x:
            return presentKX56x(panels.kx56x, context);
        case kSeriesKX55x:
            return presentKX55x(panels.kx55x, context);
        case kSeriesKX54x:
            return presentKX54x(panels.kx54x, context);
        case kSeriesKX57x:
            return presentKX57x(panels.kx57x, context);
        case kSeriesKX32F:
            return presentKX32(series, panels.kx32f, context);
        case kSeriesKX32V:
            return presentKX32(series, panels.kx32v, context);
        default:
            return {};
    }
}

std::vector<std::uint32_t> downloadTypesOf(std::int32_t series, const ChipDesc* chip) {
    // A series not marked own offers USB and serial even without a chip.
    if (!seriesTraits(series).own) {
        return {kInterfaceUsb, kInterfaceSerial};
    }
    std::vector<std::uint32_t> types;
    // An own series with no chip selected offers nothing, leaving the type list empty.
    if (chip == nullptr) {
        return types;
    }
    // The order is fixed at USB, serial, network: a chip with only the serial and network flags
    // lists serial at index 0 and network at 1.
    if (chip->IsUsbDown != 0) {
        types.push_back(kInterfaceUsb);
    }
    if (chip->IsSerialDown != 0) {
        types.push_back(kInterfaceSerial);
    }
    if (chip->IsNetworkDown != 0) {
        types.push_back(kInterfaceNetwork);
    }
    return types;
}

const char* downloadTypeName(std::uint32_t interfaceType, bool chinese) {
    switch (interfaceType) {
        case kInterfaceUsb:
            return "USB";
        case kInterfaceSerial:
            return ZYN_TR(chinese, "SerialPort", "串口");
        // Any type other than USB and serial gets the network name.
        default:
            return ZYN_TR(chinese, "NetPort", "网络");
    }
}

}  // namespace zyn::isp
