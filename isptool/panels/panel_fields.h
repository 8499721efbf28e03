#pragma once
// The fields of the six panels by series index: the controls every series'
// panel has under its own name (chip model, download type, IAP and Clear
// DataFlash boxes), for code that works on whichever panel is on the tab.

#include <cstdint>
#include <string>

#include "isptool/panels/panel_state.h"

namespace zyn::isp {

// The IAP box and IAP address box of a series' panel (none for KX56x, KX32).
struct IapBoxes {
    bool* enabled = nullptr;
    std::string* address = nullptr;
};
IapBoxes iapBoxes(SeriesPanels& panels, std::int32_t series);

// The "Clear DataFlash" box of a series' panel (none for KX32).
const bool* clearDataFlashBox(const SeriesPanels& panels, std::int32_t series);

// The chip-model and download-type combo selections (null outside 0 to 5).
int* chipModelBox(SeriesPanels& panels, std::int32_t series);
int* downloadTypeBox(SeriesPanels& panels, std::int32_t series);

// The value a control of a series' panel carries; at most one pointer is
// set. Check boxes and radios are a flag (the left-hand radio of a pair is
// the pair's flag inverted) or one bit of the write-protect mask.
struct ControlBinding {
    bool* flag = nullptr;
    bool inverted = false;
    std::uint32_t* bits = nullptr;
    std::uint32_t mask = 0;
    int* index = nullptr;             // drop list selection
    std::string* text = nullptr;      // edit
    std::uint32_t* number = nullptr;  // number edit or address field

    bool checked() const;
    void setChecked(bool checked) const;
};
// Nothing bound for controls that carry no value (labels, groups, buttons)
// and for the chip-model and download-type lists, which the application's
// chip and interface changes set.
ControlBinding bindControl(SeriesPanels& panels, std::int32_t series, int id);

}  // namespace zyn::isp
