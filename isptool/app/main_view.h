#pragma once
// The main view's values as the application model keeps them: what the
// device list, the file boxes, the counters, the status bar and the
// commands' enabled states show. Views read a copy; only the model writes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "isptool/app/app_port.h"
#include "isptool/core/chip_catalogue.h"
#include "isptool/core/download_session.h"

namespace zyn::isp {

struct DeviceListEntry {
    std::string text;
    std::uint32_t itemData = 0;
    bool operator==(const DeviceListEntry&) const = default;
};

struct MainView {
    std::uint32_t interface = kInterfaceUsb;  // dwDnInterType
    std::string userFile, iapFile, dataFlashFile;

    std::vector<DeviceListEntry> devices;  // 1001
    bool deviceListFromLibrary = false;    // the outside library listed the entries
    int deviceSelection = -1;
    std::array<int, kSeriesCount> savedSelection{-1, -1, -1, -1, -1, -1};  // per series, on hide
    std::string deviceListCaption;                                         // 1029
    std::string modeText;                                                  // status pane 1

    bool autoDownload = false;             // 1154 ticked
    bool autoDownloadShown = true;         // 1154 shown
    bool iapFileEnabled = false;           // 1003
    bool dataFlashFileEnabled = true;      // 1004
    bool downloadEnabled = true;           // 1000 (panel rules may turn it off)
    bool chipReadProtected = false;        // read configuration found the chip read-protected
    bool libraryControlsEnabled = true;    // KX56x 1035 / 1098, KX55x 1063
    bool kx56xNetControlsEnabled = false;  // KX56x 1036, 1032, 1027, 1034

    bool running = false;  // series tab, Search, Download off; Stop on
    Operation operation = Operation::kNone;

    CounterValues counters;
    int progress = 0;
    std::string statusText;

    std::string windowTitle;
    bool routingMenuEnabled = true;
    bool routingMenuChecked = false;
};

}  // namespace zyn::isp
