/*
 * Builds the byte frames for the two boot loader families, classifies their two-byte acknowledges,
 * parses the KX56x information record and scrambles images with a four-byte download key.
 * Multi-byte fields are written low byte first through putLe16 and putLe32. KX55x bodies are
 * wrapped for a serial line only by kx55xSerialEnvelope. No function keeps state, and only the
 * unseeded DrawDownloadKey reads the clock.
 */
#include "isptool/protocols/exchange/isp_frames.h"

#include <array>
#include <ctime>
#include <random>

namespace zyn::isp {
namespace {

// Writes the low 16 bits of v at positions at and at + 1, low byte first; the vector must already
// hold both positions, as every caller sizes it beforehand.
void putLe16(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    f[at] = static_cast<std::uint8_t>(v);
    f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void putLe32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
    putLe16(f, at, v);
    putLe16(f, at + 2, v >> 16);
}

// Bytes past the span's end read as 0, so a short buffer gives a partial value instead of reading
// beyond it; bytes 34 12 with two missing give 0x1234.
std::uint32_t getLe32(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= std::uint32_t{at + i < b.size() ? b[at + i] : std::uint8_t{0}} << (8 * i);
    }
    return v;
}

}  // namespace

// Codes with two meanings share one display name; codes not listed, such as Identify and the
// configuration codes, give the empty name.
const char* commandDisplayName(std::uint8_t code) {
    switch (code) {
        case kCodeKey:
            return "Key";
        case kCodeErase:
        case kCodeDataFlashErase:
            return "Erase";
        case kCodeProgram:
        case kCodeDataFlashWrite:
            return "Program";
        case kCodeVerifyAll:
        case kCodeVerifyNoConfig:
            return "Verify";
        case kCodeEnd:
            return "End";
        case kCodeDataFlashRead:
            return "Read";
        default:
            return "";
    }
}

bool isSerial(FrameVariant variant) {
    return variant == FrameVariant::kKX56xSerial || variant == FrameVariant::kKX55xSerial;
}

bool isKX55x(FrameVariant variant) {
    return variant == FrameVariant::kKX55xUsb || variant == FrameVariant::kKX55xSerial;
}

std::vector<std::uint8_t> kx56xSerialFrame(std::uint8_t code, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> f(5 + payload.size());
    f[0] = kSerialSync0;
    f[1] = kSerialSync1;
    f[2] = code;
    putLe16(f, 3, static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), f.begin() + 5);
    return f;
}

std::vector<std::uint8_t> kx56xUsbControlFrame(std::uint8_t code, const DownloadKey& key) {
    // End is three bytes and every other code five; only Key fills bytes 1 to 4 with the key, and
    // the rest stay zero.
    std::vector<std::uint8_t> f(code == kCodeEnd ? 3 : 5, 0);
    f[0] = code;
    if (code == kCodeKey) {
        std::copy(key.begin(), key.end(), f.begin() + 1);
    }
    return f;
}

std::vector<std::uint8_t> kx56xUsbChunkFrame(std::uint8_t code, std::uint32_t offset,
                                             std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> f(7 + data.size());
    f[0] = code;
    // The length field holds 16 bits, so a 256-byte chunk writes 00 01.
    putLe16(f, 1, static_cast<std::uint32_t>(data.size()));
    putLe32(f, 3, offset);
    std::copy(data.begin(), data.end(), f.begin() + 7);
    return f;
}

std::vector<std::uint8_t> kx56xUsbIdentifyFrame() {
    // The identify text is 19 characters long, so bytes 20 to 262 stay zero.
    std::vector<std::uint8_t> f(263, 0);
    f[0] = kCodeIdentify;
    std::copy(kKX56xIdentifyText.begin(), kKX56xIdentifyText.end(), f.begin() + 1);
    return f;
}

std::vector<std::uint8_t> kx55xKeyBody(const DownloadKey& key) {
    return {kCodeKey, 4, key[0], key[1], key[2], key[3]};
}

std::vector<std::uint8_t> kx55xEraseBody(std::uint16_t blockAddress) {
    return {kCodeErase, 2, static_cast<std::uint8_t>(blockAddress),
            static_cast<std::uint8_t>(blockAddress >> 8)};
}

std::vector<std::uint8_t> kx55xEndBody(bool runAfterDownload) {
    return {kCodeEnd, 2, static_cast<std::uint8_t>(runAfterDownload ? 1 : 0), 0};
}

std::vector<std::uint8_t> kx55xChunkBody(std::uint8_t code, std::uint16_t address,
                                         std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> f(4 + data.size());
    f[0] = code;
    // The length byte holds only 8 bits, which covers the 60-byte KX55x chunk; the address follows
    // low byte first.
    f[1] = static_cast<std::uint8_t>(data.size());
    putLe16(f, 2, address);
    std::copy(data.begin(), data.end(), f.begin() + 4);
    return f;
}

std::vector<std::uint8_t> kx55xWriteConfigWordBody(std::uint16_t word) {
    return {kCodeWriteConfigWord, 2, static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)};
}

std::vector<std::uint8_t> kx55xQueryBody(std::uint8_t code) {
    return {code, 0};
}

std::vector<std::uint8_t> kx55xIdentifyBody() {
    std::vector<std::uint8_t> f(2 + kKX55xIdentifyText.size());
    f[0] = kCodeIdentify;
    f[1] = static_cast<std::uint8_t>(kKX55xIdentifyText.size());
    std::copy(kKX55xIdentifyText.begin(), kKX55xIdentifyText.end(), f.begin() + 2);
    return f;
}

std::vector<std::uint8_t> kx55xConfigRecordBody(const Kx55xConfigRecordFields& fields) {
    // Bytes left unset stay 0xFF, so without run-after-power-on, bytes 2 to 5 read FF FF FF FF.
    // Byte 6 keeps its upper six bits set: 0xFC with both flags clear and 0xFF with both set.
    std::vector<std::uint8_t> f(10, 0xFF);
    f[0] = kCodeWriteConfigRecord;
    f[1] = 8;
    if (fields.runIapAfterPowerOn) {
        f[2] = 0x57;
        f[3] = 0xA8;
        putLe16(f, 4, fields.iapAddress);
    }
    f[6] = static_cast<std::uint8_t>(0xFC | (fields.serialNoKey ? 1 : 0) | (fields.bootPinOne ? 2 : 0));
    f[7] = 0xFF;
    putLe16(f, 8, fields.configWord);
    return f;
}

std::vector<std::uint8_t> kx55xSerialEnvelope(std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> f;
    f.reserve(body.size() + 3);
    f.push_back(kSerialSync0);
    f.push_back(kSerialSync1);
    // The checksum is the 8-bit sum of the body bytes only, with the sync bytes left out; the body
    // A5 02 01 00 gives A8.
    std::uint8_t sum = 0;
    for (std::uint8_t b : body) {
        f.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    f.push_back(sum);
    return f;
}

// Only the exact pairs below match; 55 AA is a retry request only on a KX55x serial line and falls
// to kOther on every other variant.
AckVerdict classifyAck(FrameVariant variant, std::uint8_t status, std::uint8_t detail) {
    if (status == 0x00 && detail == 0x00) {
        return AckVerdict::kDone;
    }
    if (status == 0x01 && detail == 0x00) {
        return AckVerdict::kRefused;
    }
    if (status == 0x03 && detail == 0x00) {
        return AckVerdict::kWrongModel;
    }
    if (variant == FrameVariant::kKX55xSerial && status == 0x55 && detail == 0xAA) {
        return AckVerdict::kRetry;
    }
    return AckVerdict::kOther;
}

bool parseInformationRecord(std::span<const std::uint8_t> got, InformationRecord& record) {
    // Reset first, so a false return leaves the record zeroed and fields whose bytes did not
    // arrive read 0.
    record = {};
    if (got.size() < 2) {
        return false;
    }
    // At most 18 bytes are read: identity takes bytes 2 to 9, versionDigits bytes 11 to 13, and
    // version bytes 10 to 13 as one little-endian word, so the digits overlap it.
    got = got.first(std::min(got.size(), kInformationLength));
    record.refused = got[0] == 1;
    for (std::size_t i = 0; i < 8; ++i) {
        record.identity[i] = 2 + i < got.size() ? got[2 + i] : 0;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        record.versionDigits[i] = 11 + i < got.size() ? got[11 + i] : 0;
    }
    record.version = getLe32(got, 10);
    // The chip type counts only when its byte arrived.
    record.chipType = got.size() >= 15 ? getLe32(got, 14) : 0;
    return true;
}

std::uint16_t kx55xVersionFromAnswer(std::uint8_t high, std::uint8_t low) {
    // FE 00 and FF 00 become 0x1000; any other pair is returned as high byte then low, so 01 20
    // gives 0x0120.
    const auto v = static_cast<std::uint16_t>(high << 8 | low);
    return (v == 0xFE00 || v == 0xFF00) ? 0x1000 : v;
}

void ScrambleImage(std::span<std::uint8_t> image, std::size_t length, const DownloadKey& key) {
    // The scrambled range is length rounded up to a multiple of 4 but stops at the buffer's end;
    // with length 10 and a 16-byte buffer, bytes 0 to 11 are XORed.
    const std::size_t end = std::min(roundUp4(length), image.size());
    // The key repeated over 16 bytes, so the compiler XORs whole vectors.
    std::array<std::uint8_t, 16> pattern;
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        pattern[j] = key[j % 4];
    }
    std::size_t i = 0;
    // Whole 16-byte blocks go first and the remaining bytes one at a time; because blocks start at
    // multiples of 16, every byte i ends up XORed with key[i % 4].
    for (; i + pattern.size() <= end; i += pattern.size()) {
        for (std::size_t j = 0; j < pattern.size(); ++j) {
            image[i + j] ^= pattern[j];
        }
    }
    for (; i < end; ++i) {
        image[i] ^= key[i % 4];
    }
}

DownloadKey DrawDownloadKey(std::uint32_t seed) {
    // A seeded generator gives the same key for the same seed, and each key byte is the low 8 bits
    // of one draw.
    std::minstd_rand generator(seed);
    DownloadKey key;
    for (auto& b : key) {
        b = static_cast<std::uint8_t>(generator());
    }
    return key;
}

DownloadKey DrawDownloadKey() {
    // The seed is the clock in whole seconds, so keys drawn within the same second are equal.
    return DrawDownloadKey(static_cast<std::uint32_t>(std::time(nullptr)));
}

}  // namespace zyn::isp
