#include "isptool/protocols/usb/kx375_device_access.h"

#include <chrono>
#include <future>

#include "isptool/protocols/usb/usb_dev_table.h"
#include "kx375dll/kx375.h"
#include "platform/devif/device_interface.h"

namespace zyn::isp {

std::optional<std::string> Kx375DeviceAccess::deviceName(std::uint32_t index) {
    if (table_ != nullptr && table_->occupied(index)) {
        return table_->entry(index).szDevPath;
    }
    const char* name = KX375GetDeviceName(index);
    if (name == nullptr) {
        return std::nullopt;
    }
    return std::string(name);
}

UsbHandle Kx375DeviceAccess::open(const std::string& name) {
    const int handle = platform::openDeviceInterface(name);
    return handle == platform::kInvalidDeviceHandle ? kInvalidUsbHandle : UsbHandle{handle};
}

bool Kx375DeviceAccess::setExclusive(UsbHandle handle, bool exclusive) {
    return KX375SetExclusive(static_cast<std::uint32_t>(handle), exclusive ? 1 : 0) != 0;
}

bool Kx375DeviceAccess::setTimeout(UsbHandle handle, std::uint32_t readMs, std::uint32_t writeMs) {
    return KX375SetTimeout(static_cast<std::uint32_t>(handle), writeMs, readMs) != 0;
}

void Kx375DeviceAccess::cancel(UsbHandle handle) {
    const auto device = static_cast<std::uint32_t>(handle);
    // A healthy host aborts the pipes at once: the transfers end short and
    // the End frame can still go out. One that does not answer in time
    // (stopped, stuck) loses the handle, which ends every wait on it.
    auto aborts = std::async(std::launch::async, [device] {
        KX375AbortRead(device);
        KX375AbortWrite(device);
    });
    if (aborts.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
        platform::interruptDeviceInterface(static_cast<int>(handle));
    }
}

void Kx375DeviceAccess::close(UsbHandle handle) {
    platform::closeDeviceInterface(static_cast<int>(handle));
}

}  // namespace zyn::isp
