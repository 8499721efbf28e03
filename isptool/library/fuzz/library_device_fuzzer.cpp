// Device records come from the outside library: any bytes must read safely.
#include <cstddef>
#include <cstdint>
#include <span>

#include "isptool/library/library_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zyn::isp::LibraryDeviceRecord;
    const LibraryDeviceRecord record(std::span<const std::uint8_t>(data, size));
    (void)record.portName();
    (void)zyn::isp::libraryDeviceLogLine(0, record);
    (void)zyn::isp::libraryNetDeviceEntry(0, record, size % 2 == 0);
    if (size >= 2) {
        (void)zyn::isp::linkedDeviceText(data[0], data[1], zyn::isp::ChipNaming::kDeviceScan);
    }
    return 0;
}
