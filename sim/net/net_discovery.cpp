/*
 * Answers the UDP requests of the network boot loader. handle checks each 224-byte request's size,
 * magic, identity, length and checksum, then runs the command and returns a UdpAction holding a
 * 512-byte reply and any connect or end-of-session step for the device. Search is answered
 * whatever identity it names, but other commands only when it is this chip's. Set address changes
 * address_, which later Search answers and the device's connect-back bind both read.
 */
#include "sim/net/net_discovery.h"

#include <algorithm>

#include "sim/bootloader/boot_loader_engine.h"

namespace zyn::sim {
namespace {

constexpr std::uint32_t kRequestMagic = 0x000057AB;
constexpr std::uint32_t kReplyMagic = 0x000055AA;
constexpr std::size_t kDataOffset = 20;
constexpr std::size_t kRequestChecksum = 220;
constexpr std::size_t kReplyChecksum = 508;
// Requests carry at most 200 bytes of data, from offset 20 up to the checksum at 220.
constexpr std::size_t kMaxRequestData = kRequestChecksum - kDataOffset;

constexpr std::uint32_t kStatusChecksum = 1;
constexpr std::uint32_t kStatusUnknown = 255;

// The same 16-bit byte sum as the TCP frames: {0x80, 0x90} gives 0x0110.
std::uint32_t checksum(std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    for (auto b : data) {
        sum += b;
    }
    return sum & 0xFFFF;
}

}  // namespace

// Data beyond 200 bytes is dropped, and the checksum covers only the kept bytes.
std::vector<std::uint8_t> buildUdpRequest(std::uint32_t command, std::span<const std::uint8_t, 8> identity,
                                          std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> request(kUdpRequestSize, 0);
    auto n = std::min(data.size(), kMaxRequestData);
    putLe32(request, 0, kRequestMagic);
    putLe32(request, 4, command);
    std::copy(identity.begin(), identity.end(), request.begin() + 8);
    putLe32(request, 16, static_cast<std::uint32_t>(n));
    std::copy_n(data.begin(), n, request.begin() + kDataOffset);
    putLe32(request, kRequestChecksum, checksum(data.first(n)));
    return request;
}

NetDiscovery::NetDiscovery(const LabChipSpec& spec, NetDeviceAddress address)
    : spec_(spec), address_(address) {}

// Replies carry this chip's identity whatever the request named, with data from offset 20 and the
// checksum at 508. The only data passed here is searchData's 24 bytes.
std::vector<std::uint8_t> NetDiscovery::reply(std::uint32_t status,
                                              std::span<const std::uint8_t> data) const {
    std::vector<std::uint8_t> out(kUdpReplySize, 0);
    putLe32(out, 0, kReplyMagic);
    putLe32(out, 4, status);
    std::copy(spec_.identity.begin(), spec_.identity.end(), out.begin() + 8);
    putLe32(out, 16, static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), out.begin() + kDataOffset);
    putLe32(out, kReplyChecksum, checksum(data));
    return out;
}

// Bytes 16 and 21-23 stay zero, so the leading version digit is 0 and the three spec digits fill
// 17-19.
std::vector<std::uint8_t> NetDiscovery::searchData() const {
    std::vector<std::uint8_t> data(24, 0);
    std::copy(spec_.identity.begin(), spec_.identity.end(), data.begin());
    std::copy(address_.ip.begin(), address_.ip.end(), data.begin() + 8);
    std::copy(address_.mask.begin(), address_.mask.end(), data.begin() + 12);
    data[17] = spec_.version[0];
    data[18] = spec_.version[1];
    data[19] = spec_.version[2];
    data[20] = spec_.reportedChipType;
    return data;
}

UdpAction NetDiscovery::handle(std::span<const std::uint8_t> datagram) {
    UdpAction action;
    // The tool always sends whole 224-byte requests; anything else is not for us.
    if (datagram.size() < kUdpRequestSize || getLe32(datagram, 0) != kRequestMagic) {
        return action;
    }
    std::uint32_t command = getLe32(datagram, 4);
    auto identity = datagram.subspan(8, 8);
    std::uint32_t n = getLe32(datagram, 16);
    bool addressed = std::equal(identity.begin(), identity.end(), spec_.identity.begin());
    // A non-Search request that names another identity gets no reply at all. From here on, a bad
    // length or checksum is answered with an error status.
    if (command != kUdpSearch && !addressed) {
        return action;  // another device's business
    }
    if (n > kMaxRequestData) {
        action.reply = reply(kStatusUnknown, {});
        return action;
    }
    auto data = datagram.subspan(kDataOffset, n);
    if (checksum(data) != getLe32(datagram, kRequestChecksum)) {
        action.reply = reply(kStatusChecksum, {});
        return action;
    }
    // Connect, Start, Stop and Run must repeat the identity at the start of their data, with an
    // exact data length: 10 bytes for Connect and 8 for the others.
    auto namesUs = [&](std::size_t size) {
        return data.size() == size && std::equal(spec_.identity.begin(), spec_.identity.end(), data.begin());
    };

    switch (command) {
        case kUdpSearch:
            action.reply = reply(0, searchData());
            break;
        case kUdpConnect:
            if (!namesUs(10)) {
                action.reply = reply(kStatusUnknown, {});
                break;
            }
            action.reply = reply(0, {});
            // The two bytes after the identity give the port high byte first: 0x27 0x11 gives
            // 10001.
            action.connectFromPort = static_cast<std::uint16_t>((data[8] << 8) | data[9]);
            break;
        case kUdpStart:
            if (!namesUs(8)) {
                action.reply = reply(kStatusUnknown, {});
                break;
            }
            inIsp_ = true;
            action.reply = reply(0, {});
            break;
        case kUdpStop:
        case kUdpRun:
            if (!namesUs(8)) {
                action.reply = reply(kStatusUnknown, {});
                break;
            }
            // Stop and Run both leave ISP and tell the device to drop its TCP connection.
            inIsp_ = false;
            action.endSession = true;
            action.reply = reply(0, {});
            break;
        case kUdpSetAddress: {
            if (data.size() != 12) {
                action.reply = reply(kStatusUnknown, {});
                break;
            }
            Ipv4Octets ip{data[0], data[1], data[2], data[3]};
            bool usable = ip != Ipv4Octets{0, 0, 0, 0} && ip != Ipv4Octets{255, 255, 255, 255};
            if (!usable) {
                action.reply = reply(kStatusUnknown, {});
                break;
            }
            // The new address takes effect for the next Search answer and the next connect-back
            // bind.
            address_.ip = ip;
            std::copy_n(data.begin() + 4, 4, address_.gateway.begin());
            std::copy_n(data.begin() + 8, 4, address_.mask.begin());
            action.reply = reply(0, {});
            break;
        }
        default:
            action.reply = reply(kStatusUnknown, {});
            break;
    }
    return action;
}

}  // namespace zyn::sim
