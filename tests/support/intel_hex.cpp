/*
 * Writes Intel HEX text. record() emits the colon, length, big-endian offset, type, data and
 * checksum as uppercase hex pairs, and the named methods supply the type and payload. hexImage
 * cuts an image into data records under type 04 records, and patternBytes makes reproducible
 * bytes.
 */
#include "tests/support/intel_hex.h"

#include <cstdio>

namespace zyn::test {

IntelHexWriter& IntelHexWriter::record(std::uint8_t type, std::uint16_t offset,
                                       std::span<const std::uint8_t> bytes) {
    char pair[3];
    auto put = [&](std::uint8_t b) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text_ += pair;
    };
    // bytes must hold at most 255 entries, the most a length byte can state.
    auto length = static_cast<std::uint8_t>(bytes.size());
    std::uint8_t sum = static_cast<std::uint8_t>(length + (offset >> 8) + (offset & 0xFF) + type);
    text_ += ':';
    put(length);
    put(static_cast<std::uint8_t>(offset >> 8));
    put(static_cast<std::uint8_t>(offset & 0xFF));
    put(type);
    for (auto b : bytes) {
        put(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    // This is the two's complement of the byte sum: the end record sums to 01 and gets FF. A zero
    // sum gives 0x100, which the cast makes 00.
    put(static_cast<std::uint8_t>(0x100 - sum));
    text_ += "\r\n";
    return *this;
}

IntelHexWriter& IntelHexWriter::data(std::uint16_t offset, std::span<const std::uint8_t> bytes) {
    return record(0x00, offset, bytes);
}

IntelHexWriter& IntelHexWriter::data(std::uint16_t offset, std::initializer_list<std::uint8_t> bytes) {
    return record(0x00, offset, std::span(bytes.begin(), bytes.size()));
}

IntelHexWriter& IntelHexWriter::segment(std::uint16_t esa) {
    const std::uint8_t b[] = {static_cast<std::uint8_t>(esa >> 8), static_cast<std::uint8_t>(esa)};
    return record(0x02, 0, b);
}

IntelHexWriter& IntelHexWriter::linear(std::uint16_t ela) {
    const std::uint8_t b[] = {static_cast<std::uint8_t>(ela >> 8), static_cast<std::uint8_t>(ela)};
    return record(0x04, 0, b);
}

IntelHexWriter& IntelHexWriter::startLinear(std::uint32_t address) {
    const std::uint8_t b[] = {static_cast<std::uint8_t>(address >> 24),
                              static_cast<std::uint8_t>(address >> 16),
                              static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    return record(0x05, 0, b);
}

IntelHexWriter& IntelHexWriter::end() {
    return record(0x01, 0, {});
}

std::string hexImage(std::span<const std::uint8_t> image, std::uint32_t base, std::size_t perRecord) {
    IntelHexWriter hex;
    // No address has this upper half, so the first pass always writes a type 04 record, even for
    // base 0.
    std::uint32_t currentEla = 0xFFFFFFFF;
    for (std::size_t i = 0; i < image.size();) {
        std::uint32_t address = base + static_cast<std::uint32_t>(i);
        if ((address >> 16) != currentEla) {
            currentEla = address >> 16;
            hex.linear(static_cast<std::uint16_t>(currentEla));
        }
        // Records never cross a 64 KiB boundary.
        std::size_t room = 0x10000 - (address & 0xFFFF);
        std::size_t n = std::min({perRecord, image.size() - i, room});
        hex.data(static_cast<std::uint16_t>(address & 0xFFFF), image.subspan(i, n));
        i += n;
    }
    hex.end();
    return hex.text();
}

std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    // A seed of 0 still starts at 1, away from the zero state that the xorshift steps never leave;
    // each entry takes the low byte of the next state.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return bytes;
}

}  // namespace zyn::test
