#pragma once
// The fields of the six panels by series index: the controls every series'
// panel has under its own name (chip model, download type, IAP and Clear
// DataFlash boxes), for code that works on whichever panel is on the tab.

#include <cstdint>
#include <string>

#include "isptool/panels/panel_state.h"

namespace zyn::isp {

// KX54x, KX57x, KX32F and KX32V: always through the outside library.
bool isLibraryOnlySeries(std::int32_t series);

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

}  // namespace zyn::isp
