#pragma once
// The session's USB device access over the KX375 API and zynlinkd's device
// interfaces.

#include "isptool/core/usb_device_access.h"

namespace zyn::isp {

class UsbDevTable;

class Kx375DeviceAccess : public UsbDeviceAccess {
  public:
    // With a table, device n is the path the table lists at position n (the
    // device the user picked from the list), else the API's slot n.
    explicit Kx375DeviceAccess(const UsbDevTable* table = nullptr) : table_(table) {}

    std::optional<std::string> deviceName(std::uint32_t index) override;
    UsbHandle open(const std::string& name) override;
    bool setExclusive(UsbHandle handle, bool exclusive) override;
    bool setTimeout(UsbHandle handle, std::uint32_t readMs, std::uint32_t writeMs) override;
    void cancel(UsbHandle handle) override;
    void close(UsbHandle handle) override;

  private:
    const UsbDevTable* table_;
};

}  // namespace zyn::isp
