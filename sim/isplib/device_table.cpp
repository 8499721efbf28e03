#include "sim/isplib/device_table.h"

#include <algorithm>

#include "kx375dll/kx375.h"
#include "platform/serial/serial_port.h"

namespace zyn::isplib {
namespace {

constexpr std::uint32_t kUsbSlots = 16;
constexpr std::uint32_t kScanTimeoutMs = 1000;
constexpr std::uint32_t kSessionTimeoutMs = 5000;
constexpr std::size_t kPortNameAt = 21;
constexpr std::size_t kPortNameBytes = 40;
constexpr std::size_t kNetIdentityAt = 61;
constexpr std::size_t kNetAddressAt = 67;

std::unique_ptr<FrameSession> makeSession(std::unique_ptr<ByteLink> link, bool serial,
                                          const LibraryOptions& options, SessionContext& context) {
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
    const unsigned version = identity.version[1] << 8 | identity.version[2] << 4 | identity.version[3];
    return ownSeries && version < 0x230;
}

}  // namespace

std::array<std::uint8_t, kDeviceRecordSize> deviceRecord(const DeviceEntry& entry) {
    std::array<std::uint8_t, kDeviceRecordSize> record{};
    record[0] = static_cast<std::uint8_t>(entry.interface);
    record[1] = entry.identity.family;
    record[2] = entry.identity.model;
    std::copy(entry.identity.version.begin(), entry.identity.version.end(), record.begin() + 9);
    std::copy(entry.identity.uid.begin(), entry.identity.uid.end(), record.begin() + 13);
    if (entry.interface == Interface::kSerial) {
        const std::size_t n = std::min(entry.path.size(), kPortNameBytes - 1);
        std::copy_n(entry.path.begin(), n, record.begin() + kPortNameAt);
    }
    if (entry.interface == Interface::kNetwork) {
        std::copy_n(entry.net.identity.begin(), 6, record.begin() + kNetIdentityAt);
        const std::uint32_t address = isp::recordIpv4(entry.net.infoA);
        for (int i = 0; i < 4; ++i) {
            record[kNetAddressAt + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
        }
    }
    return record;
}

std::vector<DeviceEntry> enumerateUsb(const LibraryOptions& options, SessionContext& context) {
    std::vector<DeviceEntry> devices;
    for (std::uint32_t slot = 0; slot < kUsbSlots; ++slot) {
        const char* name = KX375GetDeviceName(slot);
        if (name == nullptr) {
            continue;
        }
        DeviceEntry entry;
        entry.path = name;
        auto session = makeSession(openUsbLink(entry.path, kScanTimeoutMs), false, options, context);
        if (!session || !session->handshake(entry.identity)) {
            continue;
        }
        if (entry.identity.model == 0) {
            entry.identity.model = options.chipId();
        }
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
                                          NetAccess& net, SessionContext& context, DeviceIdentity& identity) {
    std::unique_ptr<FrameSession> session;
    switch (entry.interface) {
        case Interface::kUsb:
            session = makeSession(openUsbLink(entry.path, kSessionTimeoutMs), false, options, context);
            break;
        case Interface::kSerial:
            session = makeSession(openSerialLink(entry.path, options.serialBaud()), true, options, context);
            break;
        case Interface::kNetwork: {
            auto link = net.connect(entry.net, context.log);
            if (link) {
                const isp::NetDeviceRecord device = entry.net;
                session = makeNetSession(
                    std::move(link), entry.identity, [&net, device](bool run) { net.finish(device, run); },
                    context);
            }
            break;
        }
    }
    if (!session) {
        context.log.line(LogLevel::kError, "Open device failed", "设备打开失败");
        return nullptr;
    }
    identity = entry.identity;
    if (!session->handshake(identity)) {
        return nullptr;
    }
    if (identity.model == 0) {
        identity.model = options.chipId();
    }
    return session;
}

}  // namespace zyn::isplib
