// Configuration descriptors come from the device: any bytes must parse safely.

#include <cstdint>
#include <vector>

#include "driver/core/config_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> exact(data, data + size);  // exact-size copy so overreads are caught
    (void)zyn::driver::configurationTotalLength(exact);
    (void)zyn::driver::parseFirstInterface(exact);
    return 0;
}
