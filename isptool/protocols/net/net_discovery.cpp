/*
 * Finds network ISP devices by UDP broadcast and talks to the one the session picks.
 * StartNetSearch clears NetContext::devices, opens the UDP socket and starts a log line.
 * SearchNetDevices then broadcasts a search, collects the distinct answering devices that pass the
 * chip check into that list, and closes the socket. The other calls act on the entry that
 * s.dwNetDevIndex selects: NetCommand and SetDeviceAddress broadcast an addressed request on a
 * fresh UDP socket and wait for that device's reply, and ConnectDevice hands the device a port and
 * accepts its TCP connection on a listening socket.
 */
#include "isptool/protocols/net/net_discovery.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "isptool/core/app_profile.h"
#include "isptool/core/text_format.h"
#include "platform/net/net_adapters.h"

namespace zyn::isp {
namespace {

// Unlike the per-session TR of the workers, this one takes the language flag as its first
// argument, because these functions get it from a log or a parameter.
#define TR(chinese, en, zh) ZYN_TR(chinese, en, zh)

using platform::NetEndpoint;
using platform::NetReceive;
using platform::NetSocket;
using Clock = std::chrono::steady_clock;

// The receive slice of the search, so a stop request is seen within about 100 ms.
constexpr std::chrono::milliseconds kStopPoll{100};

// Formats the six identity bytes in hex with the given separator: {0x0A,...,0x0F} with '-' gives
// "0A-0B-0C-0D-0E-0F".
std::string macText(const NetIdentity& id, char separator) {
    return formatText("%02X%c%02X%c%02X%c%02X%c%02X%c%02X", id[0], separator, id[1], separator, id[2],
                      separator, id[3], separator, id[4], separator, id[5]);
}

// The outcome of one receive: nothing before the deadline, a datagram that does not parse as a
// reply, a parsed reply, or a socket error.
enum class Heard { kSilence, kJunk, kReply, kError };

// One datagram within the time left. kJunk: something that is no reply;
// kError: a socket error, in `error`.
Heard receiveReply(NetSocket& socket, Clock::time_point deadline, NetReply& reply, int& error) {
    // The time left is cut to whole milliseconds, so less than 1 ms left counts as silence without
    // any wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !socket.waitReadable(left)) {
        return Heard::kSilence;
    }
    std::array<std::uint8_t, kNetReplySize> buffer{};
    std::size_t got = 0;
    NetEndpoint from;
    switch (socket.receiveFrom(buffer, got, from)) {
        case NetReceive::kData:
            break;
        case NetReceive::kTimeout:
        // A time-out or a closed socket counts as silence, so callers treat it like an expired
        // wait.
        case NetReceive::kClosed:
            return Heard::kSilence;
        case NetReceive::kError:
            // An error whose lastError is 0 becomes -1, so callers that read 0 as success never
            // take an error for a reply.
            error = socket.lastError() != 0 ? socket.lastError() : -1;
            return Heard::kError;
    }
    auto parsed = parseNetReply(std::span(buffer).first(got));
    if (!parsed) {
        DebugTrace("net: %zu-byte datagram from %s:%u is no reply, skipped", got,
                   platform::formatIpv4(from.address).c_str(), from.port);
        return Heard::kJunk;
    }
    reply = std::move(*parsed);
    return Heard::kReply;
}

// Waits for the addressed device's reply: other datagrams (other devices,
// bad checksums, strangers) are skipped until the reply time-out has passed
// since the request went out. Returns 0 with the reply, a socket error, or
// -1 when nothing came.
int awaitDeviceReply(NetSocket& socket, const NetSettings& settings, const NetIdentity& identity,
                     NetReply& reply) {
    // The deadline is fixed once, so skipped datagrams do not extend the wait: a stream of other
    // devices' replies still ends in -1 after replyTimeout.
    const auto deadline = Clock::now() + settings.replyTimeout;
    for (;;) {
        int error = 0;
        switch (receiveReply(socket, deadline, reply, error)) {
            case Heard::kSilence:
                return -1;
            case Heard::kError:
                return error;
            case Heard::kJunk:
                continue;
            case Heard::kReply:
                break;
        }
        // A reply needs both the addressed identity and a good checksum; the right device with a
        // wrong checksum is skipped like a stranger.
        if (reply.identity == identity && reply.checksumOk) {
            return 0;
        }
        DebugTrace("net: reply from %s (checksum %s) is not the addressed device's, skipped",
                   macText(reply.identity, '-').c_str(), reply.checksumOk ? "right" : "wrong");
    }
}

NetDeviceRecord* selectedRecord(DownloadSession& s, NetContext& net) {
    // A negative index or one past the end of the list gives null, which each caller turns into a
    // failure.
    if (s.dwNetDevIndex < 0 || static_cast<std::size_t>(s.dwNetDevIndex) >= net.devices.size()) {
        return nullptr;
    }
    return &net.devices[static_cast<std::size_t>(s.dwNetDevIndex)];
}

// A fresh UDP socket, the request broadcast, the addressed device's reply.
int udpRequest(DownloadSession& s, NetContext& net, const NetIdentity& identity, std::uint32_t code,
               std::span<const std::uint8_t> data, NetReply& reply) {
    NetSocket socket;
    // A failure to open the socket is logged here, but a failed send is returned without a log
    // line.
    if (int error = CreateNetSocket(net.settings, NetSocket::Kind::kUdp, socket); error != 0) {
        reportSocketFailure(s.log(), net.settings, NetSocket::Kind::kUdp, error);
        return error;
    }
    const auto request = buildNetRequest(code, identity, data);
    // The request goes to the broadcast address on the device port, and awaitDeviceReply picks out
    // the reply by identity.
    if (int error = socket.sendTo(request, {net.settings.broadcast, net.settings.devicePort}); error != 0) {
        return error;
    }
    return awaitDeviceReply(socket, net.settings, identity, reply);
}

}  // namespace

std::int32_t loadNetPort(platform::UserProfile* profile) {
    const std::int32_t port = profile != nullptr ? readNetPort(*profile) : kFirstNetPort;
    // A port outside 1..65535 falls back to kFirstNetPort, so a stored 0 or 70000 yields
    // kFirstNetPort.
    return port >= 1 && port <= 65535 ? port : kFirstNetPort;
}

int CreateNetSocket(const NetSettings& settings, NetSocket::Kind kind, NetSocket& slot) {
    // A socket that is already open is kept as it is and counts as success, even if it was opened
    // with other settings.
    if (slot.valid()) {
        return 0;
    }
    const std::uint16_t port = kind == NetSocket::Kind::kUdp ? settings.udpPort : settings.tcpPort;
    return NetSocket::open(kind, {settings.adapterAddress, port}, settings.replyTimeout, slot);
}

void reportSocketFailure(RecordLog& log, const NetSettings& settings, NetSocket::Kind kind, int error) {
    const bool zh = log.chinese();
    const std::uint16_t port = kind == NetSocket::Kind::kUdp ? settings.udpPort : settings.tcpPort;
    const std::string address = platform::formatIpv4(settings.adapterAddress);
    // A positive error is shown through strerror; 0 or a negative value such as -1 shows "?".
    log.ReportError(
        formatText(TR(zh, "Network socket %s %s:%u cannot be opened: %s", "网络%s端口%s:%u打开失败: %s"),
                   kind == NetSocket::Kind::kUdp ? "UDP" : "TCP", address.c_str(), port,
                   error > 0 ? std::strerror(error) : "?"));
}

bool StartNetSearch(NetContext& net, RecordLog& log, NetSocket& socket) {
    // The list is cleared before the socket opens, so a failed start leaves no old devices behind.
    net.devices.clear();
    if (int error = CreateNetSocket(net.settings, NetSocket::Kind::kUdp, socket); error != 0) {
        reportSocketFailure(log, net.settings, NetSocket::Kind::kUdp, error);
        return false;
    }
    // The line index is kept in net.searchLine so that SearchNetDevices can append progress dots
    // to it.
    net.searchLine =
        log.AddLogLine(kLogDefault, "%s", TR(log.chinese(), "Searching device...", "正在搜索网络设备."));
    return true;
}

// Must follow a successful StartNetSearch, because it uses that socket and that log line; it
// closes the socket when it ends.
void SearchNetDevices(NetContext& net, RecordLog& log, IspState& state, SessionPort* port,
                      NetSocket& socket) {
    const bool zh = log.chinese();
    if (port != nullptr) {
        port->setRunning(true);
    }
    const std::size_t searchLine = net.searchLine;
    const ChipDesc* chip = state.g_pCurChip;
    const std::uint8_t chipid = chip != nullptr ? chip->chipid : 0;

    const NetIdentity nobody{};
    const auto request = buildNetRequest(kNetSearch, nobody, {});
    // If the broadcast fails, the loop is skipped, and the cleared list is shown and counted as 0
    // devices.
    if (socket.sendTo(request, {net.settings.broadcast, net.settings.devicePort}) == 0) {
        log.AppendToLogLine(searchLine, "..");
        int silent = 0;
        auto period = Clock::now() + net.settings.replyTimeout;
        while (!state.g_blStopReq) {
            NetReply reply;
            int error = 0;
            // Short slices, so that Stop is seen soon.
            const Heard heard =
                receiveReply(socket, std::min(period, Clock::now() + kStopPoll), reply, error);
            if (heard == Heard::kError) {
                break;
            }
            // A quiet slice before the period ends just keeps listening.
            if (heard == Heard::kSilence && Clock::now() < period) {
                continue;
            }
            // Each quiet period is counted, and three in a row end the search. With replyTimeout
            // T, the search stops about 3T after the last accepted answer, as silent reaches 1, 2
            // and then 3 at T, 2T and 3T.
            if (heard == Heard::kSilence) {
                if (++silent >= 3) {
                    break;
                }
                period = Clock::now() + net.settings.replyTimeout;
                continue;
            }
            // Junk, a nonzero status or a bad checksum neither resets the silent count nor extends
            // the period.
            if (heard == Heard::kJunk || reply.status != 0 || !reply.checksumOk) {
                continue;  // not an answer: the silent period goes on
            }
            // Every good answer resets the count and the period before the duplicate check, so a
            // device already in the list that keeps answering also keeps the search going.
            silent = 0;
            period = Clock::now() + net.settings.replyTimeout;
            const bool known =
                std::any_of(net.devices.begin(), net.devices.end(),
                            [&](const NetDeviceRecord& r) { return r.identity == reply.identity; });
            if (known) {
                continue;
            }
            const NetDeviceRecord record = searchAnswerRecord(reply);
            const auto& id = record.identity;
            // The verdict compares the reported chip type with the selected chip's id, which is 0
            // when no chip is selected. Dropped devices are not listed, and kDropNoVersion also
            // logs the device's identity.
            switch (judgeSearchedDevice(record.chipType, chipid)) {
                case SearchVerdict::kDrop:
                    continue;
                case SearchVerdict::kDropNoVersion:
                    log.AddLogLine(kLogRed,
                                   TR(zh, "(%02X:%02X:%02X:%02X:%02X:%02X)Get ver failure",
                                      "(%02X:%02X:%02X:%02X:%02X:%02X)获取版本出错"),
                                   id[0], id[1], id[2], id[3], id[4], id[5]);
                    continue;
                case SearchVerdict::kKeep:
                    break;
            }
            const auto& v = record.version;
            log.AddLogLine(kLogDefault,
                           TR(zh, "Device %02X-%02X-%02X-%02X-%02X-%02X found,(BTV:%d%d.%d%d)",
                              "设备%02X-%02X-%02X-%02X-%02X-%02X已发现,(BTV:%d%d.%d%d)"),
                           id[0], id[1], id[2], id[3], id[4], id[5], v[0], v[1], v[2], v[3]);
            net.devices.push_back(record);
            log.AppendToLogLine(searchLine, "..");
        }
    }
    // The stop is logged whenever the flag is set after the loop, however the loop ended.
    if (state.g_blStopReq) {
        log.AddLogLine(kLogDefault, "%s", TR(zh, "Stop operation", ".中止操作"));
    }
    socket.close();
    // The list callback is optional, and without a chip the type text is empty.
    if (net.showDeviceList) {
        net.showDeviceList(netDeviceListTexts(net.devices, chip != nullptr ? chip->name.c_str() : "", zh));
    }
    log.AddLogLine(kLogDefault, TR(zh, "searching ended %d device found", "搜索结束 共搜索到%d个网络设备"),
                   static_cast<int>(net.devices.size()));
    if (port != nullptr) {
        port->setRunning(false);
    }
}

std::vector<std::string> netDeviceListTexts(const std::vector<NetDeviceRecord>& devices, const char* chipName,
                                            bool chinese) {
    std::vector<std::string> texts;
    // Entries are numbered from 1, one text per listed device, in search order.
    int position = 1;
    for (const auto& record : devices) {
        const auto& id = record.identity;
        texts.push_back(formatText(TR(chinese, "%d.type%s: %02X-%02X-%02X-%02X-%02X-%02X",
                                      "%d.型号%s: %02X-%02X-%02X-%02X-%02X-%02X"),
                                   position++, chipName, id[0], id[1], id[2], id[3], id[4], id[5]));
    }
    return texts;
}

int NetCommand(DownloadSession& s, NetContext& net, std::uint32_t code) {
    const NetDeviceRecord* record = selectedRecord(s, net);
    if (record == nullptr) {
        return -1;
    }
    NetReply reply;
    // The device's identity serves as both the address and the request data. A socket error is
    // returned as it is. No selection, no reply or a nonzero status gives -1, and the status is
    // reported through ReportResultCode. Only a reply with status 0 gives 0.
    if (int error = udpRequest(s, net, record->identity, code, record->identity, reply); error != 0) {
        return error;
    }
    if (reply.status != 0) {
        s.log().ReportResultCode(static_cast<int>(reply.status));
        return -1;
    }
    return 0;
}

bool SetDeviceAddress(DownloadSession& s, NetContext& net) {
    NetDeviceRecord* record = selectedRecord(s, net);
    if (record == nullptr) {
        return false;
    }
    platform::UserProfile* profile = s.profile();
    // Each value is read from the net settings section with a default of 0, so without a profile
    // all three values are 0.
    auto value = [&](const char* key) {
        return profile != nullptr ? static_cast<std::uint32_t>(profile->getInt(kSectionNetSetting, key, 0))
                                  : 0u;
    };
    const std::uint32_t ip = value(kKeyIpAddress);
    const std::uint32_t gateway = value(kKeyGateway);
    const std::uint32_t mask = value(kKeyMask);
    NetReply reply;
    const auto data = setAddressRequestData(ip, gateway, mask);
    if (udpRequest(s, net, record->identity, kNetSetAddress, data, reply) != 0 || reply.status != 0) {
        return false;
    }
    // The device now answers, and connects, from its new address.
    record->infoA = ipv4ToInfo(ip);
    // The mask goes into infoB while the gateway is sent but not stored; ConnectDevice later
    // expects the connection from the address stored in infoA.
    record->infoB = ipv4ToInfo(mask);
    return true;
}

// Returns the accepted connection, or an invalid socket when nothing is selected, the listener is
// not open, the UDP side fails or no acceptable connection arrives.
NetSocket ConnectDevice(DownloadSession& s, NetContext& net, NetSocket& listener) {
    RecordLog& log = s.log();
    const bool zh = log.chinese();
    const NetDeviceRecord* record = selectedRecord(s, net);
    NetSocket udp;
    if (record == nullptr || !listener.valid()) {
        return {};
    }
    if (int error = CreateNetSocket(net.settings, NetSocket::Kind::kUdp, udp); error != 0) {
        reportSocketFailure(log, net.settings, NetSocket::Kind::kUdp, error);
        return {};
    }
    // The current wNetPort goes to the device, and the next port is stored in the context and in
    // the profile before the send, so even a failed send uses up a port.
    const auto devicePort = static_cast<std::uint16_t>(net.wNetPort);
    const auto request =
        buildNetRequest(kNetConnect, record->identity, connectRequestData(record->identity, devicePort));
    net.wNetPort = nextNetPort(net.wNetPort);
    if (platform::UserProfile* profile = s.profile()) {
        advanceNetPort(*profile, devicePort);
    }
    if (udp.sendTo(request, {net.settings.broadcast, net.settings.devicePort}) != 0) {
        return {};
    }
    const std::size_t waitLine =
        log.AddLogLine(kLogDefault, "%s", TR(zh, "Wait device connect", "等待设备连接..."));
    NetReply reply;
    // The result is ignored, so a missing or failed reply still leads to the wait for the
    // connection.
    awaitDeviceReply(udp, net.settings, record->identity, reply);  // its content is not used

    // The device connects from its own address and the port it was given.
    // Each wait lasts its whole time: a refused stranger does not use it up,
    // so others connecting cannot take the device's chance to.
    const platform::Ipv4Address expectedAddress = recordIpv4(record->infoA);
    // There are up to connectWaits waits of connectWait each, so 3 waits of 2 s listen for about 6
    // s, with one dot logged for each wait that ends without a connection.
    for (int wait = 0; wait < net.settings.connectWaits; ++wait) {
        const auto waitEnd = std::chrono::steady_clock::now() + net.settings.connectWait;
        for (;;) {
            // The time left is rounded up, so a fraction of a millisecond still waits 1 ms instead
            // of ending the wait early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(waitEnd - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds::zero() || !listener.waitReadable(left)) {
                break;
            }
            NetEndpoint peer;
            NetSocket conn = listener.accept(peer, net.settings.exchangeTimeout);
            // A failed accept goes back to waiting within the same slice.
            if (!conn.valid()) {
                continue;
            }
            // When infoA yields address 0, any address is accepted, but the port must still be the
            // one handed out.
            const bool addressOk = expectedAddress == 0 || peer.address == expectedAddress;
            if (!addressOk || peer.port != devicePort) {
                const auto& id = record->identity;
                log.ReportError(formatText(
                    TR(zh,
                       "Connection from %s:%u refused: device %02X-%02X-%02X-%02X-%02X-%02X connects from "
                       "%s:%u",
                       "拒绝来自%s:%u的连接: 设备%02X-%02X-%02X-%02X-%02X-%02X应从%s:%u连接"),
                    platform::formatIpv4(peer.address).c_str(), peer.port, id[0], id[1], id[2], id[3], id[4],
                    id[5], platform::formatIpv4(expectedAddress).c_str(), devicePort));
                continue;
            }
            log.AppendToLogLine(waitLine, TR(zh, " %s:%d is connected", "%s:%d 已连接"),
                                platform::formatIpv4(peer.address).c_str(), static_cast<int>(peer.port));
            return conn;
        }
        log.AppendToLogLine(waitLine, ".");
    }
    log.AppendToLogLine(waitLine, "%s", TR(zh, "failure", "失败"));
    return {};
}

std::uint32_t FlushArpCaches() {
    // The adapter indexes already flushed are remembered, so each adapter is flushed only once.
    std::vector<unsigned> flushed;
    for (const auto& adapter : platform::listNetAdapters()) {
        // An adapter with several addresses is listed once per address.
        if (std::find(flushed.begin(), flushed.end(), adapter.index) == flushed.end()) {
            platform::flushArpCache(adapter.index);
            flushed.push_back(adapter.index);
        }
    }
    // Always returns 1, whatever the flush calls did.
    return 1;
}

}  // namespace zyn::isp
