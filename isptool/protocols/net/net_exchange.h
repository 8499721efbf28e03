#pragma once
// The command exchange over the device's TCP connection: one 4116-byte
// network frame out, its 512-byte acknowledge back, the device's error code
// logged; the control commands (Key, Erase, End) and the image transfer in
// 4096-byte chunks numbered from 0 in each pass.

#include <atomic>
#include <cstdint>
#include <span>

#include "isptool/core/record_log.h"
#include "isptool/core/session_port.h"
#include "isptool/protocols/exchange/isp_exchange.h"
#include "isptool/protocols/net/net_frames.h"
#include "platform/net/net_socket.h"

namespace zyn::isp {

struct NetExchange {
    RecordLog& log;
    platform::NetSocket& conn;
    std::span<std::uint8_t, kNetFrameSize> frame;    // reused for every frame of the device
    SessionPort* port = nullptr;                     // progress indicator; may be null
    const std::atomic<bool>* stopRequest = nullptr;  // g_blStopReq; may be null
    DownloadKey (*drawKey)() = &DrawDownloadKey;
};

// Sends the frame and reads the acknowledge. 1 when the device acknowledged
// with error code 0; 2 when it reported an error code (logged); 0 when the
// connection failed or the answer is no acknowledge (logged). Once Stop is
// requested every frame but End fails unsent ("Stop operation").
ExchangeResult ExchangeNetCommand(NetExchange& ex, std::uint8_t code, std::uint32_t sequence,
                                  std::span<const std::uint8_t> data);

// Key (draws a fresh key into `key`), Erase or End; true when acknowledged.
bool SendNetControlCommand(NetExchange& ex, std::uint8_t code, Progress& progress, DownloadKey& key);

// Program or Verify of the whole image, every chunk acknowledged.
bool TransferNetImage(NetExchange& ex, std::uint8_t code, std::span<const std::uint8_t> image,
                      Progress& progress);

// Progress total of one device: ceil(n/4096) + 2 verifying only, else 2 ceil(n/4096) + 3.
std::uint32_t progressTotalNet(std::size_t length, bool verifyOnly);

}  // namespace zyn::isp
