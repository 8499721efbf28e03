#pragma once
// Per-device numbers: how the user gives them (--serial START[:STEP],
// --serial-format, --mac-pool START/COUNT) and the bytes each one becomes
// in a device's copy of the image. No Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::isp::production {

enum class SerialKind { kLe32, kBe32, kBcd, kAscii, kMac };

struct SerialFormat {
    SerialKind kind = SerialKind::kLe32;
    std::uint32_t width = 4;  // bytes written into the image
};

// The numbers a lot hands out: start, start + step, ... up to last.
struct NumberPlan {
    std::uint64_t start = 0;
    std::uint64_t step = 1;
    std::uint64_t last = 0;  // the largest number the format can hold (or the pool's last)
    SerialFormat format;
    std::uint32_t address = 0;  // where the number goes in the image
};

// Each parser gives the value, or an error text (in Chinese when asked) that
// names the option and what is wrong.
template <typename T>
struct Parsed {
    std::optional<T> value;
    std::string error;
};

struct SerialStart {
    std::uint64_t start = 0;
    std::uint64_t step = 1;
};
// "1000" or "1000:2" (decimal, or hexadecimal with 0x); the step is at least 1.
Parsed<SerialStart> parseSerialStart(std::string_view text, bool chinese = false);
// "le32", "be32", "bcd:N" (N bytes, 1 to 8), "ascii:N" (N digits, 1 to 19) or "mac".
Parsed<SerialFormat> parseSerialFormat(std::string_view text, bool chinese = false);
// "02:00:00:00:00:10/64": the first address and how many there are.
struct MacPool {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};
Parsed<MacPool> parseMacPool(std::string_view text, bool chinese = false);
// An image address: decimal or hexadecimal with 0x.
Parsed<std::uint32_t> parseAddress(std::string_view text, bool chinese = false);

// The largest number the format holds.
std::uint64_t formatLimit(const SerialFormat& format);
// The number's bytes as they go into the image (number <= formatLimit).
std::vector<std::uint8_t> encodeNumber(std::uint64_t number, const SerialFormat& format);
// How logs and the database show the number: decimal, or aa:bb:cc:dd:ee:ff for a MAC address.
std::string numberText(std::uint64_t number, const SerialFormat& format);

}  // namespace zyn::isp::production
