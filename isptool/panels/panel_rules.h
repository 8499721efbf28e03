#pragma once
// The panel rules that change boxes the option words and the ISP option
// record read: the KX56x debug interface and the KX57x two-wire debug
// interface both take the protection (and reset) boxes with them.

#include <cstdint>
#include <optional>

#include "isptool/core/chip_catalogue.h"
#include "isptool/panels/panel_state.h"

namespace zyn::isp {

// KX56x chip-combo entries 2 and 6 carry the debug, outside-reset and
// LOCKUP boxes and the RAMX/ROM split.
bool kx56xHasDebugBoxes(int chipModel);

// Debug interface rule (1211): checked clears 1212 and 1022; unchecked
// checks 1022. Returns whether the view's Download button is enabled.
bool applyKX56xDebugRule(KX56xPanel& panel);

// Two-wire debug rule (1128): checked clears 1131 and 1127; unchecked checks
// both. Returns whether the view's Download button is enabled.
bool applyKX57xTwoWireRule(KX57xPanel& panel);

// A KX55x chip of type 0x55 hides boot-pin radio 1096: 1095 is the checked
// one, so a radio always looks chosen and the value sent is the pin shown.
void applyKX55xBootPinRule(const ChipDesc* chip, KX55xPanel& panel);

// The values a chip change sets on the series' panel (its chip-model
// selection already made): the KX56x protection box or debug rule by the
// chip entry, the KX55x boot-pin rule, the LVR lists that start again at
// entry 0. Returns whether the
// view's Download button is enabled when the rule decides it.
std::optional<bool> applyChipRules(std::int32_t series, const ChipDesc* chip, SeriesPanels& panels);

}  // namespace zyn::isp
