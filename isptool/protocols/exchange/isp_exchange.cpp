/*
 * Carries one command frame to a boot loader and reads its acknowledge, choosing the USB or serial
 * path by the exchange's variant, and builds the control commands and the chunked image transfer
 * on top of that. ExchangeCommand checks Stop and dispatches to exchangeUsb or exchangeSerial,
 * which share sendFrame, the report helpers and classify. ExchangeWithRetry wraps it with the
 * KX55x serial repeat loop. SendControlCommand and TransferImage build their frames through the
 * frame helpers, go through ExchangeWithRetry, and advance the shared Progress counter on each
 * acknowledged frame. All state lives in the IspExchange passed in: its log, link, variant,
 * optional port and stop flag.
 */
#include "isptool/protocols/exchange/isp_exchange.h"

#include <thread>
#include <vector>

#include "isptool/core/text_format.h"

namespace zyn::isp {
namespace {

// Expands to the English or Chinese text by the log's language; it needs a variable named ex in
// scope, which every helper below has.
#define TR(en, zh) ZYN_TR(ex.chinese(), en, zh)

// Stop ends the wait of the frame under way (a USB transfer is aborted, a
// serial port gives up): that frame failed by the stop, not by the chip.
bool reportStop(IspExchange& ex) {
    // With Stop set, the stop text is appended to the last log line and true tells the caller to
    // skip its own error message; without Stop the log is left untouched.
    if (!ex.stopRequested()) {
        return false;
    }
    ex.log.AppendToLogLine(RecordLog::kLastLine, "%s", TR("Stop operation", "中止操作"));
    return true;
}

// Each of the four report helpers logs its error only when no stop is pending, so a frame cut
// short by Stop never shows as a send or read failure.
void reportSendFailed(IspExchange& ex, const char* name) {
    if (reportStop(ex)) {
        return;
    }
    ex.log.ReportError(formatText(TR("Send command %s failed", "发送%s命令失败"), name));
}
void reportSendTimeout(IspExchange& ex, const char* name) {
    if (reportStop(ex)) {
        return;
    }
    ex.log.ReportError(formatText(TR("Send command %s timeout", "发送%s命令超时"), name));
}
void reportReadFailed(IspExchange& ex, const char* name) {
    if (reportStop(ex)) {
        return;
    }
    ex.log.ReportError(formatText(TR("Read command %s Ack failed", "读%s命令返回值失败"), name));
}
void reportReadTimeout(IspExchange& ex, const char* name) {
    if (reportStop(ex)) {
        return;
    }
    ex.log.ReportError(formatText(TR("Read command %s Ack timeout", "读%s命令返回值超时"), name));
}

// Writes the whole frame; false (logged) when the link fails or takes less.
bool sendFrame(IspExchange& ex, const char* name, std::span<const std::uint8_t> frame) {
    std::size_t written = 0;
    if (!ex.link.write(frame.data(), frame.size(), written)) {
        reportSendFailed(ex, name);
        return false;
    }
    // A short write counts as a time-out, not a link failure: the link returned success but took
    // fewer bytes than the frame holds.
    if (written < frame.size()) {
        reportSendTimeout(ex, name);
        return false;
    }
    return true;
}

// Maps the first two answer bytes to a result, logging the refused, wrong-model and retry cases;
// answer must hold two bytes, which both callers ensure with answerLength >= 2. A pair outside the
// known ones logs nothing and becomes kExchangeUnknownAck for the caller to judge.
ExchangeResult classify(IspExchange& ex, const char* name, const std::uint8_t* answer) {
    switch (classifyAck(ex.variant, answer[0], answer[1])) {
        case AckVerdict::kDone:
            return kExchangeAcked;
        case AckVerdict::kRefused:
            ex.log.ReportError(formatText(TR("Handle command %s failed", "处理%s命令失败"), name));
            return kExchangeFailed;
        case AckVerdict::kWrongModel:
            ex.log.ReportError(TR("Device model incorrect", "型号不匹配"));
            return kExchangeFailed;
        case AckVerdict::kRetry:
            ex.log.ReportError(TR("Verify Error, Retry", "检验失败，重试"));
            return kExchangeRetry;
        case AckVerdict::kOther:
            break;
    }
    return kExchangeUnknownAck;
}

// Reads the acknowledge in as many link reads as it takes, each one filling the rest of answer;
// with answerLength 2, reads of 1 and then 1 byte give got 2 and go on to classify, while any read
// of zero bytes ends as a time-out.
ExchangeResult exchangeUsb(IspExchange& ex, std::uint8_t code, std::span<const std::uint8_t> frame,
                           std::uint8_t* answer, std::size_t answerLength) {
    const char* name = commandDisplayName(code);
    if (!sendFrame(ex, name, frame)) {
        return kExchangeFailed;
    }
    // End reads no acknowledge, so it counts as acknowledged once the frame is out.
    if (code == kCodeEnd) {
        return kExchangeAcked;
    }
    const bool kx55x = ex.variant == FrameVariant::kKX55xUsb;
    std::size_t got = 0;
    while (got < answerLength) {
        std::size_t n = 0;
        if (!ex.link.read(answer + got, answerLength - got, n)) {
            reportReadFailed(ex, name);
            return kExchangeFailed;
        }
        got += n;
        // Tested before the zero-byte check, so on KX55x USB a short version answer, even one that
        // brought no bytes at all, is replaced with the fixed version instead of failing.
        if (got < answerLength && kx55x && code == kCodeReadVersion) {
            // Early KX55x boot loaders answer the version query short: 1.00.
            answer[0] = 0x10;
            answer[1] = 0x00;
            return kExchangeAcked;
        }
        if (n == 0) {
            // The read time-out passed with nothing: asking again would only
            // wait again.
            reportReadTimeout(ex, name);
            return kExchangeFailed;
        }
    }
    // KX55x USB answers to these two queries carry data rather than a status pair, so they skip
    // classify.
    if (kx55x && (code == kCodeReadConfigWord || code == kCodeReadVersion)) {
        return kExchangeAcked;
    }
    // With fewer than two answer bytes there is no status pair to judge, so a complete read counts
    // as acknowledged; answerLength 0 reads nothing and is acknowledged too.
    return answerLength >= 2 ? classify(ex, name, answer) : kExchangeAcked;
}

ExchangeResult exchangeSerial(IspExchange& ex, std::uint8_t code, std::span<const std::uint8_t> frame,
                              std::uint8_t* answer, std::size_t answerLength) {
    const char* name = commandDisplayName(code);
    const bool kx55x = ex.variant == FrameVariant::kKX55xSerial;
    std::vector<std::uint8_t> envelope;
    if (kx55x) {
        // KX55x serial bodies get their envelope here, so callers pass the same body on both KX55x
        // transports; frame then points at the local envelope, which lives until the function
        // returns.
        envelope = kx55xSerialEnvelope(frame);
        frame = envelope;
    }
    ex.link.prepareFrame();
    if (!sendFrame(ex, name, frame)) {
        return kExchangeFailed;
    }
    if (code == kCodeEnd) {
        return kExchangeAcked;
    }
    std::size_t got = 0;
    // KX56x serial takes the whole acknowledge from a single read; any shortfall is reported as a
    // time-out.
    if (!kx55x) {
        if (!ex.link.read(answer, answerLength, got)) {
            reportReadFailed(ex, name);
            return kExchangeFailed;
        }
        if (got < answerLength) {
            reportReadTimeout(ex, name);
            return kExchangeFailed;
        }
    } else {
        // Identify gets only two reads before returning kExchangeRetry, which ExchangeWithRetry
        // repeats while the chip is polled; other codes get six reads and then fail as a time-out.
        // Reads that bring zero bytes still use up one of the attempts.
        const int maxReads = code == kCodeIdentify ? 2 : 6;
        for (int i = 0; i < maxReads && got < answerLength; ++i) {
            std::size_t n = 0;
            if (!ex.link.read(answer + got, answerLength - got, n)) {
                reportReadFailed(ex, name);
                return kExchangeFailed;
            }
            got += n;
        }
        if (got < answerLength) {
            if (code == kCodeIdentify) {
                return kExchangeRetry;  // the caller polls the line
            }
            reportReadTimeout(ex, name);
            return kExchangeFailed;
        }
        // The identify and configuration-word answers carry data rather than a status pair, so
        // they are not classified.
        if (code == kCodeIdentify || code == kCodeReadConfigWord) {
            return kExchangeAcked;
        }
    }
    return answerLength >= 2 ? classify(ex, name, answer) : kExchangeAcked;
}

// Per-variant settings for TransferImage: chunk is the image bytes per frame, unit the byte count
// per acknowledged chunk used to place a verify mismatch (64 against a chunk of 60 on KX55x), and
// the log texts for each pass.
struct TransferVariant {
    std::size_t chunk;
    std::uint32_t unit;  // bytes per mismatch unit
    const char* programEn;
    const char* programZh;
    const char* verifyEn;
    const char* verifyZh;
    const char* completeEn;
    const char* completeZh;
    const char* failureEn;
    const char* failureZh;
};

// kKX55xSerial and any value outside the listed cases fall through to the KX55x serial table, so a
// reference to a static table is always returned.
const TransferVariant& transferVariant(FrameVariant v) {
    static const TransferVariant kKX56xUsb{
        256,        256,    "Program. . . ", "编程中. . . ", "Verify. . . ", "校验中#1. . . ",
        "complete", "完成", "..failure",     "..失败"};
    static const TransferVariant kKX56xSerial{
        256,         256,    "Program. . . ", "编程中. . . ", "Verify. . . ", "检验中. . . ",
        " complete", "完成", " failure",      "失败"};
    static const TransferVariant kKX55xUsb{
        60,          64,     "Program...", "编程中...", "Verify...", "校验中#3...",
        " complete", "完成", " failure",   "失败"};
    static const TransferVariant kKX55xSerial{
        60,          64,     "Program. . . ", "编程中. . . ", "Verify. . . ", "校验中. . . ",
        " complete", "完成", " failure",      "失败"};
    switch (v) {
        case FrameVariant::kKX56xUsb:
            return kKX56xUsb;
        case FrameVariant::kKX56xSerial:
            return kKX56xSerial;
        case FrameVariant::kKX55xUsb:
            return kKX55xUsb;
        case FrameVariant::kKX55xSerial:
            break;
    }
    return kKX55xSerial;
}

void reportMismatch(IspExchange& ex, std::uint32_t offset) {
    std::string line;
    // The English text is the same on every variant; only the Chinese text differs per variant.
    switch (ex.variant) {
        case FrameVariant::kKX56xUsb:
            line = formatText(TR("Wrong head offset: 0x%08X", "错误首偏移#1:0x%08X"), offset);
            break;
        case FrameVariant::kKX56xSerial:
            line = formatText(TR("Wrong head offset: 0x%08X", "错误首偏移#2:0x%08X"), offset);
            break;
        case FrameVariant::kKX55xUsb:
            line = formatText(TR("Wrong head offset: 0x%08X", "错误首偏移#3:0x%08X"), offset);
            break;
        case FrameVariant::kKX55xSerial:
            line = formatText(TR("Wrong head offset: 0x%08X", "错误首偏移#4:0x%08X"), offset);
            break;
    }
    ex.log.ReportError(line);
}

std::vector<std::uint8_t> chunkFrame(FrameVariant v, std::uint8_t code, std::uint32_t offset,
                                     std::uint32_t address, std::span<const std::uint8_t> data) {
    // KX56x USB frames carry the offset inside the image, KX56x serial frames carry no position,
    // and KX55x bodies carry the absolute address cut to 16 bits, so a base plus offset above
    // 0xFFFF wraps.
    switch (v) {
        case FrameVariant::kKX56xUsb:
            return kx56xUsbChunkFrame(code, offset, data);
        case FrameVariant::kKX56xSerial:
            return kx56xSerialFrame(code, data);
        case FrameVariant::kKX55xUsb:
        case FrameVariant::kKX55xSerial:
            break;
    }
    return kx55xChunkBody(code, static_cast<std::uint16_t>(address), data);
}

}  // namespace

ExchangeResult ExchangeCommand(IspExchange& ex, std::uint8_t code, std::span<const std::uint8_t> frame,
                               std::uint8_t* answer, std::size_t answerLength) {
    // Every frame of the own workers passes here, so Stop ends a download
    // within one frame's time-out. End still goes out: the chip leaves its
    // boot loader as after any other failure.
    if (code != kCodeEnd && reportStop(ex)) {
        return kExchangeFailed;
    }
    return isSerial(ex.variant) ? exchangeSerial(ex, code, frame, answer, answerLength)
                                : exchangeUsb(ex, code, frame, answer, answerLength);
}

ExchangeResult ExchangeWithRetry(IspExchange& ex, std::uint8_t code, std::span<const std::uint8_t> frame,
                                 std::uint8_t* answer, std::size_t answerLength) {
    ExchangeResult result = ExchangeCommand(ex, code, frame, answer, answerLength);
    // Only a KX55x serial answer can ask for a repeat; any other variant or result is returned
    // from the first exchange.
    if (ex.variant != FrameVariant::kKX55xSerial || result != kExchangeRetry) {
        return result;
    }
    constexpr int kMaxRepeats = 2000;
    // Up to 2000 further exchanges follow the first, each after retryPause; a Stop makes
    // ExchangeCommand fail, which ends the loop at once. Repeat 0 starts a new log line with a dot
    // and every 50th repeat appends another, so 120 repeats show three dots (repeats 0, 50 and
    // 100).
    for (int repeat = 0; repeat < kMaxRepeats; ++repeat) {
        result = ExchangeCommand(ex, code, frame, answer, answerLength);
        if (result != kExchangeRetry) {
            return result;
        }
        if (repeat == 0) {
            ex.log.AddLogLine(kLogDefault, ".");
        } else if (repeat % 50 == 0) {
            ex.log.AppendToLogLine(RecordLog::kLastLine, ".");
        }
        std::this_thread::sleep_for(ex.retryPause);
    }
    // When every repeat still asks for a retry, kExchangeRetry is returned, and neither
    // SendControlCommand nor TransferImage counts it as success.
    return kExchangeRetry;
}

// The percentage is computed in 64 bits so counter * 100 cannot overflow; with total 10 and
// counter 3 the indicator gets 30. A zero total or a null port only advances the counter.
void advanceProgress(IspExchange& ex, Progress& progress) {
    ++progress.counter;
    if (progress.total != 0 && ex.port != nullptr) {
        ex.port->setProgress(static_cast<int>(std::uint64_t{progress.counter} * 100 / progress.total));
    }
}

bool SendControlCommand(IspExchange& ex, std::uint8_t code, Progress& progress, DownloadKey& key,
                        std::uint16_t blockAddress) {
    // The fresh key goes back through key, so the caller holds the same bytes the Key frame
    // carries.
    if (code == kCodeKey) {
        key = ex.drawKey();
    }
    std::vector<std::uint8_t> frame;
    // KX55x bodies go out unwrapped here, because exchangeSerial adds the envelope for a serial
    // line. On KX56x serial only Key carries a payload, and Erase and End send an empty one. On
    // KX55x any code other than Key or Erase builds an End body.
    switch (ex.variant) {
        case FrameVariant::kKX56xUsb:
            frame = kx56xUsbControlFrame(code, key);
            break;
        case FrameVariant::kKX56xSerial:
            frame = kx56xSerialFrame(code, code == kCodeKey ? std::span<const std::uint8_t>(key)
                                                            : std::span<const std::uint8_t>());
            break;
        case FrameVariant::kKX55xUsb:
        case FrameVariant::kKX55xSerial:
            frame = code == kCodeKey     ? kx55xKeyBody(key)
                    : code == kCodeErase ? kx55xEraseBody(blockAddress)
                                         : kx55xEndBody(ex.runAfterDownload);
            break;
    }
    // Zeroed before the exchange; End reads nothing into it.
    std::uint8_t answer[2] = {0, 0};
    const ExchangeResult result = ExchangeWithRetry(ex, code, frame, answer, sizeof(answer));
    // Only a KX56x serial line demands a plain acknowledge; a retry request
    // that never settled is no success on any line.
    const bool ok = ex.variant == FrameVariant::kKX56xSerial
                        ? result == kExchangeAcked
                        : result == kExchangeAcked || result == kExchangeUnknownAck;
    if (ok) {
        advanceProgress(ex, progress);
    }
    return ok;
}

bool TransferImage(IspExchange& ex, std::uint8_t code, std::span<const std::uint8_t> image,
                   std::uint32_t baseAddress, Progress& progress) {
    const TransferVariant& v = transferVariant(ex.variant);
    const bool verify = code == kCodeVerifyAll || code == kCodeVerifyNoConfig;
    if (verify) {
        ex.log.AddLogLine(kLogDefault, "%s", ex.chinese() ? v.verifyZh : v.verifyEn);
    } else {
        ex.log.AddLogLine(kLogDefault, "%s", ex.chinese() ? v.programZh : v.programEn);
    }
    std::uint32_t chunks = 0;
    // Each pass sends at most v.chunk bytes and the last chunk takes the rest: a 300-byte image
    // gives frames of 256 and 44 bytes with chunk 256, or five frames of 60 with chunk 60.
    for (std::size_t offset = 0; offset < image.size(); offset += v.chunk) {
        const auto data = image.subspan(offset, std::min(v.chunk, image.size() - offset));
        const auto frame = chunkFrame(ex.variant, code, static_cast<std::uint32_t>(offset),
                                      baseAddress + static_cast<std::uint32_t>(offset), data);
        std::uint8_t answer[2] = {0, 0};
        const ExchangeResult result = ExchangeWithRetry(ex, code, frame, answer, sizeof(answer));
        if (result == kExchangeAcked) {
            ++chunks;
            advanceProgress(ex, progress);
            // Only KX56x serial pauses, and only once per pass, after the first acknowledged
            // chunk.
            if (chunks == 1 && ex.variant == FrameVariant::kKX56xSerial) {
                std::this_thread::sleep_for(ex.firstChunkPause);
            }
            continue;
        }
        // On Verify an unknown acknowledge is taken as a content mismatch, reported at
        // (acknowledged chunks + 1) * unit - 4 * answer[1]; after 2 acknowledged KX55x chunks with
        // answer[1] equal to 3 that is 3 * 64 - 12 = 180.
        if (result == kExchangeUnknownAck && verify) {
            if (ex.variant == FrameVariant::kKX56xUsb) {
                ex.log.AddLogLine(kLogRed, "%s", TR(" failure", "失败"));
            }
            reportMismatch(ex, (chunks + 1) * v.unit - 4u * answer[1]);
            return false;
        }
        // Any other failure, including an unknown acknowledge on Program, appends the variant's
        // failure text to the pass line; a failed exchange has already logged its own error.
        ex.log.AppendToLogLine(RecordLog::kLastLine, "%s", ex.chinese() ? v.failureZh : v.failureEn);
        return false;
    }
    // Reached only when every chunk was acknowledged, which includes an empty image, where no
    // frame goes out.
    ex.log.AppendToLogLine(RecordLog::kLastLine, "%s", ex.chinese() ? v.completeZh : v.completeEn);
    return true;
}

}  // namespace zyn::isp
