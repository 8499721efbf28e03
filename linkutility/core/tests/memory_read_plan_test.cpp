/*
 * Tests planMemoryRead, which turns hex address and size text either into a word-aligned read plan
 * or into the error text to log. Also tests reverseWordBytes, which flips the byte order inside
 * each four-byte group.
 */
#include "linkutility/core/memory_read_plan.h"

#include <gtest/gtest.h>

namespace zyn::linkutility {
namespace {

// The start rounds down to a multiple of 4 and the length rounds up to the asked end. For example,
// 8000002 with size 6 asks for 0x8000002 to 0x8000007, so the read starts at 0x8000000, takes 8
// bytes, and the asked bytes begin at offset 2.
TEST(MemoryReadPlan, AlignsToWholeWords) {
    struct Case {
        const char* address;
        const char* size;
        std::uint32_t alignedStart, readLength, offset;
    } cases[] = {
        {"8000002", "6", 0x8000000, 8, 2},   {"8000000", "10000", 0x8000000, 0x10000, 0},
        {"800fffe", "2", 0x800FFFC, 4, 2},   {"1FFFF800", "100", 0x1FFFF800, 0x100, 0},
        {"1ffff7e9", "3", 0x1FFFF7E8, 4, 1},
    };
    for (const auto& c : cases) {
        auto plan = planMemoryRead(c.address, c.size);
        ASSERT_TRUE(std::holds_alternative<MemoryReadPlan>(plan)) << c.address;
        auto p = std::get<MemoryReadPlan>(plan);
        EXPECT_EQ(p.alignedStart, c.alignedStart) << c.address;
        EXPECT_EQ(p.readLength, c.readLength) << c.address;
        EXPECT_EQ(p.showOffset(), c.offset) << c.address;
    }
}

// A 0x prefix or an empty address is invalid, and an address outside both windows gets the range
// message. A size of zero or a size that is not hex gets the more-than-zero message. The size
// limit is whatever remains to the window's end: 1 byte from 0x800FFFF, and 0x700 bytes from
// 0x1FFFF900.
TEST(MemoryReadPlan, RefusesWithTheUtilityMessages) {
    const std::string range =
        "The memory start address should between 0x8000000~0x800FFFF or 0x1FFFF000~0x1FFFFFFF!";
    struct Case {
        const char* address;
        const char* size;
        std::string message;
    } cases[] = {
        {"0x8000000", "10", "The memory start address to read is invalid!"},
        {"", "10", "The memory start address to read is invalid!"},
        {"20000000", "10", range},
        {"7FFFFFF", "10", range},
        {"8010000", "10", range},
        {"8000000", "0", "The memory size should more than 0x00!"},
        {"8000000", "1g", "The memory size should more than 0x00!"},
        {"800FFFF", "2", "The memory size should between 0x01~0x1!"},
        {"1FFFF900", "800", "The memory size should between 0x01~0x700!"},
        {"1FFFFFFF", "FFFFFFFF", "The memory size should between 0x01~0x1!"},
    };
    for (const auto& c : cases) {
        auto plan = planMemoryRead(c.address, c.size);
        ASSERT_TRUE(std::holds_alternative<std::string>(plan)) << c.address;
        EXPECT_EQ(std::get<std::string>(plan), c.message) << c.address << " " << c.size;
    }
}

TEST(MemoryReadPlan, ReversesEveryGroupOfFour) {
    std::vector<std::uint8_t> data{4, 3, 2, 1, 8, 7, 6, 5, 10, 9};
    // The length stays at ten, and the two bytes of the partial last group come back as 0, 0
    // rather than as 9, 10.
    EXPECT_EQ(reverseWordBytes(data), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
}

}  // namespace
}  // namespace zyn::linkutility
