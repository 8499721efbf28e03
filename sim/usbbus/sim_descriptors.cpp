/*
 * Builds the descriptor bytes that the models return to the bus: an 18-byte device descriptor, and
 * one configuration with a single vendor-class interface, its endpoints and optional filler
 * descriptors, whose total length is filled in last.
 */
#include <algorithm>

#include "sim/usbbus/sim_device_model.h"

namespace zyn::sim {

std::vector<std::uint8_t> buildDeviceDescriptor(std::uint16_t idVendor, std::uint16_t idProduct,
                                                std::uint16_t bcdDevice, std::uint8_t maxPacketSize0) {
    return {18,
            0x01,  // device
            0x00,
            0x02,  // USB 2.00
            0xFF,
            0x00,
            0x00,  // vendor-specific class
            maxPacketSize0,
            static_cast<std::uint8_t>(idVendor),
            static_cast<std::uint8_t>(idVendor >> 8),
            static_cast<std::uint8_t>(idProduct),
            static_cast<std::uint8_t>(idProduct >> 8),
            static_cast<std::uint8_t>(bcdDevice),
            static_cast<std::uint8_t>(bcdDevice >> 8),
            0,
            0,
            0,  // no strings
            1};
}

std::vector<std::uint8_t> buildConfigurationDescriptor(std::span<const SimEndpoint> endpoints,
                                                       std::uint16_t padding) {
    // Bytes 2 and 3 are wTotalLength; they stay zero until the whole descriptor is built. The
    // configuration asks for bMaxPower 50, which means 100 mA in the standard's 2 mA units.
    std::vector<std::uint8_t> out = {9, 0x02, 0, 0, 1, 1, 0, 0x80, 50};
    out.insert(out.end(), {9, 0x04, 0, 0, static_cast<std::uint8_t>(endpoints.size()), 0xFF, 0, 0, 0});
    for (const auto& ep : endpoints) {
        out.insert(out.end(), {7, 0x05, ep.address, static_cast<std::uint8_t>(ep.type),
                               static_cast<std::uint8_t>(ep.maxPacketSize),
                               static_cast<std::uint8_t>(ep.maxPacketSize >> 8), ep.interval});
    }
    // Padding goes out as vendor-specific descriptors of at most 255 bytes.
    std::uint32_t left = padding;
    // Each filler descriptor counts its own 2 header bytes. Padding 300 gives 255 + 45; padding
    // 256 gives 255, and the 1 byte left over is not emitted.
    while (left >= 2) {
        const auto chunk = static_cast<std::uint8_t>(std::min<std::uint32_t>(left, 255));
        out.push_back(chunk);
        out.push_back(0xFF);
        out.insert(out.end(), chunk - 2u, 0);
        left -= chunk;
    }
    // The length is taken after padding, so big-config's 196 bytes of padding bring the total to
    // 256.
    const auto total = static_cast<std::uint16_t>(out.size());
    out[2] = static_cast<std::uint8_t>(total);
    out[3] = static_cast<std::uint8_t>(total >> 8);
    return out;
}

}  // namespace zyn::sim
