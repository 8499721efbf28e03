#pragma once
// Finding networked KX56x boot loaders and talking to them over UDP: the
// search and its device list, the requests that start, stop and run a chip
// or give it a new address, and Connect, which makes the chip open its TCP
// connection back to the tool.
//
// Peers are checked: a datagram counts as a reply only when it carries the
// reply magic, a right checksum and the identity of the device addressed;
// the connection accepted after Connect must come from the device's address
// (info A of its search answer, or the address Set address gave it) and from
// the device-side port named in the Connect request. Anything else is
// skipped, and a stranger's connection is refused with a log line.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "isptool/core/download_session.h"
#include "isptool/protocols/net/net_frames.h"
#include "isptool/protocols/net/net_settings.h"
#include "platform/net/net_socket.h"

namespace zyn::isp {

// The network part of the main view: the settings, the device list of the
// last search, the port of the next Connect and the KX56x panel's network
// options. One search or one download uses it at a time.
struct NetContext {
    NetSettings settings;
    std::vector<NetDeviceRecord> devices;  // in the order found
    std::int32_t wNetPort = 20002;         // from the profile's NetSetting/PORT
    bool blIsSetIpAddr = false;            // give the device the profile's address first
    bool runAfterDownload = false;         // end with Run instead of Stop
    // Fills the network device list of the view with the entries' texts.
    std::function<void(const std::vector<std::string>&)> showDeviceList;
    std::size_t searchLine = 0;  // the "Searching device..." line the search appends to
};

// Reads the port of the next Connect from the profile (a value no port can
// have counts as the default).
std::int32_t loadNetPort(platform::UserProfile* profile);

// Opens a UDP socket (the tool's UDP port, broadcast allowed) or a TCP
// socket (the listening port) on the adapter's address with the reply
// time-out. Does nothing when the slot is open. Returns 0 or the error code.
int CreateNetSocket(const NetSettings& settings, platform::NetSocket::Kind kind, platform::NetSocket& slot);

// Logs a socket that could not be opened (address, port and reason).
void reportSocketFailure(RecordLog& log, const NetSettings& settings, platform::NetSocket::Kind kind,
                         int error);

// The search. StartNetSearch empties the device list, opens the search
// socket and logs "Searching device..."; false when the socket cannot be
// opened. SearchNetDevices then broadcasts Search, collects the answers for
// the selected chip until three silent periods in a row (or Stop), closes
// the socket and shows the list. `port` (may be null) shows the busy state.
bool StartNetSearch(NetContext& net, RecordLog& log, platform::NetSocket& socket);
void SearchNetDevices(NetContext& net, RecordLog& log, IspState& state, SessionPort* port,
                      platform::NetSocket& socket);

// The device list's entry texts ("%d.type%s: MAC").
std::vector<std::string> netDeviceListTexts(const std::vector<NetDeviceRecord>& devices, const char* chipName,
                                            bool chinese);

// Start, Stop or Run for the selected device: 0 on success, else a socket
// error code or -1 (no reply, or the reply's status, which is logged).
int NetCommand(DownloadSession& s, NetContext& net, std::uint32_t code);

// Gives the selected device the profile's address (NetSetting IPAddress,
// Getway, Mask). On success the record takes the new address.
bool SetDeviceAddress(DownloadSession& s, NetContext& net);

// Tells the selected device to connect and waits for it on `listener`;
// the connection, or an invalid socket. Advances and saves wNetPort.
platform::NetSocket ConnectDevice(DownloadSession& s, NetContext& net, platform::NetSocket& listener);

// Empties the address-resolution cache of every adapter; refusals are
// ignored. Always 1.
std::uint32_t FlushArpCaches();

}  // namespace zyn::isp
