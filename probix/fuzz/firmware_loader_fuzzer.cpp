// Feeds arbitrary file contents to the firmware loader, as HEX and as binary.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "probix/firmware_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto buffer = std::make_unique<std::uint8_t[]>(zyn::probix::kImageCapacity);
    zyn::probix::ImageBuffer image(buffer.get(), zyn::probix::kImageCapacity);
    // An exact-size copy, so reading one byte too far is caught.
    auto copy = std::make_unique<std::uint8_t[]>(size);
    std::copy(data, data + size, copy.get());
    std::span<const std::uint8_t> file(copy.get(), size);
    zyn::probix::convertFirmware("fuzz.hex", file, image);
    zyn::probix::convertFirmware("fuzz.bin", file, image);
    return 0;
}
