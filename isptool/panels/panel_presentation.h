#pragma once
// What each control of a series panel shows for the panel's values, its
// chip and the tool's mode: caption (with the chip-specific captions), tool
// tip, list entries, whether it is shown and whether it is enabled. The chip
// rules and the enabling rules of the six panels live here as plain data;
// the desktop panels only draw what this returns.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "isptool/core/chip_catalogue.h"
#include "isptool/core/download_session.h"
#include "isptool/panels/panel_state.h"

namespace zyn::isp {

struct ControlState {
    bool visible = true;
    bool enabled = true;
    std::string caption;  // empty: the control shows no caption
    std::string toolTip;
    std::vector<std::string> items;  // drop lists, in list order
};

// What the panel depends on besides its own values.
struct PanelContext {
    std::vector<const ChipDesc*> chips;  // the series' chips in list order
    bool useIspLib = true;               // g_blUseIspLib
    std::uint32_t interface = kInterfaceUsb;
    bool kx56xNetControlsEnabled = false;  // KX56x 1036, 1032, 1027, 1034
    std::vector<std::string> adapters;     // KX56x 1032: the local adapters' names
    bool chinese = false;
};

struct PanelPresentation {
    std::map<int, ControlState> controls;
    const ControlState& at(int id) const { return controls.at(id); }
};

// Every control of the series' panel (panel_controls.h), as it shows now.
PanelPresentation presentPanel(std::int32_t series, const SeriesPanels& panels, const PanelContext& context);

// The interface types the download-type list offers for a chip, in list
// order: the KX56x and KX55x lists follow the chip's flags, the other four
// always offer USB and serial.
std::vector<std::uint32_t> downloadTypesOf(std::int32_t series, const ChipDesc* chip);

// The text of an entry of the download-type list.
const char* downloadTypeName(std::uint32_t interfaceType, bool chinese);

}  // namespace zyn::isp
