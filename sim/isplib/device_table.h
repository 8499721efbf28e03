#pragma once
// The library's device table: what the last enumeration found on the
// record's interface, the 71-byte records the tool reads, and the sessions
// opened on a listed device.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "isptool/protocols/net/net_frames.h"
#include "sim/isplib/frame_session.h"
#include "sim/isplib/net_access.h"

namespace zyn::isplib {

inline constexpr std::size_t kDeviceRecordSize = 71;

struct DeviceEntry {
    Interface interface = Interface::kUsb;
    std::string path;  // USB device path or serial port name
    DeviceIdentity identity;
    isp::NetDeviceRecord net;
    bool notServed = false;  // a boot loader the tool's own workers serve
};

std::array<std::uint8_t, kDeviceRecordSize> deviceRecord(const DeviceEntry& entry);

// USB: slots 0-15, each boot loader identified with the series' frames.
std::vector<DeviceEntry> enumerateUsb(const LibraryOptions& options, SessionContext& context);
// Serial: the system's ports, not probed.
std::vector<DeviceEntry> enumerateSerial(const LibraryOptions& options);
// Network: the search from the record's adapter.
std::vector<DeviceEntry> enumerateNetwork(const LibraryOptions& options, NetAccess& net,
                                          SessionContext& context);

// Opens the link to a listed device; null when the port, USB device or
// network connection cannot be had, or when the record names another network
// device than this one. The caller reports that: a tool waiting for a serial
// chip asks again and again.
std::unique_ptr<FrameSession> openSession(const DeviceEntry& entry, const LibraryOptions& options,
                                          NetAccess& net, SessionContext& context);

// Runs the handshake on a fresh session; false (logged) when the device does
// not answer.
bool identifyDevice(FrameSession& session, const DeviceEntry& entry, const LibraryOptions& options,
                    DeviceIdentity& identity);

}  // namespace zyn::isplib
