#pragma once
// The boot loaders' command codes and the byte layout of the frames the
// tool sends them: KX56x frames (bare over USB, 61 9E code length payload
// over a serial line) and KX55x frame bodies (code, length byte, fields;
// wrapped in 61 9E ... checksum over a serial line). Plain functions, no I/O.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zyn::isp {

enum IspCode : std::uint8_t {
    kCodeSync = 0x55,         // KX56x serial: answered with one byte 0xAA
    kCodeInformation = 0xAF,  // KX56x: 18-byte information record
    kCodeIdentify = 0xA2,
    kCodeKey = 0xA6,
    kCodeErase = 0xA9,
    kCodeProgram = 0xA8,
    kCodeVerifyAll = 0xA7,       // configuration bits included
    kCodeVerifyNoConfig = 0xA3,  // configuration bits left out
    kCodeEnd = 0xA5,
    kCodeWriteConfigWord = 0xB8,
    kCodeReadConfigWord = 0xB9,
    kCodeWriteConfigRecord = 0xBA,
    kCodeReadVersion = 0xBB,
    kCodeDataFlashErase = 0xB5,
    kCodeDataFlashWrite = 0xB6,
    kCodeDataFlashRead = 0xB7,
};

// The name failure messages show for a code ("" for codes without one).
const char* commandDisplayName(std::uint8_t code);

// The four transports and frame families the tool's own workers speak.
enum class FrameVariant : std::uint8_t { kKX56xUsb, kKX56xSerial, kKX55xUsb, kKX55xSerial };
bool isSerial(FrameVariant variant);
bool isKX55x(FrameVariant variant);

using DownloadKey = std::array<std::uint8_t, 4>;

inline constexpr std::uint8_t kSerialSync0 = 0x61;
inline constexpr std::uint8_t kSerialSync1 = 0x9E;
inline constexpr std::size_t kKX55xMaxBody = 64;
inline constexpr std::size_t kKX56xChunk = 256;
inline constexpr std::size_t kKX55xChunk = 60;
inline constexpr std::size_t kInformationLength = 18;

inline constexpr std::string_view kKX56xIdentifyText = "USB DBG KX563 & ISP";
inline constexpr std::string_view kKX55xIdentifyText = "USB DBG KX559 & ISP";

// KX56x frames ------------------------------------------------------------

// Serial KX56x frame: 61 9E, code, payload length (u16), payload.
std::vector<std::uint8_t> kx56xSerialFrame(std::uint8_t code, std::span<const std::uint8_t> payload);
// USB KX56x control frames: Key (5), Erase (5), End (3).
std::vector<std::uint8_t> kx56xUsbControlFrame(std::uint8_t code, const DownloadKey& key);
// USB KX56x chunk: code, n (u16), image offset (u32), n bytes.
std::vector<std::uint8_t> kx56xUsbChunkFrame(std::uint8_t code, std::uint32_t offset,
                                             std::span<const std::uint8_t> data);
// USB KX56x identify: 0xA2, the identify text, zeros up to 263 bytes.
std::vector<std::uint8_t> kx56xUsbIdentifyFrame();

// KX55x bodies ------------------------------------------------------------

std::vector<std::uint8_t> kx55xKeyBody(const DownloadKey& key);
std::vector<std::uint8_t> kx55xEraseBody(std::uint16_t blockAddress);
std::vector<std::uint8_t> kx55xEndBody(bool runAfterDownload);
std::vector<std::uint8_t> kx55xChunkBody(std::uint8_t code, std::uint16_t address,
                                         std::span<const std::uint8_t> data);
std::vector<std::uint8_t> kx55xWriteConfigWordBody(std::uint16_t word);
std::vector<std::uint8_t> kx55xQueryBody(std::uint8_t code);  // 0xB9, 0xBB: code, 0
std::vector<std::uint8_t> kx55xIdentifyBody();                // 21 bytes
// The configuration record 0xBA.
struct Kx55xConfigRecordFields {
    bool runIapAfterPowerOn = false;  // jump word 57 A8 addr instead of FF FF FF FF
    std::uint16_t iapAddress = 0;
    bool serialNoKey = false;  // option flag bit 0
    bool bootPinOne = false;   // option flag bit 1
    std::uint16_t configWord = 0;
};
std::vector<std::uint8_t> kx55xConfigRecordBody(const Kx55xConfigRecordFields& fields);
// Serial envelope: 61 9E, body, sum of the body bytes modulo 256.
std::vector<std::uint8_t> kx55xSerialEnvelope(std::span<const std::uint8_t> body);

// Acknowledges ------------------------------------------------------------

enum class AckVerdict : std::uint8_t {
    kDone,        // 00 00
    kRefused,     // 01 00: "Handle command %s failed"
    kWrongModel,  // 03 00: "Device model incorrect"
    kRetry,       // 55 AA, KX55x serial only: "Verify Error, Retry"
    kOther,       // anything else; the caller decides
};
AckVerdict classifyAck(FrameVariant variant, std::uint8_t status, std::uint8_t detail);

// KX56x information record (answer to 0xAF).
struct InformationRecord {
    bool refused = false;  // byte 0 is 1
    std::array<std::uint8_t, 8> identity{};
    std::array<std::uint8_t, 3> versionDigits{};
    std::uint32_t version = 0;   // little-endian u32 of bytes 10..13
    std::uint32_t chipType = 0;  // little-endian u32 of bytes 14..17 (bytes not received count as 0)
};
// Parses `got` bytes (at most 18 are looked at); false when fewer than 2 came.
bool parseInformationRecord(std::span<const std::uint8_t> got, InformationRecord& record);

// KX55x version answer: 0xFE00 and 0xFF00 mean 1.00 (0x1000).
std::uint16_t kx55xVersionFromAnswer(std::uint8_t high, std::uint8_t low);

// Scrambling and key ------------------------------------------------------

// XORs bytes 0 .. round-up-to-4(length) - 1 with the key; the buffer must
// hold the rounded length.
void ScrambleImage(std::span<std::uint8_t> image, std::size_t length, const DownloadKey& key);
// A fresh key: a generator seeded with the time in seconds, one byte per draw.
DownloadKey DrawDownloadKey();
DownloadKey DrawDownloadKey(std::uint32_t seed);

inline std::size_t roundUp4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}
inline std::size_t ceilDiv(std::size_t n, std::size_t d) {
    return (n + d - 1) / d;
}

}  // namespace zyn::isp
