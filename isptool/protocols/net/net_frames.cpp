/*
 * Encodes and decodes the network boot loader's byte layouts, with no I/O. Fields are
 * little-endian words, except the Set address values and the Connect port, which go high byte
 * first. A UDP request has its magic at 0, command at 4, identity at 8, data length at 16, data
 * from 20 and checksum at 220. A reply has the same layout with the status at 4 and the checksum
 * at 508. A TCP frame has magic, code, sequence and length, data from 16 and the checksum at 4112.
 * The parsers check sizes and lengths before reading beyond the fixed header.
 */
#include "isptool/protocols/net/net_frames.h"

#include <algorithm>

namespace zyn::isp {
namespace {

// Bytes 01 02 03 04 read as 0x04030201; the caller keeps at + 3 inside the span.
std::uint32_t getLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

void putLe32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Writes through a raw pointer, so the caller provides 4 bytes.
void putBe32(std::uint8_t* out, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

}  // namespace

const char* netCommandDisplayName(std::uint8_t code) {
    switch (code) {
        case kNetCodeKey:
            return "Key";
        case kNetCodeErase:
            return "Erase";
        case kNetCodeProgram:
        // 0xB0 and 0xB1 are the DataFlash write and read codes, shown as "Program" and "Read".
        // Unknown codes give an empty name inside the log messages.
        case 0xB0:
            return "Program";
        case kNetCodeVerifyAll:
        case kNetCodeVerifyNoConfig:
            return "Verify";
        case kNetCodeEnd:
            return "End";
        case 0xB1:
            return "Read";
        default:
            return "";
    }
}

// 300 bytes of 0xFF sum to 76500 = 0x12AD4, which is kept as 0x2AD4. Empty data sums to 0.
std::uint32_t netChecksum(std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    for (auto b : data) {
        sum += b;
    }
    return sum & 0xFFFF;
}

std::array<std::uint8_t, kNetRequestSize> buildNetRequest(std::uint32_t command, const NetIdentity& identity,
                                                          std::span<const std::uint8_t> data) {
    // Zero-filled, so the unused data bytes go out as 0. The length and the checksum both cover
    // only the data that was kept.
    std::array<std::uint8_t, kNetRequestSize> request{};
    data = data.first(std::min(data.size(), kNetMaxRequestData));
    putLe32(request, 0, kNetRequestMagic);
    putLe32(request, 4, command);
    std::copy(identity.begin(), identity.end(), request.begin() + 8);
    putLe32(request, 16, static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), request.begin() + kNetHeaderSize);
    putLe32(request, kNetHeaderSize + kNetMaxRequestData, netChecksum(data));
    return request;
}

std::optional<NetReply> parseNetReply(std::span<const std::uint8_t> datagram) {
    // The size check comes first so every fixed offset up to 511 can be read. Keeping n at or
    // below 488 keeps 20 + n within the checksum at 508. A wrong checksum does not reject the
    // reply; it only clears checksumOk for the caller to judge.
    if (datagram.size() != kNetReplySize || getLe32(datagram, 0) != kNetReplyMagic) {
        return std::nullopt;
    }
    const std::uint32_t n = getLe32(datagram, 16);
    if (n > kNetMaxReplyData) {
        return std::nullopt;
    }
    NetReply reply;
    reply.status = getLe32(datagram, 4);
    std::copy_n(datagram.begin() + 8, 8, reply.identity.begin());
    const auto data = datagram.subspan(kNetHeaderSize, n);
    reply.data.assign(data.begin(), data.end());
    reply.checksumOk = netChecksum(data) == getLe32(datagram, kNetHeaderSize + kNetMaxReplyData);
    return reply;
}

NetDeviceRecord searchAnswerRecord(const NetReply& reply) {
    // The answer is copied into 24 zero bytes, so a short answer leaves the later fields at 0.
    // Bytes 0 to 7 are not used here.
    std::array<std::uint8_t, 24> answer{};
    std::copy_n(reply.data.begin(), std::min(reply.data.size(), answer.size()), answer.begin());
    NetDeviceRecord record;
    record.identity = reply.identity;
    record.infoA = getLe32(answer, 8);
    record.infoB = getLe32(answer, 12);
    std::copy_n(answer.begin() + 16, 4, record.version.begin());
    record.chipType = getLe32(answer, 20);
    return record;
}

std::uint32_t recordIpv4(std::uint32_t info) {
    // The octets sit in order in the little-endian word: the first is the low byte.
    return (info & 0xFF) << 24 | ((info >> 8) & 0xFF) << 16 | ((info >> 16) & 0xFF) << 8 | (info >> 24);
}

std::uint32_t ipv4ToInfo(std::uint32_t hostOrderAddress) {
    return recordIpv4(hostOrderAddress);  // the byte swap is its own inverse
}

SearchVerdict judgeSearchedDevice(std::uint32_t chipType, std::uint8_t chipid) {
    // A chip type of 0 means the device reported none. Such a device is kept, unless the selected
    // chip is 'F', in which case it is dropped as having no version.
    if (chipType == 0) {
        return chipid == 'F' ? SearchVerdict::kDropNoVersion : SearchVerdict::kKeep;
    }
    // A reported type must be the selected chip's (for 'F' chips too).
    return chipType == chipid ? SearchVerdict::kKeep : SearchVerdict::kDrop;
}

std::array<std::uint8_t, 10> connectRequestData(const NetIdentity& identity, std::uint16_t port) {
    std::array<std::uint8_t, 10> data{};
    std::copy(identity.begin(), identity.end(), data.begin());
    // Port 20002 = 0x4E22 gives data[8] = 0x4E and data[9] = 0x22.
    data[8] = static_cast<std::uint8_t>(port >> 8);
    data[9] = static_cast<std::uint8_t>(port);
    return data;
}

std::array<std::uint8_t, 12> setAddressRequestData(std::uint32_t ip, std::uint32_t gateway,
                                                   std::uint32_t mask) {
    std::array<std::uint8_t, 12> data{};
    putBe32(data.data(), ip);
    putBe32(data.data() + 4, gateway);
    putBe32(data.data() + 8, mask);
    return data;
}

void buildNetFrame(std::span<std::uint8_t, kNetFrameSize> frame, std::uint8_t code, std::uint32_t sequence,
                   std::span<const std::uint8_t> data) {
    // Data beyond 4096 bytes is cut off. The bytes between the end of the data and the checksum at
    // 4112 are left as they were.
    data = data.first(std::min(data.size(), kNetChunk));
    putLe32(frame, 0, kNetRequestMagic);
    putLe32(frame, 4, code);
    putLe32(frame, 8, sequence);
    putLe32(frame, 12, static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), frame.begin() + 16);
    putLe32(frame, 16 + kNetChunk, netChecksum(data));
}

NetAck parseNetAck(std::span<const std::uint8_t, kNetAckSize> ack) {
    return {getLe32(ack, 0) == kNetReplyMagic, getLe32(ack, 4)};
}

std::optional<std::span<const std::uint8_t>> netFrameData(
    std::span<const std::uint8_t, kNetFrameSize> frame) {
    // Rejecting lengths beyond 4096 keeps the subspan inside the frame before the checksum is
    // compared.
    const std::uint32_t length = getLe32(frame, 12);
    if (length > kNetChunk) {
        return std::nullopt;
    }
    const auto data = frame.subspan(16, length);
    if (netChecksum(data) != getLe32(frame, 16 + kNetChunk)) {
        return std::nullopt;
    }
    return data;
}

}  // namespace zyn::isp
