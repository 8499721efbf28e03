/*
 * Helpers the workers share between loading an image and sending it: a zero-padded work copy, the
 * KX56x option word merged into its header, an exchange bound to the session's log, port and stop
 * flag, and loaders tied to the session's chip and file boxes. The rest are small KX55x steps and
 * session messages that a worker calls along its download sequence.
 */
#include "isptool/protocols/exchange/worker_support.h"

#include <algorithm>

#include "isptool/core/text_format.h"

namespace zyn::isp {

WorkImage makeWorkImage(const FirmwareImage& image, std::size_t minimum) {
    WorkImage work;
    work.length = image.dwLength;
    // The buffer is the length rounded up to 4, or minimum if that is larger. A 5-byte image gets
    // 8 bytes, the last three zero.
    work.bytes.assign(std::max(roundUp4(work.length), minimum), 0);
    const auto bytes = image.bytes();
    std::copy(bytes.begin(), bytes.end(), work.bytes.begin());
    return work;
}

void applyKX56xHeaderWord(WorkImage& image, std::uint32_t dwConfigV) {
    constexpr std::size_t kHeaderWord = 20;
    // A short image is grown so the header word exists.
    if (image.bytes.size() < kHeaderWord + 4) {
        image.bytes.resize(kHeaderWord + 4, 0);
    }
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        word |= std::uint32_t{image.bytes[kHeaderWord + i]} << (8 * i);
    }
    // Bits are only ever added: the stored word keeps its own bits and gains dwConfigV and bit 30.
    // It is written back low byte first, as it was read.
    word |= dwConfigV | 0x40000000u;
    for (std::size_t i = 0; i < 4; ++i) {
        image.bytes[kHeaderWord + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
}

IspExchange makeExchange(DownloadSession& s, IspLink& link, FrameVariant variant) {
    IspExchange ex{s.log(), link, variant};
    ex.port = &s.port();
    // The exchange polls the session's stop flag through this pointer, so the session must outlive
    // the exchange.
    ex.stopRequest = &s.state().g_blStopReq;
    return ex;
}

// loader_ is given sources_, which is declared before it and so is built first. Reordering these
// members would hand the loader an unbuilt object.
SessionImages::SessionImages(DownloadSession& s)
    : chip_(s.state().g_pCurChip),
      sources_(s.port().imageSources()),
      loader_{s.log(), s.state(), s.profile(), sources_} {}

bool SessionImages::loadUser(FirmwareImage& image) {
    std::uint32_t capacity = chip_ != nullptr ? chip_->MaxFlashSize : 0;
    return chip_ != nullptr && LoadUserImage(loader_, capacity, image);
}

bool longConfigWordAnswer(const ChipDesc* chip, std::uint32_t bootLoaderVersionEntry) {
    // The entry's low byte is masked off. 0x21FF gives 0x2100 and counts as long; 0x20FF gives
    // 0x2000 and does not.
    return (chip != nullptr && chip->chipid == 'T') || (bootLoaderVersionEntry & ~0xFFu) >= 0x2100;
}

bool eraseKX55xBlocks(IspExchange& ex, Progress& progress, DownloadKey& key, std::uint32_t maxFlash) {
    bool ok = true;
    // 1 KiB blocks from address 0: a 0x8000-byte flash takes 32 erase commands, the last at
    // 0x7C00. The first refusal ends the loop.
    for (std::uint32_t address = 0; ok && address < maxFlash && (address % 65536) < maxFlash;
         address += 0x400) {
        ok = SendControlCommand(ex, kCodeErase, progress, key, static_cast<std::uint16_t>(address));
    }
    return ok;
}

bool checkConfigWord(RecordLog& log, std::uint16_t reported, std::uint16_t wanted, bool configNotSet) {
    // A match logs nothing.
    if (reported == wanted) {
        return true;
    }
    if (configNotSet) {
        log.AddLogLine(kLogGreen, "%s",
                       ZYN_TR(log.chinese(), "Verify bit not match,and can not be updated in current state.",
                              "MCU校验位与设置不符。当前状态下无法更新校验位"));
        return true;
    }
    log.AddLogLine(kLogDarkRed, "%s", ZYN_TR(log.chinese(), "Verify bit error.", "校验位出错"));
    return false;
}

const char* chipName(DownloadSession& s) {
    const ChipDesc* chip = s.state().g_pCurChip;
    return chip != nullptr ? chip->name.c_str() : "";
}

std::uint8_t verifyCommand(DownloadSession& s) {
    return s.options.bVerifySet != 0 ? kCodeVerifyAll : kCodeVerifyNoConfig;
}

void logDeviceFailure(DownloadSession& s) {
    const int number = static_cast<int>(s.dwDevIndex);
    if (s.blVerifyOnly != 0) {
        s.log().AddLogLine(
            kLogRed, ZYN_TR(s.log().chinese(), "%d# device verify is failure", "第%d号设备校验失败"), number);
    } else {
        s.log().AddLogLine(kLogRed,
                           ZYN_TR(s.log().chinese(), "%d# device download is failure", "第%d号设备下载失败"),
                           number);
    }
}

bool loadKX56xImage(DownloadSession& s, SessionImages& images, WorkImage& work) {
    FirmwareImage image;
    if (!images.loadUser(image)) {
        return false;
    }
    work = makeWorkImage(image);
    applyKX56xHeaderWord(work, s.options.dwConfigV);
    return true;
}

}  // namespace zyn::isp
