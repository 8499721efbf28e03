// KX56x frames: bare over USB, 61 9E code length payload over a serial line.
// The KX57x, KX32F and KX32V boot loaders speak them too, with their
// configuration written by the library-only command 0xC1.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "sim/isplib/frame_session.h"

namespace zyn::isplib {
namespace {

using isp::DownloadKey;
using Bytes = std::vector<std::uint8_t>;

// DataFlash reads and writes move in whole units of this size over USB, and in units of
// kSerialDataFlashUnit over a serial line.
constexpr std::uint32_t kUsbDataFlashUnit = 256;
constexpr std::uint32_t kSerialDataFlashUnit = 4096;
// USB erases send one 4096-byte unit per frame. Because dataFlashBlock() reports this value,
// DataFlash offsets must be 4096-aligned on either link.
constexpr std::uint32_t kDataFlashEraseUnit = 4096;
// synchronise() sends the sync frame at most this many times before it gives up.
constexpr int kSyncAttempts = 10;

// Appends the low 16 bits of v, low byte first. putLe32 builds on it, so 0x12345678 is written as
// 78 56 34 12.
void putLe16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putLe32(Bytes& b, std::uint32_t v) {
    putLe16(b, v & 0xFFFF);
    putLe16(b, v >> 16);
}

// Drives one chip session. The handshake comes first. key() then stores the download key, which
// USB control frames carry and which writeDataFlash uses to scramble its filler bytes, so key()
// must run before those calls.
class Kx56xSession : public FrameSession {
  public:
    Kx56xSession(std::unique_ptr<ByteLink> link, bool serial, Series series, SessionContext& context)
        : FrameSession(std::move(link), context), serial_(serial), series_(series) {}

    bool handshake(DeviceIdentity& identity) override {
        // A serial link needs the sync byte exchange first; a USB link instead sends an identify
        // frame and checks its status.
        if (serial_ ? !synchronise() : !identify()) {
            return false;
        }
        std::array<std::uint8_t, isp::kInformationLength> answer{};
        if (!exchange("Information", frame(isp::kCodeInformation, {}), answer)) {
            return false;
        }
        isp::InformationRecord record;
        // A record that fails to parse or is marked refused ends the handshake. Otherwise the
        // model, version digits and unique ID all come from this record.
        if (!isp::parseInformationRecord(answer, record) || record.refused) {
            log().line(LogLevel::kError, "Get ver failure", "获取版本出错");
            return false;
        }
        identity.family = familyByte(series_);
        identity.model = static_cast<std::uint8_t>(record.chipType);
        identity.version = {0, record.versionDigits[0], record.versionDigits[1], record.versionDigits[2]};
        identity.uid = record.identity;
        return true;
    }

    bool key(const DownloadKey& key) override {
        // The key is stored before it is sent, and kept even if sending fails, because frame() and
        // writeDataFlash read key_ later.
        key_ = key;
        return control(isp::kCodeKey, "Key", key);
    }

    // A single command erases the code flash, so the chip facts are not used.
    bool eraseFlash(const ChipFacts&) override { return control(isp::kCodeErase, "Erase", {}); }

    bool transfer(Pass pass, std::span<const std::uint8_t> image) override {
        const std::uint8_t code = pass == Pass::kProgram ? isp::kCodeProgram : isp::kCodeVerifyAll;
        const char* name = pass == Pass::kProgram ? "Program" : "Verify";
        for (std::size_t at = 0; at < image.size(); at += isp::kKX56xChunk) {
            const auto chunk = image.subspan(at, std::min(isp::kKX56xChunk, image.size() - at));
            // Serial chunk frames carry only the code and the data; USB frames also carry the
            // chunk's 32-bit offset.
            const Bytes f = serial_ ? isp::kx56xSerialFrame(code, chunk)
                                    : isp::kx56xUsbChunkFrame(code, static_cast<std::uint32_t>(at), chunk);
            std::array<std::uint8_t, 2> answer{};
            if (!exchange(name, f, answer)) {
                return false;
            }
            // Example: a mismatch in the chunk at 0x100 with answer[1] = 8 is reported at 0x100 +
            // 256 - 32 = 0x1E0.
            if (pass == Pass::kVerify && answer[0] == 0x02) {
                // The chip counts the words from the first difference to the end of its 256-byte unit.
                const auto offset = static_cast<std::uint32_t>(at + 256 - std::size_t{4} * answer[1]);
                char text[48];
                std::snprintf(text, sizeof(text), "%s0x%08X",
                              log().text("Wrong head offset: ", "错误首偏移:"), offset);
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
        switch (series_) {
            // The KX57x word goes low byte first as the two-byte payload of command 0xC1, and that
            // command's status decides the result.
            case Series::kKX57x: {
                const std::uint16_t word = options.configurationWord();
                const std::uint8_t payload[2] = {static_cast<std::uint8_t>(word),
                                                 static_cast<std::uint8_t>(word >> 8)};
                return statusCommand(0xC1, payload, {});
            }
            // KX32F and KX32V send their option bytes through the same 0xC1 command.
            case Series::kKX32F:
            case Series::kKX32V:
                return statusCommand(0xC1, options.kx32OptionBytes(), {});
            default:
                return true;  // the option word travels in the image header
        }
    }

    // The library checks DataFlash offsets against this value, so they must be multiples of 4096
    // on both links.
    std::uint32_t dataFlashBlock() const override { return kDataFlashEraseUnit; }

    bool eraseDataFlash(const ChipFacts& chip, std::uint32_t offset, std::uint32_t length) override {
        // A serial erase is not clipped to dataFlashSize here; the library has already checked
        // that offset plus length fits.
        if (serial_) {
            // One frame: the length field holds the low 16 bits of the size.
            return dataFlashCommand(isp::kCodeDataFlashErase, "Erase", length & 0xFFFF, offset, {});
        }
        // USB erases go unit by unit from offset and stop at the end of the range or at
        // dataFlashSize. Offset 0 with length 5000 sends units at 0 and 4096.
        for (std::uint32_t at = offset; at < offset + length && at < chip.dataFlashSize;
             at += kDataFlashEraseUnit) {
            if (!dataFlashCommand(isp::kCodeDataFlashErase, "Erase", kDataFlashEraseUnit, at, {})) {
                return false;
            }
        }
        return true;
    }

    bool writeDataFlash(const ChipFacts&, std::uint32_t offset, std::span<const std::uint8_t> data,
                        std::uint8_t erased) override {
        const std::uint32_t unit = serial_ ? kSerialDataFlashUnit : kUsbDataFlashUnit;
        // Example over USB: 300 bytes go as two 256-byte frames, at offset and at offset + 256.
        // The second frame holds 44 data bytes and 212 filler bytes.
        for (std::size_t at = 0; at < data.size(); at += unit) {
            // Whole units: the tail is filled with the erased value, scrambled
            // as the chip expects it.
            Bytes block(unit, erased);
            const auto part = data.subspan(at, std::min<std::size_t>(unit, data.size() - at));
            std::copy(part.begin(), part.end(), block.begin());
            // The data bytes arrive already scrambled by the library, so only the filler is
            // scrambled here, byte i with key_ byte i mod 4. key_ must therefore hold the key last
            // passed to key().
            for (std::size_t i = part.size(); i < unit; ++i) {
                block[i] ^= key_[i % 4];
            }
            if (!dataFlashCommand(isp::kCodeDataFlashWrite, "Program", unit,
                                  offset + static_cast<std::uint32_t>(at), block)) {
                return false;
            }
        }
        return true;
    }

    // Each request asks for a whole unit at offset + at, and only the part that fits in out is
    // copied. A 300-byte read over USB takes two 256-byte reads and keeps 44 bytes of the second.
    // The bytes are returned exactly as the chip sent them.
    bool readDataFlash(const ChipFacts&, std::uint32_t offset, std::span<std::uint8_t> out) override {
        const std::uint32_t unit = serial_ ? kSerialDataFlashUnit : kUsbDataFlashUnit;
        Bytes block(unit);
        for (std::size_t at = 0; at < out.size(); at += unit) {
            const Bytes f =
                dataFlashFrame(isp::kCodeDataFlashRead, unit, offset + static_cast<std::uint32_t>(at), {});
            if (!exchange("Read", f, block)) {
                return false;
            }
            const std::size_t n = std::min<std::size_t>(unit, out.size() - at);
            std::copy_n(block.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return true;
    }

    // The reply is read as two status bytes followed by answer.size() bytes. Those trailing bytes
    // are copied into answer only after statusOk passes.
    bool statusCommand(std::uint8_t code, std::span<const std::uint8_t> payload,
                       std::span<std::uint8_t> answer) override {
        Bytes f;
        if (serial_) {
            f = isp::kx56xSerialFrame(code, payload);
        } else {
            // USB layout: the code, then the payload length as a 16-bit little-endian field, then
            // the payload.
            f = {code};
            putLe16(f, static_cast<std::uint32_t>(payload.size()));
            f.insert(f.end(), payload.begin(), payload.end());
        }
        Bytes reply(2 + answer.size());
        char name[8];
        // The log name is the code in hex, such as 0xC1, which fits the 8-byte buffer.
        std::snprintf(name, sizeof(name), "0x%02X", code);
        if (!exchange(name, f, reply) || !statusOk(name, reply[0], reply[1])) {
            return false;
        }
        std::copy(reply.begin() + 2, reply.end(), answer.begin());
        return true;
    }

    // This family sends no run flag. Over USB the End frame is a control frame carrying key_.
    void end(bool) override { send("End", frame(isp::kCodeEnd, {}), false); }

  private:
    // Serial frames carry the payload. Over USB, Information goes as the code plus a zero byte,
    // and every other code becomes a control frame carrying the stored key, with the payload
    // ignored.
    Bytes frame(std::uint8_t code, std::span<const std::uint8_t> payload) const {
        if (serial_) {
            return isp::kx56xSerialFrame(code, payload);
        }
        if (code == isp::kCodeInformation) {
            return {code, 0};
        }
        return isp::kx56xUsbControlFrame(code, key_);
    }

    // The key is passed in explicitly so that key() can send the new key. On a serial line only
    // the Key command carries it as payload; other codes go with an empty payload.
    bool control(std::uint8_t code, const char* name, const DownloadKey& key) {
        const Bytes f =
            serial_ ? isp::kx56xSerialFrame(code, code == isp::kCodeKey ? std::span<const std::uint8_t>(key)
                                                                        : std::span<const std::uint8_t>())
                    : isp::kx56xUsbControlFrame(code, key);
        std::array<std::uint8_t, 2> answer{};
        return exchange(name, f, answer) && statusOk(name, answer[0], answer[1]);
    }

    // Used only over USB; a status other than ok fails the handshake.
    bool identify() {
        std::array<std::uint8_t, 2> answer{};
        return exchange("Identify", isp::kx56xUsbIdentifyFrame(), answer) &&
               statusOk("Identify", answer[0], answer[1]);
    }

    // Each attempt sends the sync frame and reads one byte. Only a single 0xAA byte counts, and a
    // failed or empty read counts as no answer. A failed send ends the loop at once.
    bool synchronise() {
        const Bytes sync = isp::kx56xSerialFrame(isp::kCodeSync, {});
        for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
            std::array<std::uint8_t, 1> answer{};
            if (!send("Sync", sync)) {
                return false;
            }
            if (link().read(answer).value_or(0) == 1 && answer[0] == 0xAA) {
                return true;
            }
        }
        log().line(LogLevel::kError, "Handshake failed", "握手失败");
        return false;
    }

    // USB: code, 0, length (u16), offset (u32), data; serial payload: length, offset, data.
    Bytes dataFlashFrame(std::uint8_t code, std::uint32_t length, std::uint32_t offset,
                         std::span<const std::uint8_t> data) const {
        // Example over USB: a 256-byte read at offset 0x1000 becomes code, 00, 00 01, 00 10 00 00.
        // The serial form wraps the same fields without the zero byte.
        Bytes fields;
        putLe16(fields, length);
        putLe32(fields, offset);
        fields.insert(fields.end(), data.begin(), data.end());
        if (serial_) {
            return isp::kx56xSerialFrame(code, fields);
        }
        Bytes f{code, 0};
        f.insert(f.end(), fields.begin(), fields.end());
        return f;
    }

    // Sends one DataFlash frame and checks its two status bytes. Reads call exchange directly
    // instead, because their answer is data.
    bool dataFlashCommand(std::uint8_t code, const char* name, std::uint32_t length, std::uint32_t offset,
                          std::span<const std::uint8_t> data) {
        std::array<std::uint8_t, 2> answer{};
        return exchange(name, dataFlashFrame(code, length, offset, data), answer) &&
               statusOk(name, answer[0], answer[1]);
    }

    bool serial_;
    Series series_;
    // All zero until key() runs; frame(), end() and writeDataFlash read it.
    DownloadKey key_{};
};

}  // namespace

// Builds a session for the KX56x frame format; the series chooses how writeConfiguration behaves.
std::unique_ptr<FrameSession> makeKx56xSession(std::unique_ptr<ByteLink> link, bool serial, Series series,
                                               SessionContext& context) {
    return std::make_unique<Kx56xSession>(std::move(link), serial, series, context);
}

}  // namespace zyn::isplib
