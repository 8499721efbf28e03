// Feeds arbitrary text to the INI reader and writer: lookups and integer
// reads must never crash, and a written key must read back after a round
// trip through the text, whatever else the file holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ini/ini_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = zyn::platform::IniDocument::parse(text);
    for (std::string_view key : {"ChipName0", "McuType", "chipid", "dwConfigV", ""}) {
        doc.getString("ZYNCHIP", key);
        doc.getInt("Fuzz", key, -1);
    }
    zyn::platform::parseProfileInt(text);

    if (!doc.setString("Fuzz", "Key", "Value")) {
        std::abort();
    }
    auto again = zyn::platform::IniDocument::parse(doc.text());
    if (again.getString("fuzz", "KEY") != "Value") {
        std::abort();
    }
    return 0;
}
