#pragma once
// The part of the USB device API library that the download session uses to
// open the selected device. The library's adapter implements it; tests use a
// double.

#include <cstdint>
#include <optional>
#include <string>

namespace zyn::isp {

using UsbHandle = std::intptr_t;
inline constexpr UsbHandle kInvalidUsbHandle = -1;

class UsbDeviceAccess {
  public:
    virtual ~UsbDeviceAccess() = default;
    // The device-interface name of the index-th present device (0-based).
    virtual std::optional<std::string> deviceName(std::uint32_t index) = 0;
    // Opens the named device for reading and writing, shared.
    virtual UsbHandle open(const std::string& name) = 0;
    virtual bool setExclusive(UsbHandle handle, bool exclusive) = 0;
    virtual bool setTimeout(UsbHandle handle, std::uint32_t readMs, std::uint32_t writeMs) = 0;
    // Ends the transfers under way on the handle within about a second (for
    // Stop, from another thread); the handle stays usable while its host
    // answers.
    virtual void cancel(UsbHandle handle) = 0;
    virtual void close(UsbHandle handle) = 0;
};

// How the own frames open a listed device (0-based index): exclusive, with
// the 5 s time-outs of the boot loader's longest answer. Invalid when it
// will not open.
inline UsbHandle openOwnUsbDevice(UsbDeviceAccess& usb, std::uint32_t index) {
    const auto name = usb.deviceName(index);
    const UsbHandle handle = name ? usb.open(*name) : kInvalidUsbHandle;
    if (handle != kInvalidUsbHandle) {
        usb.setExclusive(handle, true);
        usb.setTimeout(handle, 5000, 5000);
    }
    return handle;
}

}  // namespace zyn::isp
