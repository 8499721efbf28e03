/*
 * Maps a profile to one INI file path and reads or writes single values through the INI helpers. A
 * mutex makes each read or write run alone.
 */
#include "platform/profile/user_profile.h"

#include <cstdlib>
#include <system_error>

#include "platform/ini/ini_document.h"

namespace zyn::platform {

UserProfile::UserProfile(std::filesystem::path file) : file_(std::move(file)) {}

UserProfile UserProfile::forApplication(std::string_view company, std::string_view application) {
    std::filesystem::path base;
    // An empty variable counts as unset. Example: with no XDG_CONFIG_HOME, HOME=/home/u, company c
    // and application a, the file is /home/u/.config/c/a.ini.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return UserProfile(base / company / (std::string(application) + ".ini"));
}

std::string UserProfile::getString(std::string_view section, std::string_view key,
                                   std::string_view defaultValue) {
    std::lock_guard lock(mutex_);
    auto v = readProfileValue(file_.string(), section, key);
    return v ? *v : std::string(defaultValue);
}

std::int32_t UserProfile::getInt(std::string_view section, std::string_view key, std::int32_t defaultValue) {
    std::lock_guard lock(mutex_);
    return readProfileInt(file_.string(), section, key, defaultValue);
}

bool UserProfile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // A failure to create the folder is ignored here; the result of the write below is what is
    // returned.
    std::filesystem::create_directories(file_.parent_path(), ec);
    return writeProfileString(file_.string(), section, key, value);
}

bool UserProfile::writeInt(std::string_view section, std::string_view key, std::int32_t value) {
    // No lock here: writeString takes the mutex, and one thread must not lock a std::mutex twice.
    return writeString(section, key, std::to_string(value));
}

}  // namespace zyn::platform
