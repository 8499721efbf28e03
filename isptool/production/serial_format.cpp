/*
 * Parses the lot options into numbers and turns each device number into the bytes and text it is
 * written and logged as. Each parser returns Parsed with either a value or an English or Chinese
 * error that quotes the user's input. The limits keep the numbers within a signed 64-bit integer,
 * and formatLimit gives each format's largest number so that encodeNumber is asked only for
 * numbers its width can hold.
 */
#include "isptool/production/serial_format.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "isptool/core/text_format.h"

namespace zyn::isp::production {
namespace {

// The databases keep numbers as signed 64-bit integers.
constexpr std::uint64_t kLargestNumber = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Reads decimal, or hexadecimal after 0x or 0X, so "0x3FF0" gives 16368. A bare "0x" stays decimal
// and fails, as do signs, empty text, trailing characters and values above 64 bits.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> parseWidth(std::string_view text, std::uint32_t largest) {
    const auto value = parseNumber(text);
    if (!value || *value < 1 || *value > largest) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

// Callers pass at most 19 digits, and 10^19 still fits in 64 bits.
std::uint64_t tenTo(std::uint32_t digits) {
    std::uint64_t value = 1;
    for (std::uint32_t i = 0; i < digits; ++i) {
        value *= 10;
    }
    return value;
}

}  // namespace

Parsed<SerialStart> parseSerialStart(std::string_view text, bool chinese) {
    const std::size_t colon = text.find(':');
    // Without a colon, substr takes the whole text and the step is 1: "1000" gives {1000, 1},
    // "1000:2" gives {1000, 2}, and "1000:0" is refused.
    const auto start = parseNumber(text.substr(0, colon));
    const auto step = colon == std::string_view::npos ? std::optional<std::uint64_t>(1)
                                                      : parseNumber(text.substr(colon + 1));
    if (!start || !step || *step == 0 || *start > kLargestNumber || *step > kLargestNumber) {
        return {std::nullopt, ZYN_TR(chinese, "--serial takes START or START:STEP (a step of at least 1): ",
                                     "--serial 应为 START 或 START:STEP (步长至少为1): ") +
                                  std::string(text)};
    }
    return {SerialStart{*start, *step}, {}};
}

Parsed<SerialFormat> parseSerialFormat(std::string_view text, bool chinese) {
    if (text == "le32") {
        return {SerialFormat{SerialKind::kLe32, 4}, {}};
    }
    if (text == "be32") {
        return {SerialFormat{SerialKind::kBe32, 4}, {}};
    }
    if (text == "mac") {
        return {SerialFormat{SerialKind::kMac, 6}, {}};
    }
    if (text.starts_with("bcd:")) {
        // bcd:N counts bytes of two digits each, so it allows up to 16 digits; ascii:N counts
        // digits, up to 19.
        if (const auto width = parseWidth(text.substr(4), 8)) {
            return {SerialFormat{SerialKind::kBcd, *width}, {}};
        }
    } else if (text.starts_with("ascii:")) {
        if (const auto width = parseWidth(text.substr(6), 19)) {
            return {SerialFormat{SerialKind::kAscii, *width}, {}};
        }
    }
    return {std::nullopt,
            std::string(ZYN_TR(
                chinese,
                "--serial-format takes le32, be32, bcd:N (1 to 8 bytes), ascii:N (1 to 19 digits) or mac: ",
                "--serial-format 应为 le32, be32, bcd:N (1至8字节), ascii:N (1至19位) 或 mac: ")) +
                std::string(text)};
}

Parsed<MacPool> parseMacPool(std::string_view text, bool chinese) {
    const std::string error = ZYN_TR(chinese, "--mac-pool takes START/COUNT, e.g. 02:00:00:00:00:10/64: ",
                                     "--mac-pool 应为 START/COUNT, 例如 02:00:00:00:00:10/64: ") +
                              std::string(text);
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return {std::nullopt, error};
    }
    const std::string_view mac = text.substr(0, slash);
    std::uint64_t first = 0;
    std::size_t pos = 0;
    // Each octet must be exactly two hex digits, with a colon before every octet but the first.
    // limit stops from_chars at two characters, so a one-digit octet fails the length check. The
    // octets build a 48-bit number: 02:00:00:00:00:10 gives 0x020000000010.
    for (int octet = 0; octet < 6; ++octet) {
        if (octet > 0) {
            if (pos >= mac.size() || mac[pos] != ':') {
                return {std::nullopt, error};
            }
            ++pos;
        }
        unsigned value = 0;
        const char* begin = mac.data() + pos;
        const char* limit = mac.data() + std::min(mac.size(), pos + 2);
        const auto [end, fault] = std::from_chars(begin, limit, value, 16);
        if (fault != std::errc() || end - begin != 2) {
            return {std::nullopt, error};
        }
        pos += 2;
        first = (first << 8) | value;
    }
    const auto count = parseNumber(text.substr(slash + 1));
    constexpr std::uint64_t kSpace = std::uint64_t{1} << 48;
    // The pool must end inside the 48-bit space, which keeps first + count - 1 at most 2^48 - 1.
    // Text after the sixth octet is refused.
    if (pos != mac.size() || !count || *count == 0 || *count > kSpace - first) {
        return {std::nullopt, error};
    }
    return {MacPool{first, *count}, {}};
}

Parsed<std::uint32_t> parseAddress(std::string_view text, bool chinese) {
    const auto value = parseNumber(text);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
        return {std::nullopt, ZYN_TR(chinese, "--serial-at takes an image address (0x3FF0 or 16368): ",
                                     "--serial-at 应为映像地址 (0x3FF0 或 16368): ") +
                                  std::string(text)};
    }
    return {static_cast<std::uint32_t>(*value), {}};
}

std::uint64_t formatLimit(const SerialFormat& format) {
    switch (format.kind) {
        case SerialKind::kLe32:
        case SerialKind::kBe32:
            return std::numeric_limits<std::uint32_t>::max();
        case SerialKind::kBcd:
            // bcd:8 holds 16 digits, giving 10^16 - 1. ascii:19 would reach 10^19 - 1, which the
            // signed 64-bit cap cuts down.
            return std::min(kLargestNumber, tenTo(2 * format.width) - 1);
        case SerialKind::kAscii:
            return std::min(kLargestNumber, tenTo(format.width) - 1);
        case SerialKind::kMac:
            return (std::uint64_t{1} << 48) - 1;
    }
    return 0;
}

std::vector<std::uint8_t> encodeNumber(std::uint64_t number, const SerialFormat& format) {
    std::vector<std::uint8_t> bytes(format.width);
    switch (format.kind) {
        case SerialKind::kLe32:
            // Least significant byte first: 1000 (0x3E8) becomes E8 03 00 00.
            for (std::size_t i = 0; i < 4; ++i) {
                bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
            }
            break;
        case SerialKind::kBe32:
        case SerialKind::kMac:
            // Most significant byte first across the whole width: be32 0x01020304 gives 01 02 03
            // 04, and mac fills six bytes.
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[bytes.size() - 1 - i] = static_cast<std::uint8_t>(number >> (8 * i));
            }
            break;
        case SerialKind::kBcd:
            // Most significant digits first, two to a byte.
            for (std::size_t i = bytes.size(); i-- > 0;) {
                // Each byte takes the next two digits from the right, so 1234 in bcd:2 gives 0x12
                // 0x34. Digits beyond the width are dropped, hence number <= formatLimit.
                const auto low = static_cast<std::uint8_t>(number % 10);
                number /= 10;
                const auto high = static_cast<std::uint8_t>(number % 10);
                number /= 10;
                bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
            }
            break;
        case SerialKind::kAscii:
            // Zero-padded decimal digits: 42 in ascii:5 gives "00042".
            for (std::size_t i = bytes.size(); i-- > 0;) {
                bytes[i] = static_cast<std::uint8_t>('0' + number % 10);
                number /= 10;
            }
            break;
    }
    return bytes;
}

std::string numberText(std::uint64_t number, const SerialFormat& format) {
    if (format.kind != SerialKind::kMac) {
        return std::to_string(number);
    }
    // Room for seventeen characters and the terminator; the bytes are printed high first, in
    // lowercase hex.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x",
                  static_cast<unsigned>((number >> 40) & 0xFF), static_cast<unsigned>((number >> 32) & 0xFF),
                  static_cast<unsigned>((number >> 24) & 0xFF), static_cast<unsigned>((number >> 16) & 0xFF),
                  static_cast<unsigned>((number >> 8) & 0xFF), static_cast<unsigned>(number & 0xFF));
    return text;
}

}  // namespace zyn::isp::production
