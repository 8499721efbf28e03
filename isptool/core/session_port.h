#pragma once
// How the download session and its workers reach the screen. Workers never
// touch widgets: the GUI implements this port by running each call on its
// UI thread and waiting (as a sent window message would), the command line
// implements it directly, tests with a recorder.

#include <cstdint>
#include <string>
#include <vector>

#include "isptool/core/firmware_image.h"

namespace zyn::isp {

// The view values a session reads when it starts.
struct SessionViewState {
    std::string userFile;                    // user program file box
    std::vector<std::uint32_t> deviceItems;  // item data of the device list entries, in list order
    int deviceSelection = -1;                // selected entry of the device list, -1 for none
};

class SessionPort {
  public:
    enum class Counter { kTotal, kRemainder, kSucc, kFailure };

    virtual ~SessionPort() = default;

    virtual SessionViewState viewState() = 0;
    // The file names, IAP box and IAP address of the active panel, for the loaders.
    virtual ImageSources imageSources() = 0;

    // Counter boxes show decimal numbers.
    virtual void showCounter(Counter counter, std::uint32_t value) = 0;
    // Status-bar progress, 0 to 100.
    virtual void setProgress(int percent) = 0;
    virtual void setStatusText(const std::string& text) = 0;
    // Running: the start commands (series tab, Search, Download, the frame's
    // Download and Edit DataFlash menu items) are disabled and Stop enabled;
    // idle is the reverse.
    virtual void setRunning(bool running) = 0;
    // A message box with an OK button.
    virtual void showMessage(const std::string& text) = 0;
};

}  // namespace zyn::isp
