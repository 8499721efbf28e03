#pragma once
// The network download worker: per device, optionally a new address, then
// Start, Connect, the TCP frames (Key, Erase, Program, Verify, End), and
// Stop or Run; and its registration into the session's routines.

#include <cstdint>
#include <memory>
#include <span>

#include "isptool/core/download_session.h"
#include "isptool/protocols/exchange/isp_exchange.h"
#include "isptool/protocols/net/net_discovery.h"
#include "platform/net/net_socket.h"

namespace zyn::isp {

// The session's listening socket (sockTcp) during a network download.
class NetListenSocket : public OpenTransport {
  public:
    explicit NetListenSocket(platform::NetSocket socket) : socket_(std::move(socket)) {}
    platform::NetSocket& socket() { return socket_; }

  private:
    platform::NetSocket socket_;
};

// The per-device sequence for the selected device (dwNetDevIndex); reports
// the device through ReportDeviceResult and returns whether it succeeded.
// `image` holds the image length rounded up to 4 bytes; `length` is sent.
bool NetDeviceSequence(DownloadSession& s, NetContext& net, std::span<std::uint8_t, kNetFrameSize> frame,
                       Progress& progress, std::span<std::uint8_t> image, std::size_t length);

// Thread entry of the network download.
void NetDownload(DownloadSession& s, NetContext& net);

// Registers NetDownload and the creation of the listening socket.
void registerNetWorker(SessionRoutines& routines, std::shared_ptr<NetContext> net);

}  // namespace zyn::isp
