#pragma once
// The command exchange with a boot loader: one frame out, its acknowledge
// back, classified, with the failure lines of the record log; the retry loop
// of KX55x serial lines; the control commands (Key, Erase, End) and the
// chunked image transfer (Program, Verify) every own worker uses.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

#include "isptool/core/record_log.h"
#include "isptool/core/session_port.h"
#include "isptool/protocols/exchange/isp_frames.h"
#include "isptool/protocols/exchange/isp_link.h"

namespace zyn::isp {

enum ExchangeResult : int {
    kExchangeFailed = 0,  // a message has been logged
    kExchangeAcked = 1,
    kExchangeUnknownAck = 2,  // acknowledged with a status the exchange does not know
    kExchangeRetry = 3,       // KX55x serial only
};

// What one device's exchanges share.
struct IspExchange {
    RecordLog& log;
    IspLink& link;
    FrameVariant variant;
    SessionPort* port = nullptr;                     // progress indicator; may be null
    const std::atomic<bool>* stopRequest = nullptr;  // g_blStopReq; may be null
    bool runAfterDownload = false;                   // KX55x End frame
    std::chrono::milliseconds retryPause{3};
    std::chrono::milliseconds firstChunkPause{20};  // KX56x serial: after a pass's first chunk
    DownloadKey (*drawKey)() = &DrawDownloadKey;

    bool chinese() const { return log.chinese(); }
    bool stopRequested() const { return stopRequest != nullptr && *stopRequest; }
};

// Sends the frame (a KX55x serial body gets its envelope here) and reads the
// acknowledge of `answerLength` bytes into `answer` (End reads none). Once
// Stop is requested every frame but End fails unsent ("Stop operation").
ExchangeResult ExchangeCommand(IspExchange& ex, std::uint8_t code, std::span<const std::uint8_t> frame,
                               std::uint8_t* answer, std::size_t answerLength);

// KX55x serial: repeats the exchange while the chip asks for it, up to 2000
// times, with the dotted progress line. Other variants: one exchange.
ExchangeResult ExchangeWithRetry(IspExchange& ex, std::uint8_t code, std::span<const std::uint8_t> frame,
                                 std::uint8_t* answer, std::size_t answerLength);

// Progress counter of one device and the indicator it drives.
struct Progress {
    std::uint32_t counter = 0;
    std::uint32_t total = 0;
};
void advanceProgress(IspExchange& ex, Progress& progress);

// Key (draws a fresh key into `key`), Erase (KX55x: of the block at
// `blockAddress`) or End. True on success.
bool SendControlCommand(IspExchange& ex, std::uint8_t code, Progress& progress, DownloadKey& key,
                        std::uint16_t blockAddress = 0);

// Sends `image` in chunks with Program or Verify, from `baseAddress`
// (KX55x) with the variant's log lines. True when every chunk was
// acknowledged.
bool TransferImage(IspExchange& ex, std::uint8_t code, std::span<const std::uint8_t> image,
                   std::uint32_t baseAddress, Progress& progress);

}  // namespace zyn::isp
