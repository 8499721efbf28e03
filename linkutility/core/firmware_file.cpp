/*
 * Rebuilds why the probe library found no image in a firmware file by repeating its checks in
 * order: the name's extension, the size limit for that kind, whether the file reads at all, and
 * whether it is empty. A file that passes all of them is reported as HEX the library does not take
 * or, for a binary, as giving no image.
 */
#include "linkutility/core/firmware_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/file_io.h"
#include "probix/probix.h"

namespace zyn::linkutility {

std::string firmwareFileProblem(const std::string& path) {
    const std::string prefix = "Firmware file " + path + ": ";
    std::string upper = path;
    // Uppercases ASCII letters only, so "fw.Hex" matches as "FW.HEX"; other bytes stay as they
    // are.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    // The library looks for ".HEX" first, then ".BIN", anywhere in the path.
    const bool hex = upper.find(".HEX") != std::string::npos;
    if (!hex && upper.find(".BIN") == std::string::npos) {
        return prefix + "neither a .hex nor a .bin file";
    }
    const std::size_t limit = hex ? PROBIX_MAX_HEX_FILE : PROBIX_MAX_BINARY_FILE;
    const auto file = platform::readWholeFile(path, limit);
    if (!file.ok && file.error == EFBIG) {
        return prefix + "too large, the probe library takes at most " + std::to_string(limit) + " bytes";
    }
    if (!file.ok) {
        return prefix + std::strerror(file.error);
    }
    if (file.bytes.empty()) {
        return prefix + "empty";
    }
    if (hex) {
        return prefix +
               "not Intel HEX as the probe library takes it (records ending in CR LF, an end record, data "
               "within 0x4B000 bytes)";
    }
    return prefix + "no image in it";
}

}  // namespace zyn::linkutility
