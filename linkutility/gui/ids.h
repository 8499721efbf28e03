/*
 * The values serve as keys of LinkWindow's single action map and, through the three name helpers
 * below, become the object names by which widgets and actions are found. Changing an id renames
 * its object too.
 */
#pragma once
// The identifiers of the utility's controls, menu commands and toolbar
// buttons, and the object names made from them: controls "ctl<id>", menu
// commands "cmd<id>", toolbar buttons "tool<id>".

#include <QString>

namespace zyn::linkutility::gui {

// Panel widget ids. MainPanel's named() turns each into a "ctl<id>" object name. The numbers have
// gaps; each is only a name.
enum Control : int {
    kCtlLog = 1000,
    kCtlChipInfo = 1002,
    kCtlChipFlash = 1003,
    kCtlResultPicture = 1005,
    kCtlResultCollect = 1006,
    kCtlReadAddress = 1007,
    kCtlDataWidth = 1008,
    kCtlReadSize = 1009,
    kCtlEraseAll = 1010,
    kCtlProgram = 1011,
    kCtlVerify = 1012,
    kCtlResetRun = 1013,
    kCtlEnableProtect = 1014,
    kCtlDisableProtect = 1015,
    kCtlProgress = 1017,
    kCtlChipSeries = 1018,
    kCtlFirmware = 1019,
    kCtlClearFlash = 1024,
    kCtlClearLog = 1025,
    kCtlClockSpeed = 1026,
    kCtlStartAddress = 1027,
    kCtlShowAscii = 1029,
};

// Menu command ids, not in menu order. Each must differ from every Tool id, because commands and
// tools share one action map keyed by id.
enum Command : int {
    kCmdOpenFirmware = 32771,
    kCmdExit = 32798,
    kCmdConnect = 32796,
    kCmdDisconnect = 32786,
    kCmdQueryChipInfo = 32801,
    kCmdEraseChip = 32787,
    kCmdProgram = 32788,
    kCmdVerify = 32789,
    kCmdReset = 32790,
    kCmdQueryProtect = 32791,
    kCmdEnableProtect = 32792,
    kCmdDisableProtect = 32793,
    kCmdReadChipFlash = 32799,
};

// In the order of Alt+F1 ... Alt+F8.
enum Tool : int {
    kToolOpenFirmware = 135,
    kToolConnect = 32774,
    kToolQueryChipInfo = 32775,
    kToolExecute = 32776,
    kToolQueryProtect = 32777,
    kToolEnableProtect = 32778,
    kToolDisableProtect = 32781,
    kToolReadChipFlash = 32800,
};
// Index i is the tool run by Alt+F(i+1). LinkWindow::functionKey indexes this array with 0 to 7,
// so it must keep eight entries in key order.
inline constexpr int kToolOrder[] = {kToolOpenFirmware,   kToolConnect,      kToolQueryChipInfo,
                                     kToolExecute,        kToolQueryProtect, kToolEnableProtect,
                                     kToolDisableProtect, kToolReadChipFlash};

// The prefix followed by the id in decimal; for example, controlName(1000) gives "ctl1000".
inline QString controlName(int id) {
    return QStringLiteral("ctl%1").arg(id);
}
inline QString commandName(int id) {
    return QStringLiteral("cmd%1").arg(id);
}
inline QString toolName(int id) {
    return QStringLiteral("tool%1").arg(id);
}

}  // namespace zyn::linkutility::gui
