#pragma once
// Pieces the own workers share: the image buffers they send from and the
// exchange they set up for the session's open device or port.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "isptool/core/download_session.h"
#include "isptool/core/firmware_image.h"
#include "isptool/protocols/exchange/isp_exchange.h"

namespace zyn::isp {

// A copy of an image with room for the scrambling's rounding to 4 bytes
// (and at least `minimum` bytes), zero-filled.
struct WorkImage {
    std::vector<std::uint8_t> bytes;
    std::size_t length = 0;

    std::span<std::uint8_t> span() { return bytes; }
    std::span<const std::uint8_t> sent() const { return {bytes.data(), length}; }
};
WorkImage makeWorkImage(const FirmwareImage& image, std::size_t minimum = 0);

// KX56x: the option word travels in the image's header word at offset 20.
void applyKX56xHeaderWord(WorkImage& image, std::uint32_t dwConfigV);

IspExchange makeExchange(DownloadSession& s, IspLink& link, FrameVariant variant);

// The image loaders as every worker uses them: the view's file boxes and the
// current chip.
class SessionImages {
  public:
    explicit SessionImages(DownloadSession& s);
    SessionImages(const SessionImages&) = delete;
    SessionImages& operator=(const SessionImages&) = delete;

    // The user image, bounded by the chip's flash size; false without a chip
    // or when loading failed (the loader has logged why).
    bool loadUser(FirmwareImage& image);
    LoaderContext& loader() { return loader_; }
    ImageSources& sources() { return sources_; }

  private:
    const ChipDesc* chip_;
    ImageSources sources_;
    LoaderContext loader_;
};

// KX55x: whether the configuration-word query answers 8 bytes (the 'T' chip
// and boot loaders from version 2.10 on) rather than 2.
bool longConfigWordAnswer(const ChipDesc* chip, std::uint32_t bootLoaderVersionEntry);

// KX55x: erases the flash a 1 KiB block at a time up to the chip's size
// (the block address field holds 16 bits); false at the first refusal.
bool eraseKX55xBlocks(IspExchange& ex, Progress& progress, DownloadKey& key, std::uint32_t maxFlash);

// KX55x: compares the configuration word the chip reports with the one
// written and logs the outcome. A word the chip would not take
// (configNotSet) is only reported; any other difference fails the device.
bool checkConfigWord(RecordLog& log, std::uint16_t reported, std::uint16_t wanted, bool configNotSet);

// The chip selected in the panel, for names in messages ("" for none).
const char* chipName(DownloadSession& s);

// The Verify command the session's verify setting asks for: with or
// without the configuration bits.
std::uint8_t verifyCommand(DownloadSession& s);

// A failed device's line: a verify-only run says that the verify failed, as
// the library worker's line does; nothing was downloaded.
void logDeviceFailure(DownloadSession& s);

// The KX56x image the workers send: the user image with room for the
// scrambling and the option word in its header word. False when it did not
// load (the loader has logged why).
bool loadKX56xImage(DownloadSession& s, SessionImages& images, WorkImage& work);

// A worker's round, from the worker's start to its end: whichever way the
// worker leaves, the summary with the time used and EndRound come last.
class WorkerRound {
  public:
    explicit WorkerRound(DownloadSession& s) : s_(s), start_(std::chrono::steady_clock::now()) {}
    ~WorkerRound() {
        s_.LogRoundSummary(start_);
        s_.EndRound();
    }
    WorkerRound(const WorkerRound&) = delete;
    WorkerRound& operator=(const WorkerRound&) = delete;

  private:
    DownloadSession& s_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace zyn::isp
