// Feeds arbitrary text to the Intel HEX parsers with the buffer sizes the
// loaders use; any crash or write outside a buffer is a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "isptool/core/hex_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // User and IAP images are as large as the chip's flash.
    std::vector<std::uint8_t> flash(0x10000);
    std::uint32_t extent = 0;
    zyn::isp::ParseUserHex(text, flash, extent);

    for (bool familyFlag : {true, false}) {
        std::uint32_t iapStart = 0;
        zyn::isp::ParseIapHex(text, flash, familyFlag, extent, iapStart);
    }
    std::uint32_t value = 0;
    zyn::isp::ParseHexString(text, value);
    zyn::isp::ParseHexText(text);
    return 0;
}
