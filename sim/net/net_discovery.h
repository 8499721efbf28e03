#pragma once
// The UDP side of the network boot loader: Search, Connect, Start, Stop,
// Run and Set address datagrams on port 20000.
//
// Identity and address scheme of a lab device: the 8 identity bytes are its
// MAC address (bytes 0-5) and two zero bytes. The Search answer's data:
//   0-7   identity
//   8-11  info A: the device's IPv4 address, the four octets in order
//   12-15 info B: its subnet mask, the four octets in order
//   16-19 boot-loader version digits 0, X, Y, Z ("BTV:0X.YZ")
//   20-23 chip-type byte, then three zeros (0 = not reported)
// After Connect the device opens its TCP connection FROM info A and from the
// port named in the Connect request, so the tool can check that the peer it
// accepts is the device it asked.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/bootloader/lab_chip.h"

namespace zyn::sim {

inline constexpr std::size_t kUdpRequestSize = 224;
inline constexpr std::size_t kUdpReplySize = 512;

enum NetUdpCommand : std::uint32_t {
    kUdpSearch = 0xA8,
    kUdpConnect = 0xA9,
    kUdpStart = 0xAA,
    kUdpStop = 0xAB,
    kUdpRun = 0xAC,
    kUdpSetAddress = 0xAD,
};

// Addresses as the four octets in network order.
using Ipv4Octets = std::array<std::uint8_t, 4>;

struct NetDeviceAddress {
    Ipv4Octets ip{127, 0, 0, 1};
    Ipv4Octets mask{255, 0, 0, 0};
    Ipv4Octets gateway{0, 0, 0, 0};
};

// What the device does after answering a datagram.
struct UdpAction {
    std::vector<std::uint8_t> reply;               // empty: stay silent
    std::optional<std::uint16_t> connectFromPort;  // open the TCP connection back to the tool
    bool endSession = false;                       // Stop / Run: drop the TCP connection, leave ISP
};

class NetDiscovery {
  public:
    NetDiscovery(const LabChipSpec& spec, NetDeviceAddress address);

    // One datagram from the network (any size, any content).
    UdpAction handle(std::span<const std::uint8_t> datagram);

    const NetDeviceAddress& address() const { return address_; }
    bool inIsp() const { return inIsp_; }

  private:
    std::vector<std::uint8_t> reply(std::uint32_t status, std::span<const std::uint8_t> data) const;
    std::vector<std::uint8_t> searchData() const;

    const LabChipSpec& spec_;
    NetDeviceAddress address_;
    bool inIsp_ = false;
};

// Builds a 224-byte request datagram (the tool's side; tests and fuzzing).
std::vector<std::uint8_t> buildUdpRequest(std::uint32_t command, std::span<const std::uint8_t, 8> identity,
                                          std::span<const std::uint8_t> data);

}  // namespace zyn::sim
