// The own serial workers: KX56x boot loaders at 115200 baud, KX55x at 57600,
// on the port the session has opened.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "isptool/core/hex_text.h"
#include "isptool/core/text_format.h"
#include "isptool/protocols/own_workers.h"
#include "isptool/protocols/usb_dev_table.h"
#include "isptool/protocols/worker_support.h"

namespace zyn::isp {
namespace {

// Picks the English or Chinese text by the log's language; it needs a DownloadSession named `s` in
// scope.
#define TR(en, zh) ZYN_TR(s.log().chinese(), en, zh)

using platform::SerialTimeouts;

// The port settings table.
constexpr SerialTimeouts kOpenedTimeouts{0, 100, 1000, 50, 500};
// Used by ConfigureKX55xSerialPort for the first exchanges of a KX55x run.
constexpr SerialTimeouts kKX55xStartTimeouts{0, 0, 1, 0, 500};
// Used only around the KX55x version query; DownloadOneKX55x switches to kKX55xDeviceTimeouts
// right after it.
constexpr SerialTimeouts kKX55xVersionTimeouts{0, 100, 200, 50, 200};
constexpr SerialTimeouts kKX55xDeviceTimeouts{0, 100, 1000, 50, 500};
constexpr std::uint32_t kPortBuffer = 8192;
constexpr std::uint32_t kKX56xBaud = 115200;
constexpr std::uint32_t kKX55xBaud = 57600;

// Every verify pass in this file takes its command code from here: kCodeVerifyAll when bVerifySet
// is non-zero, otherwise kCodeVerifyNoConfig.
std::uint8_t verifyCode(DownloadSession& s) {
    return s.options.bVerifySet != 0 ? kCodeVerifyAll : kCodeVerifyNoConfig;
}

std::string portName(DownloadSession& s) {
    return s.hComPort ? s.hComPort->name() : std::string();
}

// Reads up to `length` bytes with one transfer after a fresh frame.
bool rawExchange(IspLink& link, std::span<const std::uint8_t> frame, std::uint8_t* answer, std::size_t length,
                 std::size_t& got) {
    got = 0;
    link.prepareFrame();
    std::size_t written = 0;
    if (!link.write(frame.data(), frame.size(), written) || written != frame.size()) {
        return false;
    }
    return link.read(answer, length, got);
}

// The start and result lines name the port and the chip in Chinese but only
// the port in some English texts, so each language has its own call.
void logViaSerial(DownloadSession& s, std::uint32_t colour, const std::string& port, const char* model) {
    if (s.log().chinese()) {
        s.log().AddLogLine(colour, ">>>> 通过串口%s下载%s程序", port.c_str(), model);
    } else {
        s.log().AddLogLine(colour, "Via serial download %s firmware", port.c_str());
    }
}

}  // namespace

bool OpenSerialPort(DownloadSession& s, const std::string& name) {
    // The old port is released first, so a failed open leaves the session with no port.
    s.hComPort.reset();
    auto port = platform::SerialPort::open(name);
    if (!port) {
        return false;
    }
    port->setBuffers(kPortBuffer, kPortBuffer);
    port->setTimeouts(kOpenedTimeouts);
    port->purge();
    // The port starts at 2400 baud; HandshakeKX56x and ConfigureKX55xSerialPort set the working
    // speed later.
    port->setLine({2400, 8, platform::Parity::kNone, 1});
    s.port().setStatusText(formatText(TR("%s opened", "%s口已打开"), name.c_str()));
    // The port is stored only after setup, so the session never holds a half-configured one.
    s.hComPort = std::move(port);
    return true;
}

void ConfigureKX55xSerialPort(DownloadSession& s) {
    if (!s.hComPort) {
        return;
    }
    s.hComPort->setBuffers(kPortBuffer, kPortBuffer);
    s.hComPort->setTimeouts(kKX55xStartTimeouts);
    s.hComPort->purge();
    s.hComPort->setBaud(kKX55xBaud);
}

// Sets 115200 baud, then sends up to ten sync frames, each needing a single 0xAA byte back, and
// checks the stop request before each one. After sync it asks for the information record and
// compares the chip type with the selected chip.
bool HandshakeKX56x(DownloadSession& s, IspExchange& ex, platform::SerialPort* port) {
    RecordLog& log = s.log();
    // With no port, as on a link that is not a serial line, the speed is left alone.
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
    // No selected chip counts as 0.
    const std::uint8_t selected = chip != nullptr ? chip->chipid : 0;
    if (arrived) {
        const auto reported = static_cast<std::uint8_t>(record.chipType);
        // With 'F' selected the device must report 'F'. Otherwise a non-zero report must equal the
        // selection, and 0 is accepted. Only the low byte of chipType is compared: selecting 0x65
        // passes on 0 or 0x165 but fails on 0x64, and selecting 'F' fails on 0.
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

// Runs handshake, Key, Erase, program, verify and End in that order; each step runs only if the
// ones before it succeeded.
bool SerialDeviceKX56x(DownloadSession& s, IspExchange& ex, platform::SerialPort* port, Progress& progress,
                       const SerialKX56xDevice& device) {
    RecordLog& log = s.log();
    const bool verifyOnly = s.blVerifyOnly != 0;
    DownloadKey key{};
    bool ok = HandshakeKX56x(s, ex, port);
    if (ok) {
        log.AppendToLogLine(RecordLog::kLastLine, ". ");
        // `key` as left by the Key command is what ScrambleImage applies before anything is
        // programmed or verified.
        ok = SendControlCommand(ex, kCodeKey, progress, key);
    }
    // Verify-only skips erase and program but still scrambles, so the verify pass sends the same
    // bytes a programming run would.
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
    if (ok) {
        // Runs after programming, or on its own in verify-only mode.
        ok = TransferImage(ex, verifyCode(s), device.image.first(device.length), 0, progress);
    }
    // End goes out whether or not the steps succeeded (except after a failed erase), and its own
    // result is ignored.
    SendControlCommand(ex, kCodeEnd, progress, key);
    return ok;
}

// Assumes the session has already opened its port, since s.hComPort is dereferenced without a
// check.
void SerialDownloadKX56x(DownloadSession& s, const OwnWorkerEnvironment&) {
    const std::string name = portName(s);
    const char* model = chipName(s);
    logViaSerial(s, kLogDefault, name, model);
    const auto start = std::chrono::steady_clock::now();
    s.BeginRound();

    SessionImages images(s);
    FirmwareImage image;
    auto link = makeSerialLink(*s.hComPort);
    IspExchange ex = makeExchange(s, *link, FrameVariant::kKX56xSerial);
    bool ok = false;
    if (images.loadUser(image)) {
        WorkImage work = makeWorkImage(image);
        applyKX56xHeaderWord(work, s.options.dwConfigV);
        // The total comes from the work length and verify-only mode, and matches the steps
        // SerialDeviceKX56x will count.
        Progress progress{0, progressTotalKX56x(work.length, s.blVerifyOnly != 0)};
        ok = SerialDeviceKX56x(s, ex, s.hComPort.get(), progress, {work.span(), work.length});
    } else {
        // Without an image the chip is still told to leave its boot loader.
        Progress progress;
        DownloadKey key{};
        SendControlCommand(ex, kCodeEnd, progress, key);
    }
    // The device result is reported before the result line, the summary and EndRound.
    s.ReportDeviceResult(ok);
    if (ok) {
        s.log().AddLogLine(kLogDefault, TR("Via %s download%s end", "%s下载%s程序结束"), name.c_str(), model);
    } else {
        s.log().AddLogLine(kLogRed, TR("Via %s download %s failure.", "%s下载%s程序失败"), name.c_str(),
                           model);
    }
    s.LogRoundSummary(start);
    s.EndRound();
}

// The answer is preset to 01 01, so an exchange that acknowledges without filling it still fails
// the check on answer[1]. Success needs a selected chip, a first byte equal to its chipid, and a
// second byte of 0.
bool IdentifyKX55x(DownloadSession& s, IspExchange& ex) {
    const ChipDesc* chip = s.state().g_pCurChip;
    const auto body = kx55xIdentifyBody();
    std::uint8_t answer[2] = {0x01, 0x01};
    return ExchangeWithRetry(ex, kCodeIdentify, body, answer, 2) == kExchangeAcked && chip != nullptr &&
           answer[0] == chip->chipid && answer[1] == 0;
}

bool DownloadOneKX55x(DownloadSession& s, IspExchange& ex, platform::SerialPort* port, Progress& progress,
                      const Kx55xImages& images, std::uint32_t bootLoaderVersionEntry) {
    RecordLog& log = s.log();
    const bool verifyOnly = s.blVerifyOnly != 0;
    const ChipDesc* chip = s.state().g_pCurChip;
    // Without a chip the flash size is 0 and the erase loop sends nothing.
    const std::uint32_t maxFlash = chip != nullptr ? chip->MaxFlashSize : 0;
    const std::uint16_t configWord = s.options.wKX55xCfg;

    // Identify gets a second try before the handshake counts as failed.
    if (!IdentifyKX55x(s, ex) && !IdentifyKX55x(s, ex)) {
        log.ReportError(TR("Handshake failure", "握手失败"));
        return false;
    }
    std::uint8_t answer[8] = {};
    std::uint16_t version = 0;
    // Before the version query the port is set to 57600, flushed, and given the shorter version
    // time-outs; the device time-outs follow after the query.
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
        // A failed query leaves version 0, which prints as 0.00.
        version = kx55xVersionFromAnswer(answer[0], answer[1]);
    }
    // The top three nibbles are printed: version 0x1230 shows as 1.23.
    log.AddLogLine(kLogGreen, TR("Bootload ver:%X.%X%X", "Bootload版本号:%X.%X%X"), (version >> 12) & 0xF,
                   (version >> 8) & 0xF, (version >> 4) & 0xF);
    if (port != nullptr) {
        port->setTimeouts(kKX55xDeviceTimeouts);
    }

    DownloadKey key{};
    // A failed Key returns without sending End.
    if (!SendControlCommand(ex, kCodeKey, progress, key)) {
        return false;
    }
    bool ok = true;
    bool configNotSet = false;
    if (verifyOnly) {
        ScrambleImage(images.user, images.userLength, key);
    } else {
        log.AddLogLine(kLogDefault, "%s", TR("Erasing...", "擦除中..."));
        // Erases in steps of 0x400 bytes from 0 up to the flash size, each address sent as 16
        // bits: a flash size of 0x4000 gives 16 Erase commands at 0, 0x400, ... 0x3C00. The loop
        // stops at the first failure.
        for (std::uint32_t address = 0; ok && address < maxFlash && (address % 65536) < maxFlash;
             address += 0x400) {
            ok = SendControlCommand(ex, kCodeErase, progress, key, static_cast<std::uint16_t>(address));
        }
        log.AppendToLogLine(RecordLog::kLastLine, "%s", ok ? TR("complete", "完成") : TR("failure", "失败"));
        if (ok) {
            ScrambleImage(images.user, images.userLength, key);
            ok = TransferImage(ex, kCodeProgram, images.user.first(images.userLength), 0, progress);
        }
        if (ok) {
            const auto body = kx55xWriteConfigWordBody(configWord);
            const ExchangeResult r = ExchangeWithRetry(ex, kCodeWriteConfigWord, body, answer, 2);
            // An unknown acknowledge with the answer 40 00 means the word was not written. This is
            // logged and passed to checkConfigWord as configNotSet instead of ending the run.
            if (r == kExchangeUnknownAck && answer[0] == 0x40 && answer[1] == 0x00) {
                log.AddLogLine(kLogDefault, "%s", TR("Not set checkbit.", "未写入校验位"));
                configNotSet = true;
            } else if (r != kExchangeAcked) {
                // Any other non-acknowledge ends the run here without sending End.
                return false;
            }
        }
    }
    if (ok) {
        // The device is identified again after programming, before its configuration word is read
        // back.
        if (!IdentifyKX55x(s, ex)) {
            log.ReportError(TR("Handshake failure", "握手失败"));
            ok = false;
        }
    }
    if (ok) {
        // Some chip and boot-loader version pairs answer with 8 bytes instead of 2; only the first
        // two are used.
        const bool longAnswer = longConfigWordAnswer(chip, bootLoaderVersionEntry);
        const auto query = kx55xQueryBody(kCodeReadConfigWord);
        if (ExchangeWithRetry(ex, kCodeReadConfigWord, query, answer, longAnswer ? 8 : 2) != kExchangeAcked) {
            log.AddLogLine(kLogDefault, "%s", TR("Check verify bit failure.", "检查校验位失败"));
            ok = false;
        } else {
            // The word is little-endian: answer 34 12 gives 0x1234, which checkConfigWord compares
            // with the word that was to be written.
            ok = checkConfigWord(log, static_cast<std::uint16_t>(answer[0] | answer[1] << 8), configWord,
                                 configNotSet);
        }
    }
    if (ok) {
        ok = TransferImage(ex, verifyCode(s), images.user.first(images.userLength), 0, progress);
    }
    if (ok) {
        const auto iap = images.iap.first(images.iapLength);
        // In verify-only mode the IAP verify runs even when no IAP image is loaded (length 0).
        // Otherwise an IAP image is programmed and verified at iapBase only when one exists.
        if (verifyOnly) {
            ScrambleImage(images.iap, images.iapLength, key);
            ok = TransferImage(ex, verifyCode(s), iap, images.iapBase, progress);
        } else if (images.iapLength != 0) {
            ScrambleImage(images.iap, images.iapLength, key);
            ok = TransferImage(ex, kCodeProgram, iap, images.iapBase, progress) &&
                 TransferImage(ex, verifyCode(s), iap, images.iapBase, progress);
        }
    }
    if (ok) {
        Kx55xConfigRecordFields record;
        // The run-IAP flag is set only when an IAP image actually goes out; the IAP address is
        // stored as 16 bits.
        record.runIapAfterPowerOn = images.runIapAfterPowerOn && images.iapLength != 0;
        record.iapAddress = static_cast<std::uint16_t>(images.iapBase);
        record.serialNoKey = s.options.blSerailNoKeyDn != 0;
        record.bootPinOne = s.options.bBootPinNum == 1;
        record.configWord = configWord;
        const auto body = kx55xConfigRecordBody(record);
        // A failed record write also returns without End.
        if (ExchangeWithRetry(ex, kCodeWriteConfigRecord, body, answer, 2) != kExchangeAcked) {
            return false;
        }
    }
    // Reached on success and after a failed erase, program, identify, config-word read or verify;
    // the early returns above skip it.
    SendControlCommand(ex, kCodeEnd, progress, key);
    return ok;
}

// Assumes a selected chip and an open port, since chip->MaxFlashSize and s.hComPort are used
// unchecked. The images are loaded and checked before BeginRound, and `finish` closes the round on
// every exit, early ones included.
void SerialDownloadKX55x(DownloadSession& s, const OwnWorkerEnvironment& env) {
    // The loaded marks are cleared first, so only images loaded by this run count.
    s.state().g_blUserLoaded = false;
    s.state().g_blIapLoaded = false;
    const auto start = std::chrono::steady_clock::now();
    const ChipDesc* chip = s.state().g_pCurChip;
    const std::string name = portName(s);
    const char* model = chipName(s);
    SessionImages files(s);
    const Kx55xRunOptions options = env.kx55xOptions ? env.kx55xOptions() : Kx55xRunOptions{};

    auto finish = [&] {
        s.LogRoundSummary(start);
        s.EndRound();
    };
    FirmwareImage user;
    if (!files.loadUser(user)) {
        finish();
        return;
    }
    WorkImage userWork = makeWorkImage(user);
    WorkImage iapWork;
    std::uint32_t iapBase = 0;
    if (files.sources().iapEnabled) {
        const std::string& text = files.sources().iapAddressText;
        // Up to eight hex digits are accepted, and an empty box passes too.
        const bool hexText = text.size() <= 8 && std::all_of(text.begin(), text.end(), [](char c) {
                                 return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                             });
        if (!hexText) {
            s.log().ReportError(TR("IAP Address Error", "IAP 地址错误"));
            finish();
            return;
        }
        // An empty box reads as 0. A HEX IAP file brings its own address, so
        // a small one is judged only after loading.
        const std::uint32_t parsed = ParseHexText(text);
        // The box holds the address plus 4: "8000" gives a start of 0x7FFC. Values below 4 give 0,
        // which is refused after loading unless a HEX file moved it.
        std::uint32_t iapStart = parsed >= 4 ? parsed - 4 : 0;
        std::uint32_t iapCapacity = chip->MaxFlashSize;
        FirmwareImage iap;
        if (!LoadIapImage(files.loader(), iap, iapStart, iapCapacity)) {
            finish();
            return;
        }
        if (iapStart < 4) {
            s.log().ReportError(TR("IAP Address Error", "IAP 地址错误"));
            finish();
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
        // Only a binary file's size is trusted; HEX files and size errors keep the loader's
        // length.
        if (!isHexFileName(files.sources().iapFile) && !sizeError && fileSize < iap.dwLength) {
            iap.dwLength = static_cast<std::uint32_t>(fileSize);
        }
        iapBase = iapStart;
        iapWork = makeWorkImage(iap);
    }

    // The user part counts the whole rounded buffer; the flash size also feeds the total.
    Progress progress{0, progressTotalKX55x(userWork.bytes.size(), chip->MaxFlashSize, s.blVerifyOnly != 0)};
    if (iapWork.length != 0) {
        // The IAP image adds one step per 64 bytes, rounded up, plus 2: a 1000-byte image adds 16
        // + 2 = 18.
        progress.total += static_cast<std::uint32_t>(ceilDiv(iapWork.length, 64) + 2);
    }
    s.BeginRound();
    logViaSerial(s, kLogGreen, name, model);

    auto link = makeSerialLink(*s.hComPort);
    IspExchange ex = makeExchange(s, *link, FrameVariant::kKX55xSerial);
    ex.runAfterDownload = options.runAfterDownload;
    // The user length is the work buffer's full size rather than userWork.length, so the rounding
    // padding is sent too.
    Kx55xImages images{userWork.span(), userWork.bytes.size(),     iapWork.span(), iapWork.length,
                       iapBase,         options.runIapAfterPowerOn};
    // The boot-loader version entry listed for this device index, or 0 without a table, chooses
    // the length of the configuration-word answer.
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
    // Here the result line comes before ReportDeviceResult, the reverse of the KX56x worker's
    // order.
    s.ReportDeviceResult(ok);
    finish();
}

}  // namespace zyn::isp
