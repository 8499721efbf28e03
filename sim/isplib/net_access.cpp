/*
 * Finds network boot loaders and opens a TCP link to the chosen one. configure resets the
 * settings, applies the environment overrides and then fixes the adapter address, so it must run
 * before search, connect or finish. search broadcasts one Search request and collects distinct,
 * valid answers until the socket goes quiet. connect sends Start, listens on TCP, hands the device
 * the next port from a rotating range, sends Connect, and accepts only a peer coming from the
 * expected address and port. finish sends Run or Stop.
 */
#include "sim/isplib/net_access.h"

#include <algorithm>
#include <string>

#include "isptool/core/text_format.h"

namespace zyn::isplib {
namespace {

using platform::NetEndpoint;
using platform::NetReceive;
using platform::NetSocket;

// Ports handed to devices run from 20002 to 39999, and after 39999 they wrap back to 20002.
constexpr std::uint16_t kFirstDevicePort = 20002;
constexpr std::uint16_t kLastDevicePort = 39999;

// Builds the refusal line in the log's language. It shows the rejected peer, the device's six
// identity bytes in hex, and the endpoint the device was expected to use.
std::string refusal(const LibraryLog& log, const NetEndpoint& peer, const isp::NetIdentity& id,
                    const NetEndpoint& device) {
    return isp::formatText(
        ZYN_TR(log.chinese(),
               "Connection from %s:%u refused: device %02X-%02X-%02X-%02X-%02X-%02X connects from %s:%u",
               "拒绝来自%s:%u的连接: 设备%02X-%02X-%02X-%02X-%02X-%02X应从%s:%u连接"),
        platform::formatIpv4(peer.address).c_str(), peer.port, id[0], id[1], id[2], id[3], id[4], id[5],
        platform::formatIpv4(device.address).c_str(), device.port);
}

}  // namespace

void NetAccess::configure(platform::Ipv4Address adapter) {
    // The settings go back to their defaults on every call, so an override from an earlier call
    // does not linger after its variable is gone.
    settings_ = isp::NetSettings{};
    // A setting the environment spoils keeps its default.
    std::string ignored;
    isp::applyNetEnvironment(settings_, ignored);
    // The adapter is set after the environment is applied, so the record's adapter always wins
    // over any environment setting.
    settings_.adapterAddress = adapter;
}

std::vector<isp::NetDeviceRecord> NetAccess::search(std::uint8_t chipId, const LibraryLog& log) {
    std::vector<isp::NetDeviceRecord> found;
    NetSocket socket;
    // The reply timeout given here bounds each receive below, and one timeout is what ends the
    // search.
    if (NetSocket::open(NetSocket::Kind::kUdp, {settings_.adapterAddress, settings_.udpPort},
                        settings_.replyTimeout, socket) != 0) {
        log.line(LogLevel::kError, "Open network socket failed", "打开网络端口失败");
        return found;
    }
    if (socket.sendTo(isp::buildNetRequest(isp::kNetSearch, {}, {}),
                      {settings_.broadcast, settings_.devicePort}) != 0) {
        // A failed broadcast returns an empty list without logging anything.
        return found;
    }
    std::array<std::uint8_t, isp::kNetReplySize> buffer{};
    for (;;) {
        std::size_t got = 0;
        NetEndpoint from;
        if (socket.receiveFrom(buffer, got, from) != NetReceive::kData) {
            break;  // one silent period ends the search
        }
        const auto reply = isp::parseNetReply(std::span<const std::uint8_t>(buffer.data(), got));
        // An answer is dropped if it does not parse, has a nonzero status, or fails its checksum.
        if (!reply || reply->status != 0 || !reply->checksumOk) {
            continue;
        }
        // Devices are compared by identity, so a device that answers twice is listed once, in the
        // position of its first answer.
        const bool known = std::any_of(found.begin(), found.end(), [&](const isp::NetDeviceRecord& d) {
            return d.identity == reply->identity;
        });
        auto record = isp::searchAnswerRecord(*reply);
        if (!known && isp::judgeSearchedDevice(record.chipType, chipId) == isp::SearchVerdict::kKeep) {
            found.push_back(record);
        }
    }
    return found;
}

// Sends one command and returns the status of the first reply that comes from this device and
// passes its checksum. Replies from other devices are skipped and the wait starts again. Any
// receive that returns no data logs "no answer" and fails.
bool NetAccess::request(std::uint32_t command, const isp::NetDeviceRecord& device,
                        std::span<const std::uint8_t> data, const LibraryLog& log) {
    NetSocket socket;
    if (NetSocket::open(NetSocket::Kind::kUdp, {settings_.adapterAddress, settings_.udpPort},
                        settings_.replyTimeout, socket) != 0 ||
        socket.sendTo(isp::buildNetRequest(command, device.identity, data),
                      {settings_.broadcast, settings_.devicePort}) != 0) {
        return false;
    }
    std::array<std::uint8_t, isp::kNetReplySize> buffer{};
    for (;;) {
        std::size_t got = 0;
        NetEndpoint from;
        if (socket.receiveFrom(buffer, got, from) != NetReceive::kData) {
            log.line(LogLevel::kError, "Device does not answer", "设备无应答");
            return false;
        }
        const auto reply = isp::parseNetReply(std::span<const std::uint8_t>(buffer.data(), got));
        if (reply && reply->identity == device.identity && reply->checksumOk) {
            return reply->status == 0;
        }
    }
}

std::unique_ptr<ByteLink> NetAccess::connect(const isp::NetDeviceRecord& device, const LibraryLog& log) {
    // Start carries the device's own identity as its data.
    if (!request(isp::kNetStart, device, device.identity, log)) {
        return nullptr;
    }
    NetSocket listener;
    // The listener is opened before Connect is sent, so the device's connection can queue at once.
    // A backlog of 2 lets one extra caller wait beside it.
    if (NetSocket::open(NetSocket::Kind::kTcp, {settings_.adapterAddress, settings_.tcpPort},
                        settings_.replyTimeout, listener) != 0 ||
        listener.listen(2) != 0) {
        log.line(LogLevel::kError, "Open network socket failed", "打开网络端口失败");
        return nullptr;
    }
    const std::uint16_t port = nextDevicePort_;
    // The port advances on every connect attempt, even one that fails. For example, 20002 is
    // followed by 20003, and 39999 is followed by 20002.
    nextDevicePort_ = port >= kLastDevicePort ? kFirstDevicePort : static_cast<std::uint16_t>(port + 1);
    // This step line is logged before Connect goes out. Anything that acts on it can reach the
    // listener before the device does.
    log.step("Wait device connect", "等待设备连接...");
    if (!request(isp::kNetConnect, device, isp::connectRequestData(device.identity, port), log)) {
        log.finish(false);
        return nullptr;
    }
    // The device connects from its own address (any, when it reports none)
    // and from the port it was given; anyone else would be handed the
    // firmware in its place.
    const platform::Ipv4Address expected = isp::recordIpv4(device.infoA);
    // There are at most connectWaits rounds of connectWait each. A quiet round, a failed accept
    // and a refused peer each use up one round.
    for (int wait = 0; wait < settings_.connectWaits; ++wait) {
        if (!listener.waitReadable(settings_.connectWait)) {
            continue;
        }
        NetEndpoint peer;
        NetSocket connection = listener.accept(peer, settings_.exchangeTimeout);
        if (!connection.valid()) {
            continue;
        }
        // A refused peer is logged, and the loop keeps waiting for the real device.
        if ((expected != 0 && peer.address != expected) || peer.port != port) {
            log.line(LogLevel::kError, refusal(log, peer, device.identity, {expected, port}));
            continue;
        }
        log.finish(true);
        return makeTcpLink(std::move(connection));
    }
    log.finish(false);
    return nullptr;
}

void NetAccess::finish(const isp::NetDeviceRecord& device, bool run) {
    // Sends Run or Stop through a default LibraryLog. The outcome is not reported to the caller.
    request(run ? isp::kNetRun : isp::kNetStop, device, device.identity, LibraryLog());
}

}  // namespace zyn::isplib
