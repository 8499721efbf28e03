/*
 * Keeps the recent-file list in the user profile, reading four keyed slots and writing all four
 * back on each addition.
 */
#include "isptool/shell/recent_files.h"

namespace zyn::isp::shell {
namespace {

constexpr const char* kSection = "Recent File List";

// Slot i maps to key "File" + (i + 1), so slot 0 is "File1".
std::string keyOf(std::size_t i) {
    return "File" + std::to_string(i + 1);
}

}  // namespace

std::vector<std::string> RecentFiles::list() const {
    std::vector<std::string> files;
    for (std::size_t i = 0; i < kEntries; ++i) {
        std::string file = profile_.getString(kSection, keyOf(i));
        if (!file.empty()) {
            files.push_back(std::move(file));
        }
    }
    return files;
}

void RecentFiles::add(const std::string& file) {
    std::vector<std::string> files = list();
    // Any earlier copy is removed first, so a file is never listed twice.
    std::erase(files, file);
    files.insert(files.begin(), file);
    // All slots are written each time. Slots beyond the list are blanked, and a fifth entry, the
    // oldest, is not written.
    for (std::size_t i = 0; i < kEntries; ++i) {
        profile_.writeString(kSection, keyOf(i), i < files.size() ? files[i] : std::string());
    }
}

}  // namespace zyn::isp::shell
