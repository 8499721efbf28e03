// The own KX55x worker on a serial line at 57600 baud, on the port the
// session has opened.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "isptool/core/hex_text.h"
#include "isptool/core/text_format.h"
#include "isptool/protocols/exchange/worker_support.h"
#include "isptool/protocols/own_workers.h"
#include "isptool/protocols/serial/serial_support.h"
#include "isptool/protocols/usb/usb_dev_table.h"

namespace zyn::isp {

// Every use needs a DownloadSession named s in scope.
#define TR(en, zh) ZYN_TR(s.log().chinese(), en, zh)

bool IdentifyKX55x(DownloadSession& s, IspExchange& ex) {
    const ChipDesc* chip = s.state().g_pCurChip;
    const auto body = kx55xIdentifyBody();
    // Preset so a short answer cannot pass: answer[1] reads 0 only if the chip sent 0.
    std::uint8_t answer[2] = {0x01, 0x01};
    // Succeeds only for an acknowledged identify from the chip selected in the panel, with a zero
    // second byte.
    return ExchangeWithRetry(ex, kCodeIdentify, body, answer, 2) == kExchangeAcked && chip != nullptr &&
           answer[0] == chip->chipid && answer[1] == 0;
}

bool DownloadOneKX55x(DownloadSession& s, IspExchange& ex, platform::SerialPort* port, Progress& progress,
                      const Kx55xImages& images, std::uint32_t bootLoaderVersionEntry) {
    RecordLog& log = s.log();
    const bool verifyOnly = s.blVerifyOnly != 0;
    const ChipDesc* chip = s.state().g_pCurChip;
    const std::uint32_t maxFlash = chip != nullptr ? chip->MaxFlashSize : 0;
    const std::uint16_t configWord = s.options.wKX55xCfg;

    // One repeat before the handshake is given up.
    if (!IdentifyKX55x(s, ex) && !IdentifyKX55x(s, ex)) {
        log.ReportError(TR("Handshake failure", "握手失败"));
        return false;
    }
    std::uint8_t answer[8] = {};
    std::uint16_t version = 0;
    // On a serial line the port switches to the KX55x baud, drops whatever is buffered and takes
    // the version query's time-outs.
    if (port != nullptr) {
        port->setBuffers(kPortBuffer, kPortBuffer);
        port->setBaud(kKX55xBaud);
        port->purge();
        port->setTimeouts(kKX55xVersionTimeouts);
    }
    // Over a serial line the version answer is classified like any
    // acknowledge, so a version reads as an unknown status.
    const auto versionQuery = kx55xQueryBody(kCodeReadVersion);
    const ExchangeResult versionResult = ExchangeWithRetry(ex, kCodeReadVersion, versionQuery, answer, 2);
    if (versionResult == kExchangeAcked || versionResult == kExchangeUnknownAck) {
        version = kx55xVersionFromAnswer(answer[0], answer[1]);
    }
    // Three nibbles are taken from the top, so 0x2100 prints as 2.10.
    log.AddLogLine(kLogGreen, TR("Bootload ver:%X.%X%X", "Bootload版本号:%X.%X%X"), (version >> 12) & 0xF,
                   (version >> 8) & 0xF, (version >> 4) & 0xF);
    // After the version query, the device time-outs apply for the rest of the download.
    if (port != nullptr) {
        port->setTimeouts(kKX55xDeviceTimeouts);
    }

    DownloadKey key{};
    // Key draws the download key into key, and every scramble below uses it.
    if (!SendControlCommand(ex, kCodeKey, progress, key)) {
        return false;
    }
    bool ok = true;
    bool configNotSet = false;
    if (verifyOnly) {
        // Verify-only skips erasing and programming but still scrambles the user image with this
        // key, as the program path does before its transfers.
        ScrambleImage(images.user, images.userLength, key);
    } else {
        log.AddLogLine(kLogDefault, "%s", TR("Erasing...", "擦除中..."));
        ok = eraseKX55xBlocks(ex, progress, key, maxFlash);
        // The outcome is appended to the Erasing line.
        log.AppendToLogLine(RecordLog::kLastLine, "%s", ok ? TR("complete", "完成") : TR("failure", "失败"));
        if (ok) {
            ScrambleImage(images.user, images.userLength, key);
            // The image is scrambled in place, so the later verify sends the same bytes.
            ok = TransferImage(ex, kCodeProgram, images.user.first(images.userLength), 0, progress);
        }
        if (ok) {
            const auto body = kx55xWriteConfigWordBody(configWord);
            const ExchangeResult r = ExchangeWithRetry(ex, kCodeWriteConfigWord, body, answer, 2);
            // An unknown acknowledge of 40 00 means the word was not written. It is noted, and
            // checkConfigWord later only reports the mismatch. Any other non-acknowledge returns
            // without sending End.
            if (r == kExchangeUnknownAck && answer[0] == 0x40 && answer[1] == 0x00) {
                log.AddLogLine(kLogDefault, "%s", TR("Not set checkbit.", "未写入校验位"));
                configNotSet = true;
            } else if (r != kExchangeAcked) {
                return false;
            }
        }
    }
    if (ok) {
        // A fresh handshake before the word is read back.
        if (!IdentifyKX55x(s, ex)) {
            log.ReportError(TR("Handshake failure", "握手失败"));
            ok = false;
        }
    }
    if (ok) {
        const bool longAnswer = longConfigWordAnswer(chip, bootLoaderVersionEntry);
        const auto query = kx55xQueryBody(kCodeReadConfigWord);
        // longConfigWordAnswer decides between 8 and 2 answer bytes. Only the first two form the
        // word, low byte first.
        if (ExchangeWithRetry(ex, kCodeReadConfigWord, query, answer, longAnswer ? 8 : 2) != kExchangeAcked) {
            log.AddLogLine(kLogDefault, "%s", TR("Check verify bit failure.", "检查校验位失败"));
            ok = false;
        } else {
            ok = checkConfigWord(log, static_cast<std::uint16_t>(answer[0] | answer[1] << 8), configWord,
                                 configNotSet);
        }
    }
    if (ok) {
        ok = TransferImage(ex, verifyCommand(s), images.user.first(images.userLength), 0, progress);
    }
    if (ok) {
        const auto iap = images.iap.first(images.iapLength);
        // Verify-only verifies the IAP image even when its length is 0. A download sends it only
        // when it has bytes, programming first and then verifying.
        if (verifyOnly) {
            ScrambleImage(images.iap, images.iapLength, key);
            ok = TransferImage(ex, verifyCommand(s), iap, images.iapBase, progress);
        } else if (images.iapLength != 0) {
            ScrambleImage(images.iap, images.iapLength, key);
            ok = TransferImage(ex, kCodeProgram, iap, images.iapBase, progress) &&
                 TransferImage(ex, verifyCommand(s), iap, images.iapBase, progress);
        }
    }
    if (ok) {
        Kx55xConfigRecordFields record;
        // The record asks to run the IAP at power-on only when there is an IAP image.
        record.runIapAfterPowerOn = images.runIapAfterPowerOn && images.iapLength != 0;
        record.iapAddress = static_cast<std::uint16_t>(images.iapBase);
        record.serialNoKey = s.options.blSerailNoKeyDn != 0;
        record.bootPinOne = s.options.bBootPinNum == 1;
        record.configWord = configWord;
        const auto body = kx55xConfigRecordBody(record);
        if (ExchangeWithRetry(ex, kCodeWriteConfigRecord, body, answer, 2) != kExchangeAcked) {
            return false;
        }
    }
    // End goes out whether or not the steps above succeeded. The early returns above leave without
    // it.
    SendControlCommand(ex, kCodeEnd, progress, key);
    return ok;
}

void SerialDownloadKX55x(DownloadSession& s, const OwnWorkerEnvironment& env) {
    s.state().g_blUserLoaded = false;
    s.state().g_blIapLoaded = false;
    // From here on, every return logs the round summary and ends the round.
    WorkerRound round(s);
    const ChipDesc* chip = s.state().g_pCurChip;
    const std::string name = portName(s);
    const char* model = chipName(s);
    SessionImages files(s);
    const Kx55xRunOptions options = env.kx55xOptions ? env.kx55xOptions() : Kx55xRunOptions{};

    FirmwareImage user;
    if (!files.loadUser(user)) {
        return;
    }
    WorkImage userWork = makeWorkImage(user);
    WorkImage iapWork;
    std::uint32_t iapBase = 0;
    if (files.sources().iapEnabled) {
        const std::string& text = files.sources().iapAddressText;
        // At most 8 hex digits, so the parsed value fits in 32 bits.
        const bool hexText = text.size() <= 8 && std::all_of(text.begin(), text.end(), [](char c) {
                                 return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                             });
        if (!hexText) {
            s.log().ReportError(TR("IAP Address Error", "IAP 地址错误"));
            return;
        }
        // An empty box reads as 0. A HEX IAP file brings its own address, so
        // a small one is judged only after loading.
        const std::uint32_t parsed = ParseHexText(text);
        // The box holds the address plus 4, so 7C04 gives a start of 0x7C00. Below, the text is
        // rewritten from start + 4.
        std::uint32_t iapStart = parsed >= 4 ? parsed - 4 : 0;
        std::uint32_t iapCapacity = chip->MaxFlashSize;
        FirmwareImage iap;
        if (!LoadIapImage(files.loader(), iap, iapStart, iapCapacity)) {
            return;
        }
        if (iapStart < 4) {
            s.log().ReportError(TR("IAP Address Error", "IAP 地址错误"));
            return;
        }
        // The box keeps the address as the user gives it, so the next
        // download of a binary IAP file lands at the same place.
        files.sources().iapAddressText = formatText("%X", iapStart + 4);
        if (files.sources().iapAddressChanged) {
            files.sources().iapAddressChanged(files.sources().iapAddressText);
        }
        // The loader reports a binary IAP image as long as the flash; only
        // the file's bytes go to the chip, or they would run past its end.
        std::error_code sizeError;
        const auto fileSize = std::filesystem::file_size(files.sources().iapFile, sizeError);
        if (!isHexFileName(files.sources().iapFile) && !sizeError && fileSize < iap.dwLength) {
            iap.dwLength = static_cast<std::uint32_t>(fileSize);
        }
        iapBase = iapStart;
        iapWork = makeWorkImage(iap);
    }

    // The IAP adds one step per 64 bytes, rounded up, plus 2: 130 bytes add 3 + 2 = 5.
    Progress progress{0, progressTotalKX55x(userWork.bytes.size(), chip->MaxFlashSize, s.blVerifyOnly != 0)};
    if (iapWork.length != 0) {
        progress.total += static_cast<std::uint32_t>(ceilDiv(iapWork.length, 64) + 2);
    }
    // BeginRound comes after all the loading, so a failed load returns through the WorkerRound's
    // summary and EndRound alone.
    s.BeginRound();
    logViaSerial(s, kLogGreen, name, model);

    // The link borrows the session's port for the length of this call.
    auto link = makeSerialLink(*s.hComPort);
    IspExchange ex = makeExchange(s, *link, FrameVariant::kKX55xSerial);
    ex.runAfterDownload = options.runAfterDownload;
    // The user length given is the padded buffer size, so the whole rounded image is scrambled and
    // sent. The IAP image goes with its own length.
    Kx55xImages images{userWork.span(), userWork.bytes.size(),     iapWork.span(), iapWork.length,
                       iapBase,         options.runIapAfterPowerOn};
    // The boot loader version entry for this device, or 0 without a USB table. DownloadOneKX55x
    // passes it to longConfigWordAnswer.
    const std::uint32_t version = env.usbTable != nullptr ? env.usbTable->version(s.dwDevIndex) : 0;
    const bool ok = DownloadOneKX55x(s, ex, s.hComPort.get(), progress, images, version);
    if (ok) {
        if (s.log().chinese()) {
            s.log().AddLogLine(kLogDefault, "%s下载%s程序成功", name.c_str(), model);
        } else {
            s.log().AddLogLine(kLogDefault, "Via %s download succ", name.c_str());
        }
    } else {
        s.log().AddLogLine(kLogRed, TR("Via %s download %s failure", "%s下载%s程序失败"), name.c_str(),
                           model);
    }
    s.ReportDeviceResult(ok);
}

}  // namespace zyn::isp
