// Replies from a boot loader are untrusted: any bytes, split anyhow, must
// give a result and never touch memory outside the answer buffers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "isptool/protocols/exchange/isp_exchange.h"

namespace {

using namespace zyn::isp;

// Plays the fuzz input back as the device's answers, in pieces whose sizes
// the input chooses.
class FuzzLink : public IspLink {
  public:
    FuzzLink(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool write(const std::uint8_t*, std::size_t length, std::size_t& written) override {
        written = length;
        return true;
    }
    bool read(std::uint8_t* out, std::size_t length, std::size_t& got) override {
        got = 0;
        if (pos_ >= size_) {
            return true;
        }
        const std::size_t piece = data_[pos_++] % 9;
        if (piece == 8) {
            return false;
        }
        while (got < length && got < piece && pos_ < size_) {
            out[got++] = data_[pos_++];
        }
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const auto variant = static_cast<FrameVariant>(data[0] % 4);
    FuzzLink link(data + 1, size - 1);
    RecordLog log;
    std::atomic<bool> stop{true};  // keeps the retry loop short
    IspExchange ex{log, link, variant};
    ex.stopRequest = &stop;
    ex.retryPause = std::chrono::milliseconds(0);

    static const std::uint8_t codes[] = {kCodeKey, kCodeReadVersion, kCodeReadConfigWord, kCodeIdentify,
                                         kCodeWriteConfigWord};
    std::uint8_t answer[8];
    for (std::uint8_t code : codes) {
        const std::vector<std::uint8_t> frame{code, 0};
        ExchangeWithRetry(ex, code, frame, answer, code == kCodeReadConfigWord ? 8 : 2);
    }
    std::vector<std::uint8_t> image(300, 0xA5);
    Progress progress{0, 10};
    TransferImage(ex, kCodeVerifyAll, image, 0, progress);

    InformationRecord record;
    parseInformationRecord({data, size}, record);
    return 0;
}
