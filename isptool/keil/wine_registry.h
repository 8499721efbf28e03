#pragma once
// Reads one string value out of a Wine registry file (system.reg, user.reg):
// the text files in which Wine keeps a prefix's registry. The files belong
// to whoever owns the prefix, so any bytes are taken: a line that does not
// parse is skipped, never trusted.

#include <optional>
#include <string>
#include <string_view>

namespace zyn::isp::keil {

// The data of the string value `valueName` of the key `keyPath`, both
// written as Windows shows them ("Software\Keil\Products\C51", "Path") and
// compared without regard to ASCII case, as the registry compares names.
// Escapes are decoded (\\, \", \n, \xNNNN as UTF-16 units, octal); the text
// comes back as UTF-8. nullopt when the key or the value is missing or the
// value is not a string (REG_SZ or REG_EXPAND_SZ).
std::optional<std::string> findRegistryString(std::string_view regFile, std::string_view keyPath,
                                              std::string_view valueName);

}  // namespace zyn::isp::keil
