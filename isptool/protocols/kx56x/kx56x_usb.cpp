// The own KX56x worker over USB, on the device the session has opened
// through the KX375 API.

#include "isptool/core/text_format.h"
#include "isptool/protocols/exchange/worker_support.h"
#include "isptool/protocols/own_workers.h"

namespace zyn::isp {

// The same language switch as in the other workers, and it also relies on a session named s being
// in scope.
#define TR(en, zh) ZYN_TR(s.log().chinese(), en, zh)

// chunks is length divided by kKX56xChunk, rounded up. With 6 chunks, a verify-only run totals 6 +
// 2 = 8 steps and a download totals 2*6 + 3 = 15; the serial worker adds its own steps on top of
// this.
std::uint32_t progressTotalKX56x(std::size_t length, bool verifyOnly) {
    const auto chunks = static_cast<std::uint32_t>(ceilDiv(length, kKX56xChunk));
    return verifyOnly ? chunks + 2 : 2 * chunks + 3;
}

// Unlike the KX55x worker, this one sends a single Erase control command and has no config-word
// steps, and it logs the outcome and reports the device result itself.
bool UsbDeviceKX56x(DownloadSession& s, IspExchange& ex, Progress& progress, std::span<std::uint8_t> image,
                    std::size_t length) {
    RecordLog& log = s.log();
    const bool verifyOnly = s.blVerifyOnly != 0;
    log.AddLogLine(kLogDefault, TR("%d# device starts downloading", "第%d号设备开始下载"),
                   static_cast<int>(s.dwDevIndex));
    if (verifyOnly) {
        log.AddLogLine(kLogDefault, TR("%d device starts verify", "第%d号设备开始校验"),
                       static_cast<int>(s.dwDevIndex));
    }
    DownloadKey key{};
    // When the key exchange fails, the function returns at once after reporting failure.
    if (!SendControlCommand(ex, kCodeKey, progress, key)) {
        s.ReportDeviceResult(false);
        return false;
    }
    bool ok = true;
    if (verifyOnly) {
        ScrambleImage(image, length, key);
    } else {
        log.AddLogLine(kLogDefault, "%s", TR("Erasing...", "擦除中..."));
        ok = SendControlCommand(ex, kCodeErase, progress, key);
        log.AppendToLogLine(RecordLog::kLastLine, "%s",
                            ok ? TR(" complete", "完成") : TR(" failure", "失败"));
        if (ok) {
            ScrambleImage(image, length, key);
            ok = TransferImage(ex, kCodeProgram, image.first(length), 0, progress);
        }
    }
    if (ok) {
        ok = TransferImage(ex, verifyCommand(s), image.first(length), 0, progress);
    }
    if (verifyOnly) {
        log.AddLogLine(kLogDefault, TR("%d# device verify is completed", "第%d号设备校验结束"),
                       static_cast<int>(s.dwDevIndex));
    }
    // End is sent after both success and failure, and its result is ignored.
    SendControlCommand(ex, kCodeEnd, progress, key);
    if (ok) {
        log.AddLogLine(kLogBlue, TR("%d# device download is complete", "第%d号设备下载完成"),
                       static_cast<int>(s.dwDevIndex));
    } else {
        logDeviceFailure(s);
    }
    s.ReportDeviceResult(ok);
    return ok;
}

void UsbDownloadKX56x(DownloadSession& s, const OwnWorkerEnvironment&) {
    WorkerRound round(s);
    const ChipDesc* chip = s.state().g_pCurChip;
    SessionImages images(s);
    WorkImage work;
    // If the image does not load, the round is not begun and nothing is reported here.
    if (loadKX56xImage(s, images, work)) {
        Progress progress{0, progressTotalKX56x(work.length, s.blVerifyOnly != 0)};
        s.BeginRound();
        // chip is dereferenced without a check, so a chip must be selected.
        s.log().AddLogLine(kLogDefault, TR(">>>> Via usb download %s firmware", ">>>> USB接口下载%s程序"),
                           chip->name.c_str());
        auto link = makeUsbLink(s.hUsbDevice);
        IspExchange ex = makeExchange(s, *link, FrameVariant::kKX56xUsb);
        // The result is dropped because UsbDeviceKX56x has already reported it.
        UsbDeviceKX56x(s, ex, progress, work.span(), work.length);
    }
}

}  // namespace zyn::isp
