#pragma once
// Serves real USB devices: libusb hotplug drives add device and start on
// arrival and surprise removal on departure. Only devices whose vendor and
// product IDs are ours are claimed (the chips' boot loaders, plus IDs named
// in ZYN_USB_IDS="vvvv:pppp,..."), so other devices keep their drivers.

#include <memory>
#include <string>

namespace zyn::driver {

class Daemon;

class LibusbMonitor {
  public:
    // Null with a message when libusb or its hotplug support is unavailable.
    static std::unique_ptr<LibusbMonitor> start(Daemon& daemon, std::string& error);
    virtual ~LibusbMonitor() = default;
};

}  // namespace zyn::driver
