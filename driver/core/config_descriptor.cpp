/*
 * Walks a configuration descriptor read from the device. configurationTotalLength takes the
 * little-endian total length from the header so the caller can fetch the whole descriptor.
 * parseFirstInterface then steps through the descriptors by each one's own length byte, keeping
 * the first interface and the endpoints that follow it.
 */
#include "driver/core/config_descriptor.h"

namespace zyn::driver {
namespace {
constexpr std::uint8_t kTypeConfiguration = 0x02;
constexpr std::uint8_t kTypeInterface = 0x04;
constexpr std::uint8_t kTypeEndpoint = 0x05;
}  // namespace

std::optional<std::uint16_t> configurationTotalLength(std::span<const std::uint8_t> header) {
    if (header.size() < 4 || header[1] != kTypeConfiguration || header[0] < 4) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(header[2] | (header[3] << 8));
}

std::optional<FirstInterface> parseFirstInterface(std::span<const std::uint8_t> descriptor) {
    if (descriptor.size() < 9 || descriptor[1] != kTypeConfiguration || descriptor[0] < 9) {
        return std::nullopt;
    }
    std::optional<FirstInterface> found;
    // Walking starts after the configuration header, whose own length byte may be more than 9.
    std::size_t pos = descriptor[0];
    while (pos + 2 <= descriptor.size()) {
        const std::size_t len = descriptor[pos];
        const std::uint8_t type = descriptor[pos + 1];
        if (len < 2 || pos + len > descriptor.size()) {
            break;  // truncated or malformed: keep what was read so far
        }
        if (type == kTypeInterface && len >= 9) {
            // A second interface descriptor ends the walk, so later alternate settings or
            // interfaces add no endpoints.
            if (found) {
                break;
            }
            // The configuration value comes from the configuration header at offset 5; the
            // interface number and alternate setting come from this interface descriptor.
            found = FirstInterface{descriptor[5], descriptor[pos + 2], descriptor[pos + 3], {}};
        } else if (type == kTypeEndpoint && len >= 7 && found) {
            found->endpoints.push_back(
                {descriptor[pos + 2], descriptor[pos + 3],
                 static_cast<std::uint16_t>(descriptor[pos + 4] | (descriptor[pos + 5] << 8))});
        }
        pos += len;
    }
    return found;
}

}  // namespace zyn::driver
