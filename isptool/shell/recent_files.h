#pragma once
// The recent-file list of the File menu: 4 entries, newest first, kept in
// the profile's "Recent File List" section as File1 to File4, the keys the
// Windows tool's framework used.

#include <string>
#include <vector>

#include "platform/profile/user_profile.h"

namespace zyn::isp::shell {

class RecentFiles {
  public:
    static constexpr std::size_t kEntries = 4;

    explicit RecentFiles(platform::UserProfile& profile) : profile_(profile) {}

    std::vector<std::string> list() const;
    // Puts the file first; an entry already listed moves up, the oldest of
    // five drops out.
    void add(const std::string& file);

  private:
    platform::UserProfile& profile_;
};

}  // namespace zyn::isp::shell
