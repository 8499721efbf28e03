#pragma once
// The byte pipe beneath the command exchange: one transfer per call, with
// the transport's own time-outs. A call fails when the transport reports an
// error; a time-out is a success that moved fewer bytes.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "isptool/core/usb_device_access.h"

namespace zyn::platform {
class SerialPort;
}

namespace zyn::isp {

class IspLink {
  public:
    virtual ~IspLink() = default;
    virtual bool write(const std::uint8_t* data, std::size_t length, std::size_t& written) = 0;
    virtual bool read(std::uint8_t* data, std::size_t length, std::size_t& got) = 0;
    // A long answer (a DataFlash block). A serial line waits for it twice its
    // time on the wire plus the acknowledges' second, not the per-byte
    // allowance that would keep a silent chip's 4 KiB waiting for minutes.
    virtual bool readLong(std::uint8_t* data, std::size_t length, std::size_t& got) {
        return read(data, length, got);
    }
    // Serial: forget line errors and purge both directions before a frame.
    virtual void prepareFrame() {}
};

// A USB device open through the KX375 API (KX375WriteData / KX375ReadData
// on the open handle).
std::unique_ptr<IspLink> makeUsbLink(UsbHandle handle);
// An open serial port.
std::unique_ptr<IspLink> makeSerialLink(platform::SerialPort& port);

}  // namespace zyn::isp
