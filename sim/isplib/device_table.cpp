/*
 * Builds the library's device table and opens sessions on it. USB slots are each opened and
 * handshaken with a short timeout, serial ports are listed without being probed, and network
 * search records become entries. deviceRecord packs an entry into the 71-byte record. openSession
 * reopens the entry's link with a longer timeout. makeSession picks KX55x or KX56x frames from the
 * options' series, and network entries get network frames.
 */
#include "sim/isplib/device_table.h"

#include <algorithm>
#include <string>

#include "isptool/core/text_format.h"
#include "kx375dll/kx375.h"
#include "platform/serial/serial_port.h"

namespace zyn::isplib {
namespace {

// Offsets and sizes inside the 71-byte record: the port name fills 21-60, the network identity
// 61-66 and the IPv4 address 67-70. USB scans use a 1 s timeout, sessions a 5 s one.
constexpr std::uint32_t kUsbSlots = 16;
constexpr std::uint32_t kScanTimeoutMs = 1000;
constexpr std::uint32_t kSessionTimeoutMs = 5000;
constexpr std::size_t kPortNameAt = 21;
constexpr std::size_t kPortNameBytes = 40;
constexpr std::size_t kNetIdentityAt = 61;
constexpr std::size_t kNetAddressAt = 67;

std::unique_ptr<FrameSession> makeSession(std::unique_ptr<ByteLink> link, bool serial,
                                          const LibraryOptions& options, SessionContext& context) {
    // A link that failed to open gives a null session, which callers treat like a failed open.
    if (!link) {
        return nullptr;
    }
    if (usesKX55xFrames(options.series())) {
        return makeKx55xSession(std::move(link), serial, options.series(), context);
    }
    return makeKx56xSession(std::move(link), serial, options.series(), context);
}

// KX56x and KX55x boot loaders before 2.30 belong to the tool's own workers.
bool servedByOwnWorkers(const LibraryOptions& options, const DeviceIdentity& identity) {
    const bool ownSeries = options.series() == Series::kKX56x || options.series() == Series::kKX55x;
    // Version bytes 0, X, Y, Z become 0xXYZ: 2.30 is {0, 2, 3, 0}, giving 0x230, so only versions
    // below 2.30 count as the workers'.
    const unsigned version = identity.version[1] << 8 | identity.version[2] << 4 | identity.version[3];
    return ownSeries && version < 0x230;
}

std::string macText(std::span<const std::uint8_t> mac) {
    return isp::formatText("%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// The record names the network device the user selected; a table that
// changed since (answers come in no fixed order) must not put another chip
// in its place.
bool namesDevice(const LibraryOptions& options, const DeviceEntry& entry, const LibraryLog& log) {
    const auto selected = options.netDeviceIdentity();
    // Only an identity with a non-zero byte counts as a selection; without one, any entry is
    // accepted.
    const bool named = std::any_of(selected.begin(), selected.end(), [](std::uint8_t b) { return b != 0; });
    if (!named || std::equal(selected.begin(), selected.end(), entry.net.identity.begin())) {
        return true;
    }
    log.line(LogLevel::kError,
             isp::formatText(
                 ZYN_TR(log.chinese(), "Device %s is not the selected device %s", "设备%s不是所选设备%s"),
                 macText(entry.net.identity).c_str(), macText(selected).c_str()));
    return false;
}

}  // namespace

std::array<std::uint8_t, kDeviceRecordSize> deviceRecord(const DeviceEntry& entry) {
    // The record starts zeroed, so unused fields stay 0.
    std::array<std::uint8_t, kDeviceRecordSize> record{};
    record[0] = static_cast<std::uint8_t>(entry.interface);
    record[1] = entry.identity.family;
    record[2] = entry.identity.model;
    std::copy(entry.identity.version.begin(), entry.identity.version.end(), record.begin() + 9);
    std::copy(entry.identity.uid.begin(), entry.identity.uid.end(), record.begin() + 13);
    if (entry.interface == Interface::kSerial) {
        // At most 39 bytes are copied, so the 40-byte name field always keeps a terminating zero.
        const std::size_t n = std::min(entry.path.size(), kPortNameBytes - 1);
        std::copy_n(entry.path.begin(), n, record.begin() + kPortNameAt);
    }
    if (entry.interface == Interface::kNetwork) {
        std::copy_n(entry.net.identity.begin(), 6, record.begin() + kNetIdentityAt);
        const std::uint32_t address = isp::recordIpv4(entry.net.infoA);
        for (int i = 0; i < 4; ++i) {
            // The address is stored most significant byte first (shifts 24, 16, 8, 0): 0xC0A80001
            // becomes C0 A8 00 01.
            record[kNetAddressAt + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
        }
    }
    return record;
}

std::vector<DeviceEntry> enumerateUsb(const LibraryOptions& options, SessionContext& context) {
    std::vector<DeviceEntry> devices;
    for (std::uint32_t slot = 0; slot < kUsbSlots; ++slot) {
        const char* name = KX375GetDeviceName(slot);
        // A null name means nothing in that slot.
        if (name == nullptr) {
            continue;
        }
        DeviceEntry entry;
        entry.path = name;
        auto session = makeSession(openUsbLink(entry.path, kScanTimeoutMs), false, options, context);
        // The scan session exists only for this handshake and is released when the iteration ends.
        if (!session || !session->handshake(entry.identity)) {
            continue;
        }
        // A boot loader whose chip is of another series is not listed: a
        // download must not reach it under the chosen series' name.
        if (entry.identity.model != 0 && !options.seriesHasChipType(entry.identity.model)) {
            continue;
        }
        // Model 0 means the boot loader did not report one, so the configured chip is assumed.
        if (entry.identity.model == 0) {
            entry.identity.model = options.chipId();
        }
        // Such devices are still listed, only flagged.
        entry.notServed = servedByOwnWorkers(options, entry.identity);
        devices.push_back(entry);
    }
    return devices;
}

std::vector<DeviceEntry> enumerateSerial(const LibraryOptions& options) {
    std::vector<DeviceEntry> devices;
    for (const auto& port : platform::listSerialPorts()) {
        DeviceEntry entry;
        entry.interface = Interface::kSerial;
        entry.path = port.name;
        // Ports are never opened: every port is listed with an identity taken from the options,
        // whatever is attached to it.
        entry.identity.family = familyByte(options.series());
        entry.identity.model = options.chipId();
        devices.push_back(entry);
    }
    return devices;
}

std::vector<DeviceEntry> enumerateNetwork(const LibraryOptions& options, NetAccess& net,
                                          SessionContext& context) {
    std::vector<DeviceEntry> devices;
    for (const auto& record : net.search(options.chipId(), context.log)) {
        DeviceEntry entry;
        entry.interface = Interface::kNetwork;
        entry.net = record;
        // Network entries always carry the KX56x family byte. The model comes from the record
        // unless it is 0, and the uid is the record's identity.
        entry.identity.family = familyByte(Series::kKX56x);
        entry.identity.model =
            record.chipType != 0 ? static_cast<std::uint8_t>(record.chipType) : options.chipId();
        entry.identity.version = record.version;
        entry.identity.uid = record.identity;
        devices.push_back(entry);
    }
    return devices;
}

std::unique_ptr<FrameSession> openSession(const DeviceEntry& entry, const LibraryOptions& options,
                                          NetAccess& net, SessionContext& context) {
    switch (entry.interface) {
        case Interface::kUsb:
            // The USB device is reopened here with the longer session timeout; serial framing is
            // chosen only for serial ports.
            return makeSession(openUsbLink(entry.path, kSessionTimeoutMs), false, options, context);
        case Interface::kSerial:
            return makeSession(openSerialLink(entry.path, options.serialBaud()), true, options, context);
        case Interface::kNetwork: {
            // The identity check comes before any connection is made.
            if (!namesDevice(options, entry, context.log)) {
                return nullptr;
            }
            auto link = net.connect(entry.net, context.log);
            if (!link) {
                return nullptr;
            }
            // The record is copied into the finish callback so it does not depend on the entry's
            // lifetime; `net` is captured by reference and must outlive the session.
            const isp::NetDeviceRecord device = entry.net;
            return makeNetSession(
                std::move(link), entry.identity, [&net, device](bool run) { net.finish(device, run); },
                context);
        }
    }
    // Reached only for an interface value outside the listed cases.
    return nullptr;
}

bool identifyDevice(FrameSession& session, const DeviceEntry& entry, const LibraryOptions& options,
                    DeviceIdentity& identity) {
    // The handshake starts from the listed identity, so any field it does not fill keeps the
    // listed value.
    identity = entry.identity;
    if (!session.handshake(identity)) {
        return false;
    }
    if (identity.model == 0) {
        identity.model = options.chipId();
    }
    return true;
}

}  // namespace zyn::isplib
