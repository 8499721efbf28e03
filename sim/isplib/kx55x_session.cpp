// KX55x frame bodies: bare over USB, wrapped in 61 9E ... checksum over a
// serial line, where the chip asks for a damaged frame again with 55 AA.
// The KX54x boot loaders speak them too.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "sim/isplib/frame_session.h"

namespace zyn::isplib {
namespace {

using isp::DownloadKey;
using Bytes = std::vector<std::uint8_t>;

// Erase and DataFlash block size: eraseFlash and eraseDataFlash step by it, and dataFlashBlock()
// reports it, so the library requires DataFlash offsets here to be multiples of 1024.
constexpr std::uint32_t kBlock = 1024;
// A verify mismatch counts the words from the first difference to the end of
// a 64-byte unit that starts where the chunk starts.
constexpr std::uint32_t kVerifyUnit = 64;
// Over USB the identify body is padded with zero bytes to this many bytes before it is sent; over
// a serial line the bare body goes into the envelope instead.
constexpr std::size_t kUsbIdentifyWrite = 63;
// call() sends a frame at most kRetries + 1 times, so 21 sends in all, while a serial chip keeps
// answering 55 AA.
constexpr int kRetries = 20;

// Drives one chip session over a ByteLink. Every body is passed through wrap(), and every frame
// except End goes through call(), which resends frames the serial chip asks for again; command()
// adds the two-byte status check that most steps use.
class Kx55xSession : public FrameSession {
  public:
    Kx55xSession(std::unique_ptr<ByteLink> link, bool serial, Series series, SessionContext& context)
        : FrameSession(std::move(link), context), serial_(serial), series_(series) {}

    bool handshake(DeviceIdentity& identity) override {
        Bytes body = isp::kx55xIdentifyBody();
        if (!serial_) {
            body.resize(kUsbIdentifyWrite, 0);
        }
        std::array<std::uint8_t, 2> answer{};
        if (!call("Identify", body, answer)) {
            return false;
        }
        // The first answer byte is taken as the model and the second byte must be zero; a model
        // byte of 0x03 is refused as well.
        if (answer[0] == 0x03 || answer[1] != 0x00) {
            log().line(LogLevel::kError, "Device model incorrect", "型号不匹配");
            return false;
        }
        identity.family = familyByte(series_);
        identity.model = answer[0];
        if (!call("Version", isp::kx55xQueryBody(isp::kCodeReadVersion), answer)) {
            return false;
        }
        // The version is kept as its three high nibbles: 0x1234 gives {0, 1, 2, 3}, and the low
        // nibble is dropped.
        const std::uint16_t version = isp::kx55xVersionFromAnswer(answer[0], answer[1]);
        identity.version = {0, static_cast<std::uint8_t>((version >> 12) & 0xF),
                            static_cast<std::uint8_t>((version >> 8) & 0xF),
                            static_cast<std::uint8_t>((version >> 4) & 0xF)};
        // This path reads no unique ID, so the identity is given an empty one.
        identity.uid = {};
        return true;
    }

    bool key(const DownloadKey& key) override { return command("Key", isp::kx55xKeyBody(key)); }

    // Sends one erase command per 1024-byte block from address 0. With flashSize 0x3800 that is 14
    // commands, at 0x0000, 0x0400 and so on up to 0x3400, and no address past 0xFFFF is sent.
    bool eraseFlash(const ChipFacts& chip) override {
        // The address field holds 16 bits.
        for (std::uint32_t address = 0; address < chip.flashSize && address < 0x10000; address += kBlock) {
            if (!command("Erase", isp::kx55xEraseBody(static_cast<std::uint16_t>(address)))) {
                return false;
            }
        }
        return true;
    }

    bool transfer(Pass pass, std::span<const std::uint8_t> image) override {
        const std::uint8_t code = pass == Pass::kProgram ? isp::kCodeProgram : isp::kCodeVerifyAll;
        const char* name = pass == Pass::kProgram ? "Program" : "Verify";
        // Chunks are kKX55xChunk bytes, the last one possibly shorter, and each body carries the
        // chunk's offset as a 16-bit field.
        for (std::size_t at = 0; at < image.size(); at += isp::kKX55xChunk) {
            const auto chunk = image.subspan(at, std::min(isp::kKX55xChunk, image.size() - at));
            std::array<std::uint8_t, 2> answer{};
            if (!call(name, isp::kx55xChunkBody(code, static_cast<std::uint16_t>(at), chunk), answer)) {
                return false;
            }
            // A verify answer of 0x02 is reported as a head offset instead of going through
            // statusOk. For example, a mismatch in the chunk at 0x80 with answer[1] = 4 is
            // reported at 0x80 + 64 - 16 = 0xB0.
            if (pass == Pass::kVerify && answer[0] == 0x02) {
                char text[48];
                std::snprintf(text, sizeof(text), "%s0x%08X",
                              log().text("Wrong head offset: ", "错误首偏移:"),
                              static_cast<std::uint32_t>(at + kVerifyUnit - std::size_t{4} * answer[1]));
                log().line(LogLevel::kError, text);
                return false;
            }
            if (!statusOk(name, answer[0], answer[1])) {
                return false;
            }
        }
        return true;
    }

    bool writeConfiguration(const LibraryOptions& options) override {
        const std::uint16_t word = options.configurationWord();
        std::array<std::uint8_t, 2> answer{};
        if (!call("Config", isp::kx55xWriteConfigWordBody(word), answer)) {
            return false;
        }
        // An answer of 40 00 is logged as a success line and the configuration record is still
        // sent; any other answer is judged by statusOk.
        if (answer[0] == 0x40 && answer[1] == 0x00) {
            log().line(LogLevel::kSuccess, "Not set checkbit.", "未写入校验位");
        } else if (!statusOk("Config", answer[0], answer[1])) {
            return false;
        }
        // The second command carries the same word together with the serial-number and boot-pin
        // options.
        isp::Kx55xConfigRecordFields record;
        record.serialNoKey = options.serialNoKey();
        record.bootPinOne = options.bootPinOne();
        record.configWord = word;
        return command("Config", isp::kx55xConfigRecordBody(record));
    }

    std::uint32_t dataFlashBlock() const override { return kBlock; }

    // Addresses are the low 16 bits of the DataFlash address plus the block's offset, and the
    // range is clipped to dataFlashSize. With address 0xF000, offset 0x400 and length 0x800, on a
    // chip with at least 0xC00 bytes, the erases go to 0xF400 and 0xF800.
    bool eraseDataFlash(const ChipFacts& chip, std::uint32_t offset, std::uint32_t length) override {
        const std::uint32_t base = chip.dataFlashAddress & 0xFFFF;
        const std::uint32_t stop = std::min(offset + length, chip.dataFlashSize);
        for (std::uint32_t at = offset; at < stop; at += kBlock) {
            if (!command("Erase", bodyWithAddress(isp::kCodeDataFlashErase, base + at, {}))) {
                return false;
            }
        }
        return true;
    }

    // The erased-value argument is not used here. Each chunk goes as one body addressed at base +
    // offset + its position, with the chunk length in the body's second byte.
    bool writeDataFlash(const ChipFacts& chip, std::uint32_t offset, std::span<const std::uint8_t> data,
                        std::uint8_t) override {
        const std::uint32_t base = chip.dataFlashAddress & 0xFFFF;
        for (std::size_t at = 0; at < data.size(); at += isp::kKX55xChunk) {
            const auto part = data.subspan(at, std::min(isp::kKX55xChunk, data.size() - at));
            if (!command("Program", bodyWithAddress(isp::kCodeDataFlashWrite,
                                                    base + offset + static_cast<std::uint32_t>(at), part))) {
                return false;
            }
        }
        return true;
    }

    // The chip answers with its whole DataFlash, unscrambled.
    bool readDataFlash(const ChipFacts& chip, std::uint32_t offset, std::span<std::uint8_t> out) override {
        // The buffer is sized to the whole DataFlash because the chip sends all of it in one
        // answer. The request is refused before anything is sent when offset plus out's size runs
        // past that size, and only the requested slice is copied out.
        Bytes all(chip.dataFlashSize);
        if (offset + out.size() > all.size() ||
            !call("Read", isp::kx55xQueryBody(isp::kCodeDataFlashRead), all)) {
            return false;
        }
        std::copy_n(all.begin() + offset, out.size(), out.begin());
        return true;
    }
    // Returning true makes the library compare and return the read bytes without descrambling
    // them.
    bool dataFlashReadsPlain() const override { return true; }

    // Nothing is sent: any call logs the error and fails.
    bool statusCommand(std::uint8_t, std::span<const std::uint8_t>, std::span<std::uint8_t>) override {
        log().line(LogLevel::kError, "Not supported by this chip", "该芯片不支持此操作");
        return false;
    }

    // End goes straight through send() rather than call(), so it is not resent after a 55 AA
    // answer; the run flag is built into the body.
    void end(bool run) override { send("End", wrap(isp::kx55xEndBody(run)), false); }

  private:
    Bytes wrap(const Bytes& body) const { return serial_ ? isp::kx55xSerialEnvelope(body) : body; }

    // One body and its answer; a serial frame the chip asks for again goes again.
    bool call(const char* name, const Bytes& body, std::span<std::uint8_t> answer) {
        // The frame is built once and resent unchanged. A failed exchange ends the call at once.
        // Over USB a 55 AA answer is not treated as a request to resend and is returned like any
        // other answer.
        const Bytes frame = wrap(body);
        for (int attempt = 0; attempt <= kRetries; ++attempt) {
            if (!exchange(name, frame, answer)) {
                return false;
            }
            if (!(serial_ && answer.size() >= 2 && answer[0] == 0x55 && answer[1] == 0xAA)) {
                return true;
            }
        }
        // Reached only after every attempt was answered with 55 AA.
        log().line(LogLevel::kError, "Verify Error, Retry", "检验失败，重试");
        return false;
    }

    // Because call() has already dealt with resend requests, statusOk only ever sees the chip's
    // final answer.
    bool command(const char* name, const Bytes& body) {
        std::array<std::uint8_t, 2> answer{};
        return call(name, body, answer) && statusOk(name, answer[0], answer[1]);
    }

    // Body layout: the code; a length byte, which is the data size for DataFlash writes and 2 for
    // other codes; the address low byte, then its high byte; then the data. Address bits above 16
    // are dropped.
    static Bytes bodyWithAddress(std::uint8_t code, std::uint32_t address,
                                 std::span<const std::uint8_t> data) {
        Bytes body{code, static_cast<std::uint8_t>(code == isp::kCodeDataFlashWrite ? data.size() : 2),
                   static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8)};
        body.insert(body.end(), data.begin(), data.end());
        return body;
    }

    // Selects the serial envelope and the 55 AA resend handling.
    bool serial_;
    // Used only to fill the identity's family byte.
    Series series_;
};

}  // namespace

// Builds a session for the KX55x frame format; the caller states whether the link is serial.
std::unique_ptr<FrameSession> makeKx55xSession(std::unique_ptr<ByteLink> link, bool serial, Series series,
                                               SessionContext& context) {
    return std::make_unique<Kx55xSession>(std::move(link), serial, series, context);
}

}  // namespace zyn::isplib
