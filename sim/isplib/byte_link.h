#pragma once
// The byte pipes beneath the library's sessions: a USB device through the
// KX375 API, a serial port, a TCP connection from a network boot loader.
// Every answer length is the caller's; a link never reads past a buffer.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/net/net_socket.h"

namespace zyn::isplib {

class ByteLink {
  public:
    virtual ~ByteLink() = default;
    // True when the whole frame went out.
    virtual bool write(std::span<const std::uint8_t> frame) = 0;
    // Fills the buffer, asking again for the bytes still missing until it
    // is full or a read brings nothing; the count, or none when the
    // transport failed.
    virtual std::optional<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
    // Serial: forget line errors and stale bytes before a frame.
    virtual void prepareFrame() {}
};

// A boot loader's USB device-interface path from KX375GetDeviceName; null
// when it does not open or is not a boot loader (vendor 0x4B58, product 0x55E0).
std::unique_ptr<ByteLink> openUsbLink(const std::string& path, std::uint32_t timeoutMs);
// A serial port at the baud rate; null when it does not open.
std::unique_ptr<ByteLink> openSerialLink(const std::string& port, std::uint32_t baud);
// An accepted TCP connection.
std::unique_ptr<ByteLink> makeTcpLink(platform::NetSocket connection);

}  // namespace zyn::isplib
