/*
 * Turns the hexadecimal Addr and Size texts of a flash read into a checked plan widened to whole
 * words, and puts the probe's byte order back for display. planMemoryRead uses parseHexText for
 * both texts, where 0 stands for any text it cannot take.
 */
#include "linkutility/core/memory_read_plan.h"

#include <cstdio>

namespace zyn::linkutility {

// Empty text, a non-digit, or a value above 0xFFFFFFFF all give 0; "BB8" gives 3000.
std::uint32_t parseHexText(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) {
            return 0;
        }
        // More digits than an address holds cannot name a valid range.
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu) {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::variant<MemoryReadPlan, std::string> planMemoryRead(std::string_view addressText,
                                                         std::string_view sizeText) {
    MemoryReadPlan plan;
    plan.start = parseHexText(addressText);
    if (plan.start == 0) {
        return std::string("The memory start address to read is invalid!");
    }
    plan.size = parseHexText(sizeText);
    const std::uint32_t start = plan.start;
    if (start < 0x8000000 || (start > 0x800FFFF && start < 0x1FFFF000) || start > 0x1FFFFFFF) {
        return std::string(
            "The memory start address should between 0x8000000~0x800FFFF or 0x1FFFF000~0x1FFFFFFF!");
    }
    if (plan.size == 0) {
        return std::string("The memory size should more than 0x00!");
    }
    // The sum is taken in 64 bits so a large size cannot wrap past the limit, which is the end of
    // the window the start lies in.
    const std::uint64_t end = std::uint64_t{start} + plan.size;
    const std::uint64_t limit = start <= 0x800FFFF ? 0x8010000 : 0x20000000;
    if (end > limit) {
        char message[64];
        std::snprintf(message, sizeof message, "The memory size should between 0x01~0x%x!",
                      static_cast<unsigned>(limit - start));
        return std::string(message);
    }
    plan.alignedStart = start & ~3u;
    // Example: start 0x8000002 and size 5 give end 0x8000007, alignedStart 0x8000000, readLength
    // (7 + 3) & ~3 = 8, and showOffset() 2.
    plan.readLength = static_cast<std::uint32_t>((end - plan.alignedStart + 3) & ~std::uint64_t{3});
    return plan;
}

std::vector<std::uint8_t> reverseWordBytes(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> result(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Byte i takes the byte at the mirrored place in its own group of four: 0 from 3, 1 from
        // 2, 2 from 1, and 3 from 0.
        std::size_t from = 4 * (i / 4) + 3 - i % 4;
        // A short tail (a read that ended early) keeps the bytes it has.
        result[i] = from < data.size() ? data[from] : 0;
    }
    return result;
}

}  // namespace zyn::linkutility
