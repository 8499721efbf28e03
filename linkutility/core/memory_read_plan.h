#pragma once
// The checks and the word alignment of "Read Chip Flash": the Addr and Size
// texts are hexadecimal digits without prefix; the read starts on a word
// boundary and covers whole words.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zyn::linkutility {

struct MemoryReadPlan {
    std::uint32_t start = 0;  // as the user asked
    std::uint32_t size = 0;
    std::uint32_t alignedStart = 0;  // what is read
    std::uint32_t readLength = 0;
    std::uint32_t showOffset() const { return start - alignedStart; }
};

// Digits only; any other character (a "0x" prefix included) gives 0.
std::uint32_t parseHexText(std::string_view text);

// The plan, or the log message that refuses the request.
std::variant<MemoryReadPlan, std::string> planMemoryRead(std::string_view addressText,
                                                         std::string_view sizeText);

// The probe sends each word most significant byte first: turn every group of
// four back into memory order.
std::vector<std::uint8_t> reverseWordBytes(std::span<const std::uint8_t> data);

}  // namespace zyn::linkutility
