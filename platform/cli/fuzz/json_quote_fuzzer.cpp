// Any bytes quoted for a JSON line must come out as one JSON string: quoted
// at both ends, no raw control byte, no unescaped quote, valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/cli/json_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string quoted =
        zyn::platform::jsonQuoted(std::string_view(reinterpret_cast<const char*>(data), size));
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
        std::abort();
    }
    bool escaped = false;
    std::size_t continuation = 0;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        const auto c = static_cast<unsigned char>(quoted[i]);
        if (continuation > 0) {
            if ((c & 0xC0) != 0x80) {
                std::abort();
            }
            --continuation;
            continue;
        }
        if (c < 0x20 || (c == '"' && !escaped)) {
            std::abort();
        }
        if (c >= 0x80) {
            continuation = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 99;
            if (continuation == 99) {
                std::abort();
            }
            continue;
        }
        escaped = c == '\\' && !escaped;
    }
    if (continuation != 0 || escaped) {
        std::abort();
    }
    return 0;
}
