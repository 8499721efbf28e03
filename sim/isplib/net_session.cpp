// Network frames over the TCP connection a network boot loader opens to the
// library: 4116-byte frames, 512-byte acknowledges with an error code.

#include <algorithm>
#include <string>
#include <vector>

#include "isptool/protocols/net/net_frames.h"
#include "sim/isplib/frame_session.h"

namespace zyn::isplib {
namespace {

using isp::DownloadKey;

// DataFlash block commands that are not among the shared network codes. Each one carries a block
// index as its sequence.
constexpr std::uint8_t kNetDataFlashWrite = 0xB0;
constexpr std::uint8_t kNetDataFlashRead = 0xB1;

// The device's error codes in the record's language.
const char* errorText(std::uint32_t code, bool chinese) {
    // Codes not listed here, such as 5, produce the generic "program or verify error" line. The
    // network verify case in the test expects that line.
    switch (code) {
        case 1:
            return chinese ? "发送数据累加和校验错误" : "Checksum of the sent data is wrong";
        case 2:
            return chinese ? "擦除失败" : "Erase failed";
        case 3:
            return chinese ? "编程失败" : "Program failed";
        case 4:
            return chinese ? "解锁失败" : "Unlock failed";
        case 7:
            return chinese ? "同步码错误" : "Sync code error";
        case 9:
            return chinese ? "索引号错误" : "Index number error";
        case 10:
            return chinese ? "型号不匹配" : "Device model incorrect";
        case 255:
            return chinese ? "未知错误" : "Unknown error";
        default:
            return chinese ? "编程或校验错误" : "program or verify error";
    }
}

// Reads a little-endian 32-bit word at `at`, the same way LibraryOptions::u32 does.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// A FrameSession over a network boot loader's TCP link. Every command is one full-size frame,
// answered by an acknowledge that is checked for its magic and error code. The key from the Key
// frame is kept for DataFlash padding. End also calls the supplied finish callback.
class NetSession : public FrameSession {
  public:
    NetSession(std::unique_ptr<ByteLink> link, const DeviceIdentity& identity,
               std::function<void(bool)> finish, SessionContext& context)
        : FrameSession(std::move(link), context),
          identity_(identity),
          finish_(std::move(finish)),
          frame_(isp::kNetFrameSize, 0) {}

    bool handshake(DeviceIdentity& identity) override {
        // Nothing goes over the link here. The identity comes from the device found by the search,
        // and the session is built after the connection is accepted.
        identity = identity_;
        return true;
    }

    bool key(const DownloadKey& key) override { return frame(isp::kNetCodeKey, "Key", 0, key); }

    // The chip facts are not used. One Erase frame leaves the extent of the erase to the device.
    bool eraseFlash(const ChipFacts&) override { return frame(isp::kNetCodeErase, "Erase", 0, {}); }

    bool transfer(Pass pass, std::span<const std::uint8_t> image) override {
        const std::uint8_t code = pass == Pass::kProgram ? isp::kNetCodeProgram : isp::kNetCodeVerifyAll;
        const char* name = pass == Pass::kProgram ? "Program" : "Verify";
        std::uint32_t sequence = 0;
        // Frames are numbered from 0, one per chunk, and the last frame carries only what is left.
        // An image two and a half chunks long goes out as frames 0, 1 and 2, with the last one
        // half full. An empty image sends nothing and succeeds.
        for (std::size_t at = 0; at < image.size(); at += isp::kNetChunk, ++sequence) {
            if (!frame(code, name, sequence,
                       image.subspan(at, std::min(isp::kNetChunk, image.size() - at)))) {
                return false;
            }
        }
        return true;
    }

    // The configuration does not travel in any frame here; reporting success lets the shared
    // program flow go on.
    bool writeConfiguration(const LibraryOptions&) override { return true; }

    // Matching the chunk size makes callers split DataFlash work into whole frame-sized blocks.
    std::uint32_t dataFlashBlock() const override { return isp::kNetChunk; }

    // Each block frame erases its block before writing it.
    bool eraseDataFlash(const ChipFacts&, std::uint32_t, std::uint32_t) override { return true; }

    bool writeDataFlash(const ChipFacts&, std::uint32_t offset, std::span<const std::uint8_t> data,
                        std::uint8_t erased) override {
        for (std::size_t at = 0; at < data.size(); at += isp::kNetChunk) {
            // Each block starts as a full chunk of the erased value, so the last block of a short
            // write is padded out to the full size.
            std::vector<std::uint8_t> block(isp::kNetChunk, erased);
            const auto part = data.subspan(at, std::min(isp::kNetChunk, data.size() - at));
            std::copy(part.begin(), part.end(), block.begin());
            for (std::size_t i = part.size(); i < block.size(); ++i) {
                // Padding bytes are XORed with the stored key, byte i with key byte i % 4. The key
                // bytes are all zero until a Key frame has been sent.
                block[i] ^= key_[i % 4];
            }
            // The sequence is the block index counted from the start of DataFlash. An offset of
            // one chunk with at = 0 sends sequence 1.
            const auto sequence = static_cast<std::uint32_t>((offset + at) / isp::kNetChunk);
            if (!frame(kNetDataFlashWrite, "Program", sequence, block)) {
                return false;
            }
        }
        return true;
    }

    bool readDataFlash(const ChipFacts&, std::uint32_t offset, std::span<std::uint8_t> out) override {
        std::vector<std::uint8_t> answer(isp::kNetFrameSize);
        for (std::size_t at = 0; at < out.size(); at += isp::kNetChunk) {
            const auto sequence = static_cast<std::uint32_t>((offset + at) / isp::kNetChunk);
            isp::buildNetFrame(std::span<std::uint8_t, isp::kNetFrameSize>(frame_), kNetDataFlashRead,
                               sequence, {});
            if (!exchange("Read", frame_, answer) || !accepted(answer)) {
                return false;
            }
            // The reply states its payload length at byte 12. That length is clamped to one chunk
            // and the payload is read from byte 16 onward.
            const std::size_t n = std::min<std::size_t>(le32(answer, 12), isp::kNetChunk);
            const std::size_t want = std::min(isp::kNetChunk, out.size() - at);
            const auto data = std::span<const std::uint8_t>(answer).subspan(16, n);
            // The read fails if a block returns fewer bytes than this pass needs, or if the
            // checksum word at 4112 does not match those bytes. When more than enough comes back,
            // only `want` bytes are copied, so a final partial block fills exactly the end of
            // `out`.
            if (n < want || le32(answer, 4112) != isp::netChecksum(data)) {
                log().line(LogLevel::kError, "Read data failed", "读数据失败");
                return false;
            }
            std::copy_n(data.begin(), want, out.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return true;
    }

    bool statusCommand(std::uint8_t, std::span<const std::uint8_t>, std::span<std::uint8_t>) override {
        // Status commands have no network frame, so each one fails after logging this line.
        log().line(LogLevel::kError, "Not supported over the network", "网络接口不支持此操作");
        return false;
    }

    void end(bool run) override {
        // honourStop is false, so End is still sent after a stop request. Its result is ignored
        // and the callback always runs afterwards.
        frame(isp::kNetCodeEnd, "End", 0, {}, false);
        if (finish_) {
            finish_(run);
        }
    }

  private:
    bool frame(std::uint8_t code, const char* name, std::uint32_t sequence,
               std::span<const std::uint8_t> data, bool honourStop = true) {
        // The first key_.size() bytes of the data are stored, so the Key data must be at least
        // that long.
        if (code == isp::kNetCodeKey) {
            std::copy_n(data.begin(), key_.size(), key_.begin());
        }
        isp::buildNetFrame(std::span<std::uint8_t, isp::kNetFrameSize>(frame_), code, sequence, data);
        std::array<std::uint8_t, isp::kNetAckSize> ack{};
        // Only an acknowledge-sized answer is read. The frame succeeds when the exchange works and
        // the acknowledge shows the right magic and no error.
        return exchange(name, frame_, ack, honourStop) && accepted(ack);
    }

    bool accepted(std::span<const std::uint8_t> answer) const {
        // Only the first acknowledge-sized bytes are parsed. That is why a full-size DataFlash
        // read answer can be checked the same way.
        const auto ack = isp::parseNetAck(answer.first<isp::kNetAckSize>());
        if (!ack.magicOk) {
            log().line(LogLevel::kError, "Read data failed", "读数据失败");
            return false;
        }
        if (ack.error != 0) {
            log().line(LogLevel::kError, errorText(ack.error, log().chinese()));
            return false;
        }
        return true;
    }

    DeviceIdentity identity_;
    std::function<void(bool)> finish_;
    std::vector<std::uint8_t> frame_;
    // Holds the key from the last Key frame. It stays all zero until one has been sent.
    DownloadKey key_{};
};

}  // namespace

std::unique_ptr<FrameSession> makeNetSession(std::unique_ptr<ByteLink> link, const DeviceIdentity& identity,
                                             std::function<void(bool run)> finish, SessionContext& context) {
    return std::make_unique<NetSession>(std::move(link), identity, std::move(finish), context);
}

}  // namespace zyn::isplib
