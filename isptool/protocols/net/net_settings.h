#pragma once
// Where the network download talks: the chosen local adapter, the tool's
// UDP and TCP ports, the devices' UDP port, the broadcast address and the
// reply time-out. The defaults are the boot loaders' fixed values; the
// environment may move them for set-ups that cannot use them (several
// tools or test runs on one host, loopback-only labs):
//
//   ZYN_NET_BROADCAST         broadcast address (default 255.255.255.255)
//   ZYN_NET_TOOL_PORT         the tool's UDP port; it listens on the next
//                             one (default 10000, listening on 10001)
//   ZYN_NET_DEVICE_PORT       the devices' UDP port (default 20000)
//   ZYN_NET_REPLY_TIMEOUT_MS  wait for a datagram (default 2000)

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/net/net_socket.h"

namespace zyn::isp {

struct NetSettings {
    platform::Ipv4Address adapterAddress = 0;
    std::uint16_t udpPort = 10000;
    std::uint16_t tcpPort = 10001;
    std::uint16_t devicePort = 20000;
    platform::Ipv4Address broadcast = 0xFFFFFFFF;
    std::chrono::milliseconds replyTimeout{2000};     // UDP replies, and the search's silent periods
    std::chrono::milliseconds exchangeTimeout{2000};  // TCP acknowledges
    int connectWaits = 10;
    std::chrono::milliseconds connectWait{500};
};

// Applies the environment's settings to `settings`. False, with a message
// naming the variable, when one is set to something unusable.
bool applyNetEnvironment(NetSettings& settings, std::string& error);

}  // namespace zyn::isp
