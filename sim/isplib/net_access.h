#pragma once
// The UDP side of the network boot loaders for the library: the search from
// the record's adapter, and the requests that start a chip, make it connect
// back over TCP and end it. Ports and the broadcast address follow the
// tool's network settings and their environment overrides.

#include <functional>
#include <memory>
#include <vector>

#include "isptool/protocols/net/net_frames.h"
#include "isptool/protocols/net/net_settings.h"
#include "sim/isplib/byte_link.h"
#include "sim/isplib/library_log.h"

namespace zyn::isplib {

class NetAccess {
  public:
    // The local adapter the sockets are bound to (host order; 0 = any);
    // ports and broadcast address as the environment sets them now.
    void configure(platform::Ipv4Address adapter);

    // Devices that answer a Search and report `chipId` (or no type, unless
    // the chip needs one), in the order found.
    std::vector<isp::NetDeviceRecord> search(std::uint8_t chipId, const LibraryLog& log);

    // Start, Connect, accept: the device's TCP connection, or null.
    std::unique_ptr<ByteLink> connect(const isp::NetDeviceRecord& device, const LibraryLog& log);

    // Stop or Run after End.
    void finish(const isp::NetDeviceRecord& device, bool run);

  private:
    bool request(std::uint32_t command, const isp::NetDeviceRecord& device,
                 std::span<const std::uint8_t> data, const LibraryLog& log);

    isp::NetSettings settings_;
    std::uint16_t nextDevicePort_ = 20002;
};

}  // namespace zyn::isplib
