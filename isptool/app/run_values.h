#pragma once
// The values a running operation reads, copied from the view when it
// starts, so no worker reads a view while it runs. Private to the model.

#include <string>
#include <vector>

#include "isptool/app/isp_app.h"

namespace zyn::isp {

struct IspApp::RunValues {
    SessionViewState sessionView;
    ImageSources sources;
    SeriesPanels panels;
    std::uint32_t interface = kInterfaceUsb;
    std::string dataFlashFile;
    std::string portName;  // own serial download: the selected port
    std::vector<LibraryDeviceRecord> libraryDevices;
};

}  // namespace zyn::isp
