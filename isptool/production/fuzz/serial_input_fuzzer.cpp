// Feeds arbitrary text to the parsers of the serial-number options and
// writes every number they accept; any crash or overflow is a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "isptool/production/serial_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zyn::isp::production;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto format = parseSerialFormat(text);
    const auto start = parseSerialStart(text);
    const auto pool = parseMacPool(text);
    parseAddress(text);
    if (format.value) {
        const std::uint64_t limit = formatLimit(*format.value);
        encodeNumber(limit, *format.value);
        numberText(limit, *format.value);
        if (start.value && start.value->start <= limit) {
            encodeNumber(start.value->start, *format.value);
        }
    }
    if (pool.value) {
        const SerialFormat mac{SerialKind::kMac, 6};
        encodeNumber(pool.value->first + pool.value->count - 1, mac);
        numberText(pool.value->first, mac);
    }
    return 0;
}
