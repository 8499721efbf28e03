#pragma once
// The per-user application profile: sections and keys as the tool kept them
// in its registry area, stored as an INI file under the user's config folder
// ($XDG_CONFIG_HOME/<company>/<app>.ini, else ~/.config/<company>/<app>.ini).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace zyn::platform {

class UserProfile {
  public:
    explicit UserProfile(std::filesystem::path file);

    // The profile of the given application for the current user.
    static UserProfile forApplication(std::string_view company, std::string_view application);

    std::string getString(std::string_view section, std::string_view key, std::string_view defaultValue = {});
    std::int32_t getInt(std::string_view section, std::string_view key, std::int32_t defaultValue);

    // Writes go straight to the file (created with its folder when missing).
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    bool writeInt(std::string_view section, std::string_view key, std::int32_t value);

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::mutex mutex_;  // workers and the UI thread both write
};

}  // namespace zyn::platform
