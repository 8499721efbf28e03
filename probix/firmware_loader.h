#pragma once
// Turns a firmware file into the flat image sent to the probe: Intel HEX or
// raw binary (chosen by the path), zero-filled, padded to a multiple of 4.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "probix/probix.h"

namespace zyn::probix {

constexpr std::size_t kImageCapacity = PROBIX_MAX_BINARY_FILE;
// HEX data may land only below this image offset.
constexpr std::size_t kHexOffsetLimit = 307200;
static_assert(PROBIX_MAX_HEX_FILE == kHexOffsetLimit * 16);

using ImageBuffer = std::span<std::uint8_t, kImageCapacity>;

// Reads the file and converts it. Returns the image length, 0 on failure.
// The image must be zero-filled on entry. Only files up to the limit of
// their format are read, so a huge file or an endless device is refused
// instead of exhausting memory.
std::size_t loadFirmwareImage(const char* path, ImageBuffer image);

// The format the path names: ".HEX" anywhere in its upper-cased text, else
// ".BIN" anywhere.
enum class FirmwareFormat { unknown, hex, binary };
FirmwareFormat firmwareFormat(std::string_view path);

// The conversion step on bytes already read, for the path given.
std::size_t convertFirmware(std::string_view path, std::span<const std::uint8_t> file, ImageBuffer image);

// Strict Intel HEX: records back to back, each followed by exactly two
// line-end characters, ending with an end-of-file record. 0 on failure.
std::size_t parseIntelHex(std::span<const std::uint8_t> text, ImageBuffer image);

}  // namespace zyn::probix
