// The own KX56x worker on a serial line at 115200 baud, on the port the
// session has opened.

#include <algorithm>

#include "isptool/core/text_format.h"
#include "isptool/protocols/exchange/worker_support.h"
#include "isptool/protocols/own_workers.h"
#include "isptool/protocols/serial/serial_support.h"

namespace zyn::isp {

#define TR(en, zh) ZYN_TR(s.log().chinese(), en, zh)

bool HandshakeKX56x(DownloadSession& s, IspExchange& ex, platform::SerialPort* port) {
    RecordLog& log = s.log();
    if (port != nullptr) {
        port->setBaud(kKX56xBaud);
    }
    log.AddLogLine(kLogDefault, "%s", TR("Shake hands together", "握手同步."));
    const auto sync = kx56xSerialFrame(kCodeSync, {});
    bool ready = false;
    for (int attempt = 0; attempt < 10 && !ready; ++attempt) {
        if (ex.stopRequested()) {
            log.AppendToLogLine(RecordLog::kLastLine, "%s", TR("Stop operation", "中止操作"));
            return false;
        }
        log.AppendToLogLine(RecordLog::kLastLine, ".");
        std::uint8_t answer = 0;
        std::size_t got = 0;
        // The port's read time-out paces the attempts.
        ready = rawExchange(ex.link, sync, &answer, 1, got) && got == 1 && answer == 0xAA;
    }
    if (!ready) {
        log.ReportError(TR("Handshake failed", "握手失败"));
        return false;
    }
    const auto info = kx56xSerialFrame(kCodeInformation, {});
    std::uint8_t answer[kInformationLength] = {};
    std::size_t got = 0;
    InformationRecord record;
    const bool arrived = rawExchange(ex.link, info, answer, sizeof(answer), got) &&
                         parseInformationRecord({answer, got}, record);
    const ChipDesc* chip = s.state().g_pCurChip;
    const std::uint8_t selected = chip != nullptr ? chip->chipid : 0;
    if (arrived) {
        const auto reported = static_cast<std::uint8_t>(record.chipType);
        if ((selected == 'F' && reported != 'F') || (reported != 0 && reported != selected)) {
            log.ReportError(TR("Handshake failed", "握手失败"));
            return false;
        }
        log.AddLogLine(kLogDefault, "(BTV:%d.%d%d)", record.versionDigits[0], record.versionDigits[1],
                       record.versionDigits[2]);
    } else if (selected == 'F') {
        log.ReportError(TR("Handshake failed", "握手失败"));
        return false;
    }
    log.AppendToLogLine(RecordLog::kLastLine, "%s", TR(".complete", ".完成"));
    return true;
}

namespace {

// Serial frames carry no checksum, and the verify pass is scrambled like the
// program pass: a key the chip misread descrambles both alike, so the verify
// would agree with wrong flash. The chip is handed a key again before the
// verify, which it now reads afresh. With "Check cfg bit when verify" off the
// verify skips the header word, which a line fault in a Program frame could
// have changed: its chunk is compared once more with the configuration bits.
bool verifyUnderFreshKey(DownloadSession& s, IspExchange& ex, Progress& progress,
                         const SerialKX56xDevice& device, DownloadKey& key) {
    const auto image = device.image.first(device.length);
    ScrambleImage(device.image, device.length, key);  // back to plain
    if (!SendControlCommand(ex, kCodeKey, progress, key)) {
        return false;
    }
    ScrambleImage(device.image, device.length, key);
    const std::uint8_t verify = verifyCommand(s);
    if (!TransferImage(ex, verify, image, 0, progress)) {
        return false;
    }
    return verify == kCodeVerifyAll ||
           TransferImage(ex, kCodeVerifyAll, image.first(std::min(image.size(), kKX56xChunk)), 0, progress);
}

}  // namespace

std::uint32_t progressTotalKX56xSerial(std::size_t length, bool verifyOnly, bool verifyConfig) {
    // A download hands the key over twice and, without the configuration
    // bits in its verify, compares the first chunk once more.
    const std::uint32_t total = progressTotalKX56x(length, verifyOnly);
    return verifyOnly ? total : total + 1 + (verifyConfig || length == 0 ? 0 : 1);
}

bool SerialDeviceKX56x(DownloadSession& s, IspExchange& ex, platform::SerialPort* port, Progress& progress,
                       const SerialKX56xDevice& device) {
    RecordLog& log = s.log();
    const bool verifyOnly = s.blVerifyOnly != 0;
    DownloadKey key{};
    bool ok = HandshakeKX56x(s, ex, port);
    if (ok) {
        log.AppendToLogLine(RecordLog::kLastLine, ". ");
        ok = SendControlCommand(ex, kCodeKey, progress, key);
    }
    if (ok && verifyOnly) {
        ScrambleImage(device.image, device.length, key);
    } else if (ok) {
        log.AppendToLogLine(RecordLog::kLastLine, ". ");
        log.AddLogLine(kLogDefault, "%s", TR("Erasing...", "擦除中..."));
        const bool erased = SendControlCommand(ex, kCodeErase, progress, key);
        log.AppendToLogLine(RecordLog::kLastLine, "%s",
                            erased ? TR(".complete", ".完成") : TR(".failure", ".失败"));
        if (!erased) {
            return false;  // the chip stays in its boot loader
        }
        ScrambleImage(device.image, device.length, key);
        ok = TransferImage(ex, kCodeProgram, device.image.first(device.length), 0, progress);
    }
    if (ok && !verifyOnly) {
        ok = verifyUnderFreshKey(s, ex, progress, device, key);
    } else if (ok) {
        ok = TransferImage(ex, verifyCommand(s), device.image.first(device.length), 0, progress);
    }
    SendControlCommand(ex, kCodeEnd, progress, key);
    return ok;
}

void SerialDownloadKX56x(DownloadSession& s, const OwnWorkerEnvironment&) {
    const std::string name = portName(s);
    const char* model = chipName(s);
    logViaSerial(s, kLogDefault, name, model);
    WorkerRound round(s);
    s.BeginRound();

    SessionImages images(s);
    WorkImage work;
    auto link = makeSerialLink(*s.hComPort);
    IspExchange ex = makeExchange(s, *link, FrameVariant::kKX56xSerial);
    bool ok = false;
    if (loadKX56xImage(s, images, work)) {
        Progress progress{
            0, progressTotalKX56xSerial(work.length, s.blVerifyOnly != 0, s.options.bVerifySet != 0)};
        ok = SerialDeviceKX56x(s, ex, s.hComPort.get(), progress, {work.span(), work.length});
    } else {
        // Without an image the chip is still told to leave its boot loader.
        Progress progress;
        DownloadKey key{};
        SendControlCommand(ex, kCodeEnd, progress, key);
    }
    s.ReportDeviceResult(ok);
    if (ok) {
        s.log().AddLogLine(kLogDefault, TR("Via %s download%s end", "%s下载%s程序结束"), name.c_str(), model);
    } else {
        s.log().AddLogLine(kLogRed, TR("Via %s download %s failure.", "%s下载%s程序失败"), name.c_str(),
                           model);
    }
}

}  // namespace zyn::isp
