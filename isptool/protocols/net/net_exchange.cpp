/*
 * Runs commands over the device's TCP connection. Every frame passes through ExchangeNetCommand:
 * it checks for Stop, builds the frame in the shared buffer, sends it, reads the whole 512-byte
 * acknowledge and sorts the answer into acknowledged, error code or failure. SendNetControlCommand
 * and TransferNetImage build on it. Each acknowledged frame advances the progress counter by one
 * and updates the port's percentage. TransferNetImage numbers its chunks from 0 on each pass.
 */
#include "isptool/protocols/net/net_exchange.h"

#include <algorithm>
#include <array>

#include "isptool/core/text_format.h"

namespace zyn::isp {
namespace {

#define TR(en, zh) ZYN_TR(ex.log.chinese(), en, zh)

// The counter always advances. The percentage is computed in 64 bits so counter × 100 cannot
// overflow, and it is shown only with a total and a port: 5 of 9 gives 55.
void advance(NetExchange& ex, Progress& progress) {
    ++progress.counter;
    if (progress.total != 0 && ex.port != nullptr) {
        ex.port->setProgress(static_cast<int>(std::uint64_t{progress.counter} * 100 / progress.total));
    }
}

}  // namespace

ExchangeResult ExchangeNetCommand(NetExchange& ex, std::uint8_t code, std::uint32_t sequence,
                                  std::span<const std::uint8_t> data) {
    // Every frame of the network worker passes here, so Stop ends a download
    // within one frame's time-out; End still lets the chip leave its session.
    if (code != kNetCodeEnd && ex.stopRequest != nullptr && *ex.stopRequest) {
        ex.log.AppendToLogLine(RecordLog::kLastLine, "%s", TR("Stop operation", "中止操作"));
        return kExchangeFailed;
    }
    const char* name = netCommandDisplayName(code);
    buildNetFrame(ex.frame, code, sequence, data);
    std::size_t sent = 0;
    if (!ex.conn.send(ex.frame, sent)) {
        ex.log.ReportError(formatText(TR("Send command %s failed", "发送%s命令失败"), name));
        return kExchangeFailed;
    }
    // A partial send counts as a time-out, and the device is not sent the rest.
    if (sent < ex.frame.size()) {
        ex.log.ReportError(formatText(TR("Send command %s timeout", "发送%s命令超时"), name));
        return kExchangeFailed;
    }
    std::array<std::uint8_t, kNetAckSize> ack{};
    std::size_t got = 0;
    // receive may deliver fewer bytes than asked, so it loops until all 512 have come. Any outcome
    // other than data, such as a closed or timed-out connection, fails the command.
    while (got < ack.size()) {
        std::size_t n = 0;
        if (ex.conn.receive(std::span(ack).subspan(got), n) != platform::NetReceive::kData) {
            ex.log.ReportError(formatText(TR("Read command %s Ack failed", "读%s命令返回值失败"), name));
            return kExchangeFailed;
        }
        got += n;
    }
    const NetAck answer = parseNetAck(ack);
    if (!answer.magicOk) {
        // Whatever sent this, it is not the boot loader's acknowledge.
        ex.log.ReportError(formatText(TR("Read command %s Ack failed", "读%s命令返回值失败"), name));
        return kExchangeFailed;
    }
    // Only the magic and the error code are read; the other bytes of the acknowledge are ignored.
    if (answer.error != 0) {
        ex.log.ReportResultCode(static_cast<int>(answer.error));
        return kExchangeUnknownAck;
    }
    return kExchangeAcked;
}

bool SendNetControlCommand(NetExchange& ex, std::uint8_t code, Progress& progress, DownloadKey& key) {
    std::span<const std::uint8_t> data;
    // Only Key carries data: the drawn key goes into the frame and back to the caller, who later
    // scrambles the image with it. Erase and End send no data.
    if (code == kNetCodeKey) {
        key = ex.drawKey();
        data = key;
    }
    // An error code from the device fails the command: it has been logged
    // in red and must not count as done.
    if (ExchangeNetCommand(ex, code, 0, data) != kExchangeAcked) {
        return false;
    }
    advance(ex, progress);
    return true;
}

bool TransferNetImage(NetExchange& ex, std::uint8_t code, std::span<const std::uint8_t> image,
                      Progress& progress) {
    const bool verify = code == kNetCodeVerifyAll || code == kNetCodeVerifyNoConfig;
    if (verify) {
        ex.log.AddLogLine(kLogDefault, "%s", TR("Verify. . . ", "校验中#. . . "));
    } else {
        ex.log.AddLogLine(kLogDefault, "%s", TR("Program. . . ", "编程中. . . "));
    }
    std::uint32_t sequence = 0;
    // For 10000 bytes the chunks are 4096, 4096 and 1808 with sequences 0, 1 and 2. The first
    // chunk that is not acknowledged ends the pass, so " complete" is never appended.
    for (std::size_t offset = 0; offset < image.size(); offset += kNetChunk, ++sequence) {
        const auto chunk = image.subspan(offset, std::min(kNetChunk, image.size() - offset));
        if (ExchangeNetCommand(ex, code, sequence, chunk) != kExchangeAcked) {
            return false;  // the exchange has logged why
        }
        advance(ex, progress);
    }
    ex.log.AppendToLogLine(RecordLog::kLastLine, "%s", TR(" complete", "完成"));
    return true;
}

std::uint32_t progressTotalNet(std::size_t length, bool verifyOnly) {
    // For 10000 bytes there are 3 chunks: 5 steps when only verifying, else 9. An empty image
    // gives 2 or 3.
    const auto chunks = static_cast<std::uint32_t>(ceilDiv(length, kNetChunk));
    return verifyOnly ? chunks + 2 : 2 * chunks + 3;
}

}  // namespace zyn::isp
