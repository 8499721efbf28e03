#pragma once
// Reads the first interface out of a USB configuration descriptor. The bytes
// come from the device, so every length is checked against the buffer.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zyn::driver {

struct EndpointDescriptor {
    std::uint8_t address;
    std::uint8_t attributes;
    std::uint16_t maxPacketSize;
};

struct FirstInterface {
    std::uint8_t configurationValue;
    std::uint8_t interfaceNumber;
    std::uint8_t alternateSetting;
    std::vector<EndpointDescriptor> endpoints;
};

// Total length announced by a configuration descriptor header, or nullopt
// when the header is not one.
std::optional<std::uint16_t> configurationTotalLength(std::span<const std::uint8_t> header);

// The first interface descriptor and the endpoint descriptors that follow it
// (up to the next interface); nullopt when there is no interface.
std::optional<FirstInterface> parseFirstInterface(std::span<const std::uint8_t> descriptor);

}  // namespace zyn::driver
