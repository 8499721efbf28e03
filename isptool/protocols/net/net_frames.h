#pragma once
// The network boot loader's datagrams and frames: the 224-byte UDP requests
// and 512-byte replies that find a chip and make it connect, the search
// answer that becomes a network device record, and the 4116-byte TCP
// frames with their 512-byte acknowledges. Plain functions, no I/O; every
// parser takes untrusted bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zyn::isp {

inline constexpr std::uint32_t kNetRequestMagic = 0x000057AB;
inline constexpr std::uint32_t kNetReplyMagic = 0x000055AA;

inline constexpr std::size_t kNetRequestSize = 224;
inline constexpr std::size_t kNetReplySize = 512;
inline constexpr std::size_t kNetHeaderSize = 20;
inline constexpr std::size_t kNetMaxRequestData = 200;  // up to the checksum at 220
inline constexpr std::size_t kNetMaxReplyData = 488;    // up to the checksum at 508

inline constexpr std::size_t kNetFrameSize = 4116;
inline constexpr std::size_t kNetAckSize = 512;
inline constexpr std::size_t kNetChunk = 4096;

// UDP commands.
enum NetUdpCommand : std::uint32_t {
    kNetSearch = 0xA8,
    kNetConnect = 0xA9,
    kNetStart = 0xAA,
    kNetStop = 0xAB,
    kNetRun = 0xAC,
    kNetSetAddress = 0xAD,
};

// TCP frame commands; the network boot loader numbers them its own way.
enum NetFrameCode : std::uint8_t {
    kNetCodeEnd = 0xA1,
    kNetCodeErase = 0xA3,
    kNetCodeVerifyAll = 0xA4,  // configuration bits included
    kNetCodeProgram = 0xA5,
    kNetCodeVerifyNoConfig = 0xA6,
    kNetCodeKey = 0xA7,
    kNetCodeDataFlashWrite = 0xB0,
    kNetCodeDataFlashRead = 0xB1,
};
const char* netCommandDisplayName(std::uint8_t code);

using NetIdentity = std::array<std::uint8_t, 8>;  // MAC address in bytes 0-5

// Sum of the bytes, truncated to 16 bits.
std::uint32_t netChecksum(std::span<const std::uint8_t> data);

// A request datagram; data beyond 200 bytes is cut off.
std::array<std::uint8_t, kNetRequestSize> buildNetRequest(std::uint32_t command, const NetIdentity& identity,
                                                          std::span<const std::uint8_t> data);

struct NetReply {
    std::uint32_t status = 0;
    NetIdentity identity{};
    std::vector<std::uint8_t> data;
    bool checksumOk = false;
};
// A reply datagram: exactly 512 bytes with the reply magic and a data
// length that fits. Anything else is not a reply.
std::optional<NetReply> parseNetReply(std::span<const std::uint8_t> datagram);

// One device found by a search.
struct NetDeviceRecord {
    NetIdentity identity{};
    std::array<std::uint8_t, 4> version{};
    std::uint32_t infoA = 0;  // search answer bytes 8-11: the device's IPv4 address, octets in order
    std::uint32_t infoB = 0;  // bytes 12-15: its subnet mask
    std::uint32_t chipType = 0;
};
// The record of a search answer; answer bytes that did not come count as 0.
NetDeviceRecord searchAnswerRecord(const NetReply& reply);
// Info A / B as a host-order IPv4 address (the octets are stored in order).
std::uint32_t recordIpv4(std::uint32_t info);
std::uint32_t ipv4ToInfo(std::uint32_t hostOrderAddress);

// Whether a search keeps a device for the selected chip's chip-type byte.
enum class SearchVerdict { kKeep, kDrop, kDropNoVersion };
SearchVerdict judgeSearchedDevice(std::uint32_t chipType, std::uint8_t chipid);

// Data of the Connect request: identity, then the device-side port high byte first.
std::array<std::uint8_t, 10> connectRequestData(const NetIdentity& identity, std::uint16_t port);
// Data of Set address: IP address, gateway, mask (host-order values) in network byte order.
std::array<std::uint8_t, 12> setAddressRequestData(std::uint32_t ip, std::uint32_t gateway,
                                                   std::uint32_t mask);

// Writes a TCP frame into the 4116-byte buffer: header, the data (at most
// 4096 bytes) and the checksum; bytes after the data keep what they held.
void buildNetFrame(std::span<std::uint8_t, kNetFrameSize> frame, std::uint8_t code, std::uint32_t sequence,
                   std::span<const std::uint8_t> data);

struct NetAck {
    bool magicOk = false;
    std::uint32_t error = 0;  // 0 = success
};
NetAck parseNetAck(std::span<const std::uint8_t, kNetAckSize> ack);

// The data a TCP frame carries (a DataFlash read's answer): none when its
// length is beyond 4096 bytes or its checksum does not match.
std::optional<std::span<const std::uint8_t>> netFrameData(std::span<const std::uint8_t, kNetFrameSize> frame);

}  // namespace zyn::isp
