/*
 * Finds the Keil folder inside a Wine prefix. c51Path reads a registry file for the C51 product's
 * Path under either registry view. findKeilFolder removes the C51 folder from that path. unixPath
 * walks the remaining Windows path from the prefix's dosdevices drive, matching each part by
 * findIgnoringCase. staysInside compares canonical paths, so links cannot lead out of a given
 * root; the installer uses it too.
 */
#include "isptool/keil/keil_location.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "isptool/keil/wine_registry.h"
#include "platform/files/file_io.h"
#include "platform/ini/ini_document.h"

namespace zyn::isp::keil {
namespace {

namespace fs = std::filesystem;

// Registry files of a used prefix are a few MiB; a larger one is not read.
constexpr std::uintmax_t kMaxRegistryFile = 64u << 20;

// Tried in order: the native key first, then the 32-bit view of a 64-bit prefix.
constexpr std::string_view kC51Keys[] = {
    "Software\\Keil\\Products\\C51",
    "Software\\Wow6432Node\\Keil\\Products\\C51",
};

std::optional<std::string> c51Path(const fs::path& regFile) {
    const platform::FileReadResult file = platform::readWholeFile(regFile, kMaxRegistryFile);
    if (!file.ok) {
        return std::nullopt;
    }
    const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    for (std::string_view key : kC51Keys) {
        // An empty Path counts as absent, so the next key, and then the next file, is tried.
        if (auto path = findRegistryString(text, key, "Path"); path && !path->empty()) {
            return path;
        }
    }
    return std::nullopt;
}

}  // namespace

fs::path winePrefix() {
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0') {
        return prefix;
    }
    const char* home = std::getenv("HOME");
    // With HOME unset the result is the relative path ".wine".
    return fs::path(home != nullptr ? home : "") / ".wine";
}

bool staysInside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) {
        return false;
    }
    // weakly_canonical lets a file that does not exist yet, such as a new zyn.cdb, be checked
    // through its existing parent.
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) {
        return false;
    }
    // Compares whole components, so /a/bc is not inside /a/b, and the target must go past the
    // root, so the folder itself is not inside it. Example: root /k and target /k/uv4/zyn.cdb
    // mismatch at uv4 once the root is used up, which gives true.
    const auto [rootEnd, targetAt] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    return rootEnd == root.end() && targetAt != target.end();
}

std::optional<fs::path> findIgnoringCase(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    // The exact name wins; otherwise the first case-insensitive match in directory order is
    // returned. An iteration error, such as a missing folder, ends with nullopt.
    if (fs::exists(folder / name, ec)) {
        return folder / name;
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (platform::equalsIgnoreCase(it->path().filename().string(), name)) {
            return it->path();
        }
    }
    return std::nullopt;
}

std::optional<fs::path> unixPath(const fs::path& prefix, std::string_view windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != ':' ||
        !((windowsPath[0] >= 'A' && windowsPath[0] <= 'Z') ||
          (windowsPath[0] >= 'a' && windowsPath[0] <= 'z'))) {
        return std::nullopt;
    }
    // Wine names its drives in lower case: dosdevices/c: -> ../drive_c.
    const char drive[] = {static_cast<char>(windowsPath[0] | 0x20), ':', '\0'};
    // The drive entry must be a directory, or following a link to one, or the whole path fails.
    fs::path path = prefix / "dosdevices" / drive;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        return std::nullopt;
    }
    std::string_view rest = windowsPath.substr(2);
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\\/");
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // Empty parts from doubled or trailing separators are skipped, as is ".". A ".." is
        // refused rather than resolved, so the walk cannot climb above the drive. For example,
        // "C:\Keil\\C51\" walks only Keil and C51.
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == ".." || part.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        std::optional<fs::path> next = findIgnoringCase(path, part);
        if (!next) {
            return std::nullopt;
        }
        path = std::move(*next);
    }
    return path;
}

std::optional<fs::path> findKeilFolder(const fs::path& prefix) {
    for (const char* file : {"system.reg", "user.reg"}) {
        std::optional<std::string> c51 = c51Path(prefix / file);
        if (!c51) {
            continue;
        }
        // The value names the C51 folder; Keil's own folder is the one above it.
        while (!c51->empty() && (c51->back() == '\\' || c51->back() == '/')) {
            c51->pop_back();
        }
        // Example: "C:\Keil\C51\" loses its trailing backslash, the cut falls before C51, and
        // "C:\Keil" is left. A value with no separator moves on to the next file.
        const std::size_t cut = c51->find_last_of("\\/");
        if (cut == std::string::npos) {
            continue;
        }
        std::optional<fs::path> folder = unixPath(prefix, std::string_view(*c51).substr(0, cut));
        std::error_code ec;
        // Refuses a folder reached through a drive mapped outside the prefix or through a link
        // that leaves it.
        if (folder && fs::is_directory(*folder, ec) && staysInside(prefix, *folder)) {
            return folder;
        }
    }
    return std::nullopt;
}

}  // namespace zyn::isp::keil
