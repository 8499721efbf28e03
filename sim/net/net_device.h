#pragma once
// A networked lab chip: answers the UDP datagrams on its port (20000 by
// default) and, when told to connect, opens the TCP connection back to the
// tool and serves the network boot loader on it.
//
// The TCP connection goes to the address the Connect request came from, at
// the tool's port: by default the request's source port + 1 (the tool sends
// from 10000 and listens on 10001), or the port set with toolPort.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/bootloader/fault_rules.h"
#include "sim/bootloader/lab_chip.h"
#include "sim/net/net_boot_loader.h"
#include "sim/net/net_discovery.h"

namespace zyn::sim {

struct NetDeviceOptions {
    std::string bindAddress = "0.0.0.0";
    std::uint16_t udpPort = 20000;  // 0 = any free port
    std::optional<std::uint16_t> toolPort;
    NetDeviceAddress address;
};

class NetLabDevice {
  public:
    NetLabDevice(LabChip& chip, ChipFaultPlan faults, NetDeviceOptions options);
    ~NetLabDevice();
    NetLabDevice(const NetLabDevice&) = delete;
    NetLabDevice& operator=(const NetLabDevice&) = delete;

    bool open(std::string& error);
    std::uint16_t udpPort() const { return boundPort_; }
    const NetDiscovery& discovery() const { return discovery_; }

    // One round: waits a short while for datagrams or TCP bytes and answers
    // them. False once the chip has gone silent (unplug fault).
    bool serveOnce();

  private:
    void onDatagram();
    void onTcpData();
    void connectBack(std::uint32_t toolAddress, std::uint16_t toolPort, std::uint16_t fromPort);
    void closeTcp();

    LabChip& chip_;
    ChipFaultPlan faults_;
    NetDeviceOptions options_;
    NetDiscovery discovery_;
    NetBootLoader loader_;
    int udp_ = -1;
    int tcp_ = -1;
    std::uint16_t boundPort_ = 0;
    bool silent_ = false;
};

}  // namespace zyn::sim
