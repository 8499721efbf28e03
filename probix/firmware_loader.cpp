/*
 * Turns a firmware file into a flat image buffer and returns its length, with 0 for every failure.
 * loadFirmwareImage picks the format from the path, reads the file up to a per-format size limit
 * and passes it to convertFirmware. That function either parses Intel HEX records or copies a
 * binary as it is. It then zero-pads the result to a multiple of four bytes.
 */
#include "probix/firmware_loader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/files/file_io.h"

namespace zyn::probix {
namespace {

std::optional<std::uint8_t> hexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    return std::nullopt;
}

// Two hex digits at text[pos]; the caller has checked that they exist.
std::optional<std::uint8_t> hexByte(std::span<const std::uint8_t> text, std::size_t pos) {
    auto high = hexDigit(text[pos]);
    auto low = hexDigit(text[pos + 1]);
    if (!high || !low) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*high << 4 | *low);
}

// The largest data count a record may carry. The fields buffer holds the count, two address bytes,
// the type, the data and the checksum, so count + 5 bytes.
constexpr std::size_t kMaxRecordCount = 252;
constexpr std::uint32_t kFlashBase = 0x08000000;

}  // namespace

// Reads records one after another and returns only when it meets an end record. The next record
// must start two characters past this record's checksum, and those two characters are not
// examined. Any bad digit, checksum, type or range returns 0.
std::size_t parseIntelHex(std::span<const std::uint8_t> text, ImageBuffer image) {
    if (text.size() < 2) {
        return 0;
    }
    bool firstData = true;
    std::uint32_t base = 0;
    std::uint32_t upper = 0;
    std::uint32_t segment = 0;
    std::size_t length = 0;
    std::size_t pos = 0;
    std::uint8_t fields[kMaxRecordCount + 5];

    for (;;) {
        if (text[pos] != ':' || text.size() - pos < 3) {
            return 0;
        }
        auto count = hexByte(text, pos + 1);
        if (!count || *count > kMaxRecordCount) {
            return 0;
        }
        // ':' + count + address, type, data and checksum as hex digit pairs.
        std::size_t recordChars = 3 + 2 * (std::size_t{*count} + 4);
        if (text.size() - pos < recordChars) {
            return 0;
        }
        fields[0] = *count;
        // Every byte, checksum included, must sum to 0 mod 256.
        std::uint8_t sum = *count;
        for (std::size_t i = 1; i < std::size_t{*count} + 5; ++i) {
            auto byte = hexByte(text, pos + 1 + 2 * i);
            if (!byte) {
                return 0;
            }
            fields[i] = *byte;
            sum = static_cast<std::uint8_t>(sum + *byte);
        }
        if (sum != 0) {
            return 0;
        }
        const std::uint8_t type = fields[3];
        const std::uint8_t* data = fields + 4;
        std::size_t next = 0;
        switch (type) {
            case 0: {
                std::uint32_t address =
                    (std::uint32_t{fields[1]} << 8 | fields[2]) + (upper << 16) + (segment << 4);
                if (firstData) {
                    // The first data record's address becomes the base for every later record.
                    base = address;
                    firstData = false;
                }
                // Unsigned arithmetic: a record below the base wraps to a huge
                // offset and is refused rather than written before the image.
                std::uint32_t offset = address;
                if (address >= kFlashBase) {
                    // With base 0x08000000, address 0x08000400 becomes offset 0x400. Addresses
                    // below 0x08000000 are used as offsets directly.
                    offset = base != 0 ? address - base : address - (upper << 16);
                }
                if (offset >= kHexOffsetLimit) {
                    return 0;
                }
                std::memcpy(image.data() + offset, data, *count);
                // Records may come out of order, so length is the furthest end reached; gaps keep
                // whatever the buffer held.
                length = std::max(length, std::size_t{offset} + *count);
                next = pos + 13 + 2 * std::size_t{*count};
                break;
            }
            case 1:
                // An end record before any data gives length 0, which callers read as failure.
                return length <= kImageCapacity ? length : 0;
            case 2:
            case 4:
                // Address records carry exactly two bytes; any other count
                // would make the fixed record length below lie.
                if (*count != 2) {
                    return 0;
                }
                (type == 2 ? segment : upper) = std::uint32_t{data[0]} << 8 | data[1];
                next = pos + 17;
                break;
            case 3:
            case 5:
                if (*count != 4) {
                    return 0;
                }
                // Start-address records are checked for size and otherwise ignored.
                next = pos + 21;
                break;
            default:
                return 0;
        }
        // At least two characters must follow; text that runs out before an end record returns 0.
        if (next >= text.size() || text.size() - next < 2) {
            return 0;
        }
        pos = next;
    }
}

// Matches ".HEX" or ".BIN" anywhere in the path, ASCII letters only, and HEX wins: "fw.hex.bin" is
// treated as hex.
FirmwareFormat firmwareFormat(std::string_view path) {
    std::string upperPath(path);
    std::transform(upperPath.begin(), upperPath.end(), upperPath.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    if (upperPath.find(".HEX") != std::string::npos) {
        return FirmwareFormat::hex;
    }
    if (upperPath.find(".BIN") != std::string::npos) {
        return FirmwareFormat::binary;
    }
    return FirmwareFormat::unknown;
}

std::size_t convertFirmware(std::string_view path, std::span<const std::uint8_t> file, ImageBuffer image) {
    if (file.empty()) {
        return 0;
    }
    std::size_t length = 0;
    // The format comes from the path alone, not from the file's contents.
    switch (firmwareFormat(path)) {
        case FirmwareFormat::hex:
            length = parseIntelHex(file, image);
            break;
        case FirmwareFormat::binary:
            if (file.size() > kImageCapacity) {
                return 0;
            }
            std::copy(file.begin(), file.end(), image.begin());
            length = file.size();
            break;
        case FirmwareFormat::unknown:
            break;
    }
    if (length == 0) {
        return 0;
    }
    // Words are the unit of transfer; the padding bytes are zero.
    std::size_t padded = (length + 3) & ~std::size_t{3};
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(length),
              image.begin() + static_cast<std::ptrdiff_t>(padded), 0);
    return padded;
}

// A null path or an unrecognised name fails before the file is opened. A read error, including a
// file over the format's limit, also returns 0.
std::size_t loadFirmwareImage(const char* path, ImageBuffer image) {
    if (path == nullptr) {
        return 0;
    }
    const FirmwareFormat format = firmwareFormat(path);
    if (format == FirmwareFormat::unknown) {
        return 0;
    }
    const std::size_t limit = format == FirmwareFormat::hex ? PROBIX_MAX_HEX_FILE : PROBIX_MAX_BINARY_FILE;
    auto file = platform::readWholeFile(path, limit);
    if (!file.ok) {
        return 0;
    }
    return convertFirmware(path, file.bytes, image);
}

}  // namespace zyn::probix
