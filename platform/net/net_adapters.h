#pragma once
// The system's network adapters with their IPv4 addresses (the list the
// KX56x panel offers for the network download), and the flush of an
// adapter's address-resolution (ARP / neighbour) cache.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/net_socket.h"

namespace zyn::platform {

struct NetAdapter {
    std::string name;  // interface name, e.g. eth0
    unsigned index = 0;
    Ipv4Address address = 0;
    Ipv4Address mask = 0;
    std::array<std::uint8_t, 6> mac{};
    bool up = false;
    bool loopback = false;
};

// One entry per IPv4 address of every interface, in the system's order.
std::vector<NetAdapter> listNetAdapters();

// The adapter named by its interface name or its dotted IPv4 address.
std::optional<NetAdapter> findNetAdapter(const std::vector<NetAdapter>& adapters,
                                         std::string_view nameOrAddress);

// The adapter a network download uses when none is named: the first one
// that is up and not loopback, else the first one.
std::optional<NetAdapter> defaultNetAdapter(const std::vector<NetAdapter>& adapters);

// Deletes the dynamic IPv4 neighbour entries of the interface. The system
// refuses it without the right to administer the network; like any other
// failure that is ignored. Returns the number of entries deleted.
int flushArpCache(unsigned interfaceIndex);

}  // namespace zyn::platform
