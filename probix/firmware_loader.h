#pragma once
// Turns a firmware file into the flat image sent to the probe: Intel HEX or
// raw binary (chosen by the path), zero-filled, padded to a multiple of 4.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zyn::probix {

constexpr std::size_t kImageCapacity = 614400;
// HEX data may land only below this image offset.
constexpr std::size_t kHexOffsetLimit = 307200;

using ImageBuffer = std::span<std::uint8_t, kImageCapacity>;

// Reads the file and converts it. Returns the image length, 0 on failure.
// The image must be zero-filled on entry.
std::size_t loadFirmwareImage(const char* path, ImageBuffer image);

// The conversion step on bytes already read, for the path given.
std::size_t convertFirmware(std::string_view path, std::span<const std::uint8_t> file, ImageBuffer image);

// Strict Intel HEX: records back to back, each followed by exactly two
// line-end characters, ending with an end-of-file record. 0 on failure.
std::size_t parseIntelHex(std::span<const std::uint8_t> text, ImageBuffer image);

}  // namespace zyn::probix
