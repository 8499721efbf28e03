#pragma once
// Builds Intel HEX texts for tests, fuzz seeds and benchmarks: records with
// correct checksums and CR LF line ends, plus ways to break them on purpose.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace zyn::test {

class IntelHexWriter {
  public:
    IntelHexWriter& data(std::uint16_t offset, std::span<const std::uint8_t> bytes);
    IntelHexWriter& data(std::uint16_t offset, std::initializer_list<std::uint8_t> bytes);
    IntelHexWriter& segment(std::uint16_t esa);          // type 02
    IntelHexWriter& linear(std::uint16_t ela);           // type 04
    IntelHexWriter& startLinear(std::uint32_t address);  // type 05
    IntelHexWriter& end();                               // type 01
    // A record of any type, length byte and checksum computed.
    IntelHexWriter& record(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> bytes);

    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// An image of `size` bytes at `base` as HEX records of `perRecord` data bytes,
// with extended linear records at every 64 KiB boundary.
std::string hexImage(std::span<const std::uint8_t> image, std::uint32_t base, std::size_t perRecord = 16);

// Deterministic pseudo-random bytes.
std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint32_t seed = 1);

}  // namespace zyn::test
