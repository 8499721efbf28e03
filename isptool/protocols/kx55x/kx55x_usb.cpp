// The own KX55x worker over USB, on the device the session has opened
// through the KX375 API.

#include "isptool/core/text_format.h"
#include "isptool/protocols/exchange/worker_support.h"
#include "isptool/protocols/own_workers.h"
#include "isptool/protocols/usb/usb_dev_table.h"

namespace zyn::isp {

// TR picks the English or the Chinese text by the log's language, and it reads a variable named s,
// so it works only inside functions with a DownloadSession s in scope.
#define TR(en, zh) ZYN_TR(s.log().chinese(), en, zh)

// chunks is the image length in 64-byte pieces, rounded up. A rounded length of 1000 gives 16
// chunks, so with MaxFlashSize 16384 a download totals 2*16 + 16384/1024 + 3 = 51 steps, and a
// verify-only run totals 16 + 2 = 18.
std::uint32_t progressTotalKX55x(std::size_t roundedLength, std::uint32_t maxFlashSize, bool verifyOnly) {
    const auto chunks = static_cast<std::uint32_t>(ceilDiv(roundedLength, 64));
    return verifyOnly ? chunks + 2 : 2 * chunks + maxFlashSize / 1024 + 3;
}

// Each return path reports the device result once through s.ReportDeviceResult, whether it returns
// early or at the end.
bool UsbDeviceKX55x(DownloadSession& s, IspExchange& ex, Progress& progress, std::span<std::uint8_t> image,
                    std::size_t length, std::uint32_t bootLoaderVersionEntry) {
    RecordLog& log = s.log();
    const bool verifyOnly = s.blVerifyOnly != 0;
    const ChipDesc* chip = s.state().g_pCurChip;
    // Without a selected chip, 0 is the flash size handed to the erase.
    const std::uint32_t maxFlash = chip != nullptr ? chip->MaxFlashSize : 0;
    const std::uint16_t configWord = s.options.wKX55xCfg;
    log.AddLogLine(kLogDefault, TR("Device No.%d is started to download", "第%d号设备开始下载"),
                   static_cast<int>(s.dwDevIndex));

    std::uint8_t answer[8] = {};
    const auto versionQuery = kx55xQueryBody(kCodeReadVersion);
    std::uint16_t version = 0;
    // A version read that is not acknowledged leaves version at 0, which logs as 0.00, and the run
    // goes on either way.
    if (ExchangeCommand(ex, kCodeReadVersion, versionQuery, answer, 2) == kExchangeAcked) {
        version = kx55xVersionFromAnswer(answer[0], answer[1]);
    }
    // Only the top three nibbles of the 16-bit version are shown, so 0x1230 logs as "1.23".
    log.AddLogLine(kLogGreen, TR("Bootload ver:%X.%X%X", "Bootload版本号:%X.%X%X"), (version >> 12) & 0xF,
                   (version >> 8) & 0xF, (version >> 4) & 0xF);

    if (verifyOnly) {
        log.AddLogLine(kLogDefault, TR("%d# device start verify", "第%d号设备开始校验"),
                       static_cast<int>(s.dwDevIndex));
    }
    log.AddLogLine(kLogDefault, "%s", TR("Handshake...", "握手中..."));
    DownloadKey key{};
    // The key obtained here scrambles the image and is passed to every later control command;
    // without it the run stops.
    const bool keyed = SendControlCommand(ex, kCodeKey, progress, key);
    log.AppendToLogLine(RecordLog::kLastLine, "%s", keyed ? TR(" complete", "完成") : TR(" failure", "失败"));
    if (!keyed) {
        s.ReportDeviceResult(false);
        return false;
    }

    bool ok = true;
    bool configNotSet = false;
    // A verify-only run skips the erase, the program pass and the config-word write, but it still
    // scrambles the image with the fresh key so that the verify sends scrambled bytes like a
    // download does.
    if (verifyOnly) {
        ScrambleImage(image, length, key);
    } else {
        log.AddLogLine(kLogDefault, "%s", TR("Erasing...", "擦除中..."));
        ok = eraseKX55xBlocks(ex, progress, key, maxFlash);
        log.AppendToLogLine(RecordLog::kLastLine, "%s",
                            ok ? TR(" complete", "完成") : TR(" failure", "失败"));
        if (ok) {
            ScrambleImage(image, length, key);
            ok = TransferImage(ex, kCodeProgram, image.first(length), 0, progress);
        }
        if (ok) {
            const auto body = kx55xWriteConfigWordBody(configWord);
            const ExchangeResult r = ExchangeCommand(ex, kCodeWriteConfigWord, body, answer, 2);
            // One unknown acknowledge, with answer bytes 0x40 0x00, is accepted: the run goes on,
            // and configNotSet is passed to checkConfigWord. Any other result that is not acked
            // ends the run as a failure.
            if (r == kExchangeUnknownAck && answer[0] == 0x40 && answer[1] == 0x00) {
                log.AddLogLine(kLogGreen, "%s", TR("Not set checkbit.", "未写入校验位"));
                configNotSet = true;
            } else if (r != kExchangeAcked) {
                s.ReportDeviceResult(false);
                return false;
            }
        }
    }

    if (ok) {
        if (s.usb() != nullptr) {
            // Both time-outs of the USB device are set to 1000 before the config-word read; the
            // step is skipped when the session has no USB interface.
            s.usb()->setTimeout(s.hUsbDevice, 1000, 1000);
        }
        // The chip answers with 8 bytes or with 2, depending on the chip and the boot loader
        // version. Only the first two bytes are used, low byte first, so an answer of {0x34, 0x12}
        // reads as 0x1234.
        const bool longAnswer = longConfigWordAnswer(chip, bootLoaderVersionEntry);
        const auto query = kx55xQueryBody(kCodeReadConfigWord);
        if (ExchangeCommand(ex, kCodeReadConfigWord, query, answer, longAnswer ? 8 : 2) != kExchangeAcked) {
            log.AddLogLine(kLogDarkRed, "%s", TR("Check verify bit failure.", "检查校验位失败"));
            ok = false;
        } else {
            ok = checkConfigWord(log, static_cast<std::uint16_t>(answer[0] | answer[1] << 8), configWord,
                                 configNotSet);
        }
    }
    if (ok) {
        // The verify pass resends the whole scrambled image with the command that verifyCommand
        // chooses for the session.
        ok = TransferImage(ex, verifyCommand(s), image.first(length), 0, progress);
    }
    if (ok) {
        if (verifyOnly) {
            // A verify-only run follows up with one empty verify transfer, and its result is
            // ignored.
            TransferImage(ex, verifyCommand(s), {}, 0, progress);
        }
        Kx55xConfigRecordFields record;
        record.serialNoKey = s.options.blSerailNoKeyDn != 0;
        // A verify-only run always records boot pin one, whatever bBootPinNum holds.
        record.bootPinOne = verifyOnly || s.options.bBootPinNum == 1;
        record.configWord = configWord;
        const auto body = kx55xConfigRecordBody(record);
        if (ExchangeCommand(ex, kCodeWriteConfigRecord, body, answer, 2) != kExchangeAcked) {
            s.ReportDeviceResult(false);
            return false;
        }
    }
    if (verifyOnly) {
        log.AddLogLine(kLogDefault, TR("%d device verify end", "第%d号设备校验结束"),
                       static_cast<int>(s.dwDevIndex));
    }
    // End is sent whether or not the earlier steps succeeded, and its own result does not change
    // ok.
    SendControlCommand(ex, kCodeEnd, progress, key);
    s.ReportDeviceResult(ok);
    return ok;
}

void UsbRunKX55x(DownloadSession& s, const OwnWorkerEnvironment& env) {
    // Both loaded flags are cleared before the images are loaded for this round.
    s.state().g_blUserLoaded = false;
    s.state().g_blIapLoaded = false;
    WorkerRound round(s);
    const ChipDesc* chip = s.state().g_pCurChip;
    SessionImages images(s);
    FirmwareImage user;
    // A failed user-image load is logged, but the round is never begun and no device result is
    // reported.
    if (!images.loadUser(user)) {
        logDeviceFailure(s);
    } else {
        const Kx55xRunOptions options = env.kx55xOptions ? env.kx55xOptions() : Kx55xRunOptions{};
        // The total comes from the user image length rounded to 4, not from the merged image. chip
        // is dereferenced without a check, so a chip must be selected.
        Progress progress{
            0, progressTotalKX55x(roundUp4(user.dwLength), chip->MaxFlashSize, s.blVerifyOnly != 0)};
        s.BeginRound();
        FirmwareImage merged;
        if (!BuildMergedImage(images.loader(), merged)) {
            logDeviceFailure(s);
            // A round that has begun counts its device.
            s.ReportDeviceResult(false);
        } else {
            s.log().AddLogLine(kLogDefault, TR("Via usb download %s firmware", ">>>> USB接口下载%s程序"),
                               chip->name.c_str());
            WorkImage work = makeWorkImage(merged);
            // The work length is rounded up to a multiple of 4, so 1001 becomes 1004, before it
            // bounds the scramble and the transfers.
            work.length = roundUp4(work.length);
            auto link = makeUsbLink(s.hUsbDevice);
            IspExchange ex = makeExchange(s, *link, FrameVariant::kKX55xUsb);
            ex.runAfterDownload = options.runAfterDownload;
            // The boot loader version comes from the USB table at dwDevIndex - 1, because device
            // numbers count from 1 in the log; without a table the version is 0.
            const std::uint32_t version =
                env.usbTable != nullptr ? env.usbTable->version(s.dwDevIndex - 1) : 0;
            if (UsbDeviceKX55x(s, ex, progress, work.span(), work.length, version)) {
                s.log().AddLogLine(kLogBlue, TR("%d# device download is end", "第%d号设备下载完成"),
                                   static_cast<int>(s.dwDevIndex));
            } else {
                logDeviceFailure(s);
            }
        }
    }
}

// Runs the whole round through UsbRunKX55x.
void UsbDownloadKX55x(DownloadSession& s, const OwnWorkerEnvironment& env) {
    UsbRunKX55x(s, env);
}

}  // namespace zyn::isp
