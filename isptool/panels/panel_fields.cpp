/*
 * Maps a series and a control number to the panel field that control shows, handing out pointers
 * into SeriesPanels rather than copies. The box accessors each pick one field of the series'
 * panel. bindControl passes the control id to a per-series switch that builds a ControlBinding
 * pointing at a bool, an index, a text, a number or one bit of a word. checked and setChecked then
 * read and write check state through that binding, so the SeriesPanels must outlive every pointer
 * and binding taken from it.
 */
#include "isptool/panels/panel_fields.h"

#include "isptool/core/chip_catalogue.h"
#include "isptool/panels/panel_controls.h"

namespace zyn::isp {

// Only the three series with an IAP check box and address text get pointers; any other series gets
// a default IapBoxes.
IapBoxes iapBoxes(SeriesPanels& panels, std::int32_t series) {
    switch (series) {
        case kSeriesKX55x:
            return {&panels.kx55x.iapEnabled, &panels.kx55x.iapAddress};
        case kSeriesKX54x:
            return {&panels.kx54x.iapEnabled, &panels.kx54x.iapAddress};
        case kSeriesKX57x:
            return {&panels.kx57x.iapEnabled, &panels.kx57x.iapAddress};
        default:
            return {};
    }
}

// The KX32 panels have no clear-DataFlash box, so they get null, like an unknown series.
const bool* clearDataFlashBox(const SeriesPanels& panels, std::int32_t series) {
    switch (series) {
        case kSeriesKX56x:
            return &panels.kx56x.clearDataFlash;
        case kSeriesKX55x:
            return &panels.kx55x.clearDataFlash;
        case kSeriesKX54x:
            return &panels.kx54x.clearDataFlash;
        case kSeriesKX57x:
            return &panels.kx57x.clearDataFlash;
        default:
            return nullptr;
    }
}

// Covers all six series; the pointer lets one piece of code read or set the chip-model selection
// of whichever panel is shown.
int* chipModelBox(SeriesPanels& panels, std::int32_t series) {
    switch (series) {
        case kSeriesKX56x:
            return &panels.kx56x.chipModel;
        case kSeriesKX55x:
            return &panels.kx55x.chipModel;
        case kSeriesKX54x:
            return &panels.kx54x.chipModel;
        case kSeriesKX57x:
            return &panels.kx57x.chipModel;
        case kSeriesKX32F:
            return &panels.kx32f.chipModel;
        case kSeriesKX32V:
            return &panels.kx32v.chipModel;
        default:
            return nullptr;
    }
}

// The same six series as chipModelBox, each pointing at its panel's download-type index.
int* downloadTypeBox(SeriesPanels& panels, std::int32_t series) {
    switch (series) {
        case kSeriesKX56x:
            return &panels.kx56x.downloadType;
        case kSeriesKX55x:
            return &panels.kx55x.downloadType;
        case kSeriesKX54x:
            return &panels.kx54x.downloadType;
        case kSeriesKX57x:
            return &panels.kx57x.downloadType;
        case kSeriesKX32F:
            return &panels.kx32f.downloadType;
        case kSeriesKX32V:
            return &panels.kx32v.downloadType;
        default:
            return nullptr;
    }
}

// A bit binding takes precedence over a flag. A flag reads as checked when it differs from
// inverted, so with bootPinRight false the inverted radio shows checked and its partner does not.
// A binding with neither pointer reads as unchecked.
bool ControlBinding::checked() const {
    if (bits != nullptr) {
        return (*bits & mask) != 0;
    }
    return flag != nullptr && *flag != inverted;
}

// The method is const because it writes through the pointers, not into the binding. Checking the
// inverted radio stores false, and an empty binding ignores the call.
void ControlBinding::setChecked(bool checked) const {
    if (bits != nullptr) {
        *bits = checked ? *bits | mask : *bits & ~mask;
    } else if (flag != nullptr) {
        *flag = checked != inverted;
    }
}

namespace {

// Each helper fills exactly one pointer of a default binding and leaves the others null.
ControlBinding flag(bool& value, bool inverted = false) {
    ControlBinding b;
    b.flag = &value;
    b.inverted = inverted;
    return b;
}
ControlBinding index(int& value) {
    ControlBinding b;
    b.index = &value;
    return b;
}
ControlBinding text(std::string& value) {
    ControlBinding b;
    b.text = &value;
    return b;
}
ControlBinding number(std::uint32_t& value) {
    ControlBinding b;
    b.number = &value;
    return b;
}

// Ids not listed here, such as labels, groups, buttons, notes and the chip and type lists, get an
// empty binding.
ControlBinding bindKX56x(KX56xPanel& p, int id) {
    switch (id) {
        case 1032:
            return index(p.adapter);
        case 1027:
            return flag(p.setDeviceIp);
        case 1034:
            return number(p.deviceIp);
        case 1022:
            return flag(p.protection);
        case 1025:
            return flag(p.verifyConfigBits);
        case 1035:
            return flag(p.runAfterDownload);
        case 1098:
            return flag(p.clearDataFlash);
        case 1023:
            return flag(p.ramBuffer);
        case 1024:
            return flag(p.iceSimulation);
        case 1099:
            return flag(p.resetPin);
        case 1211:
            return flag(p.debugInterface);
        case 1212:
            return flag(p.outsideReset);
        case 1210:
            return flag(p.lockupReset);
        case 1040:
            return index(p.ramxSplit);
        case 1066:
            return number(p.batchInterval);
        default:
            return {};
    }
}

ControlBinding bindKX55x(KX55xPanel& p, int id) {
    switch (id) {
        case 1054:
            return flag(p.protection);
        case 1026:
            return flag(p.resetPin);
        case 1024:
            return flag(p.crystalDrive);
        case 1028:
            return flag(p.p0PullUp);
        case 1023:
            return flag(p.longResetDelay);
        case 1160:
            return index(p.lvrThreshold);
        case 1060:
            return flag(p.runAfterDownload);
        case 1063:
            return flag(p.clearDataFlash);
        case 1057:
            return flag(p.iapEnabled);
        case 1058:
            return text(p.iapAddress);
        case 1059:
            return flag(p.runIapAfterPowerOn);
        case 1065:
            return number(p.batchInterval);
        case 1061:
            return flag(p.serialNoKey);
        // 1095 and 1096 share bootPinRight, with 1096 inverted, so setting either radio clears the
        // other's shown state.
        case 1095:
            return flag(p.bootPinRight);
        case 1096:
            return flag(p.bootPinRight, true);
        default:
            return {};
    }
}

ControlBinding bindKX54x(KX54xPanel& p, int id) {
    switch (id) {
        case 1116:
            return flag(p.protection);
        case 1119:
            return flag(p.resetPin);
        case 1113:
            return flag(p.longResetDelay);
        case 1112:
            return flag(p.runAfterDownload);
        case 1111:
            return flag(p.clearDataFlash);
        case 1108:
            return flag(p.serialNoKey);
        case 1109:
            return flag(p.iapEnabled);
        case 1110:
            return text(p.iapAddress);
        case 1042:
            return index(p.lvrThreshold);
        case 1106:
            return flag(p.bootPinRight);
        case 1107:
            return flag(p.bootPinRight, true);
        default:
            return {};
    }
}

ControlBinding bindKX57x(KX57xPanel& p, int id) {
    switch (id) {
        case 1131:
            return flag(p.protection);
        case 1127:
            return flag(p.resetPin);
        case 1128:
            return flag(p.twoWireDebug);
        case 1129:
            return flag(p.longResetDelay);
        case 1130:
            return flag(p.bootLoader);
        case 1139:
            return flag(p.runAfterDownload);
        case 1140:
            return flag(p.clearDataFlash);
        case 1133:
            return flag(p.serialNoKey);
        case 1132:
            return flag(p.iapEnabled);
        case 1134:
            return text(p.iapAddress);
        case 1141:
            return flag(p.runIapAtPowerOn);
        // The two verify radios share verifyFlash in the same way: 1157 checked means true.
        case 1157:
            return flag(p.verifyFlash);
        case 1158:
            return flag(p.verifyFlash, true);
        case 1040:
            return index(p.baudRate);
        // Here 1136 (PB22) is the direct side and 1135 (PB11) is the inverted one.
        case 1136:
            return flag(p.bootPinRight);
        case 1135:
            return flag(p.bootPinRight, true);
        default:
            return {};
    }
}

// Tests the bit-box range first, then the WRP range, then the fixed ids and the table of check
// boxes.
ControlBinding bindKX32(KX32Panel& p, const Kx32ControlIds& ids, int id) {
    if (id >= ids.bit0 && id < ids.bit0 + 32) {
        ControlBinding b;
        b.bits = &p.writeProtectBits;
        // Bit box k gets the mask 1 << k; on the KX32F, id 1205 binds bit 2 with mask 0x4.
        b.mask = std::uint32_t{1} << (id - ids.bit0);
        return b;
    }
    // Edit wrp0 + k binds the text of WRPk directly, not the bit word.
    if (id >= ids.wrp0 && id < ids.wrp0 + 4) {
        return text(p.wrp[id - ids.wrp0]);
    }
    if (id == 1153) {
        return flag(p.readProtect);
    }
    if (id == ids.data0) {
        return text(p.data0);
    }
    if (id == ids.data1) {
        return text(p.data1);
    }
    // The long-delay box binds longPowerOnReset. Ids of zero are skipped, so the KX32V's absent
    // USB boxes never match.
    const struct {
        int id;
        bool* value;
    } boxes[] = {{ids.longDelay, &p.longPowerOnReset}, {ids.usbdPullUp, &p.usbdPullUp},
                 {ids.usbdLowSpeed, &p.usbdLowSpeed},  {ids.noStandby, &p.noStandbyReset},
                 {ids.noStop, &p.noStopReset},         {ids.softIwdg, &p.softwareWatchdog}};
    for (const auto& box : boxes) {
        if (box.id != 0 && box.id == id) {
            return flag(*box.value);
        }
    }
    return {};
}

}  // namespace

// Dispatches to the series' binder with that series' ids, since the same number means different
// fields on different panels; an unknown series gets an empty binding.
ControlBinding bindControl(SeriesPanels& panels, std::int32_t series, int id) {
    switch (series) {
        case kSeriesKX56x:
            return bindKX56x(panels.kx56x, id);
        case kSeriesKX55x:
            return bindKX55x(panels.kx55x, id);
        case kSeriesKX54x:
            return bindKX54x(panels.kx54x, id);
        case kSeriesKX57x:
            return bindKX57x(panels.kx57x, id);
        case kSeriesKX32F:
            return bindKX32(panels.kx32f, kKX32FIds, id);
        case kSeriesKX32V:
            return bindKX32(panels.kx32v, kKX32VIds, id);
        default:
            return {};
    }
}

}  // namespace zyn::isp
