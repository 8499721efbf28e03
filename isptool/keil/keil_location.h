#pragma once
// Where the Keil C51 IDE lives. On Linux it runs under Wine, so its folder
// is found as Windows programs find it, in the prefix's registry, and the
// Windows path is turned into the prefix's Unix path.

#include <filesystem>
#include <optional>
#include <string_view>

namespace zyn::isp::keil {

// The Wine prefix: $WINEPREFIX, else ~/.wine.
std::filesystem::path winePrefix();

// The Keil folder (the one holding TOOLS.INI and UV4): the C51 product's
// "Path" under Software\Keil\Products\C51 (the 32-bit view of a 64-bit
// prefix too) in system.reg, else in user.reg, without its last folder
// (C51). nullopt when no prefix file names it, the folder is not there, or
// it lies outside the prefix (a drive such as Z: mapped to /, or a link).
std::optional<std::filesystem::path> findKeilFolder(const std::filesystem::path& prefix);

// "C:\Keil\C51" -> <prefix>/dosdevices/c:/Keil/C51, each folder found as
// Windows finds it, without regard to ASCII case. nullopt for a path
// without a drive letter, with "..", or naming something that is not there.
std::optional<std::filesystem::path> unixPath(const std::filesystem::path& prefix,
                                              std::string_view windowsPath);

// Whether `path`, its symbolic links followed, lies inside `folder` (whose
// own links are followed too).
bool staysInside(const std::filesystem::path& folder, const std::filesystem::path& path);

// The entry of `folder` called `name` without regard to ASCII case; the
// exactly named one first. nullopt when there is none.
std::optional<std::filesystem::path> findIgnoringCase(const std::filesystem::path& folder,
                                                      std::string_view name);

}  // namespace zyn::isp::keil
