/*
 * Applies the panel rules that follow a box or chip change, editing the series' panel values in
 * place. applyChipRules dispatches by series, reusing the KX56x debug rule and the KX55x boot-pin
 * rule; the debug rules return whether Download is enabled, and nullopt means the rule left that
 * choice alone.
 */
#include "isptool/panels/panel_rules.h"

namespace zyn::isp {

bool kx56xHasDebugBoxes(int chipModel) {
    return chipModel == 2 || chipModel == 6;
}

bool applyKX56xDebugRule(KX56xPanel& panel) {
    // Unchecking leaves outside reset cleared; only protection is restored.
    if (panel.debugInterface) {
        panel.outsideReset = false;
        panel.protection = false;
        return false;
    }
    panel.protection = true;
    return true;
}

bool applyKX57xTwoWireRule(KX57xPanel& panel) {
    panel.protection = !panel.twoWireDebug;
    panel.resetPin = !panel.twoWireDebug;
    return !panel.twoWireDebug;
}

void applyKX55xBootPinRule(const ChipDesc* chip, KX55xPanel& panel) {
    if (chip != nullptr && chip->chipid == 0x55) {
        panel.bootPinRight = true;
    }
}

std::optional<bool> applyChipRules(std::int32_t series, const ChipDesc* chip, SeriesPanels& panels) {
    switch (series) {
        case kSeriesKX56x:
            if (kx56xHasDebugBoxes(panels.kx56x.chipModel)) {
                return applyKX56xDebugRule(panels.kx56x);
            }
            panels.kx56x.protection = true;
            return std::nullopt;
        case kSeriesKX55x:
            // Only chip types 0x55 to 0x57, whose panel shows the LVR list, restart it at entry 0;
            // the boot-pin rule runs for every KX55x chip.
            if (chip != nullptr && chip->chipid >= 0x55 && chip->chipid <= 0x57) {
                panels.kx55x.lvrThreshold = 0;
            }
            applyKX55xBootPinRule(chip, panels.kx55x);
            return std::nullopt;
        case kSeriesKX54x:
            panels.kx54x.lvrThreshold = 0;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace zyn::isp
