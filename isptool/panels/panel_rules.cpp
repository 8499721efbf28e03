#include "isptool/panels/panel_rules.h"

namespace zyn::isp {

bool kx56xHasDebugBoxes(int chipModel) {
    return chipModel == 2 || chipModel == 6;
}

bool applyKX56xDebugRule(KX56xPanel& panel) {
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

}  // namespace zyn::isp
