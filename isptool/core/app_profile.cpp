/*
 * Keeps the network download's listening port in the user profile and steps it after each use:
 * 20002 becomes 20003, and 39999 wraps to 20002.
 */
#include "isptool/core/app_profile.h"

namespace zyn::isp {

std::int32_t readNetPort(platform::UserProfile& profile) {
    return profile.getInt(kSectionNetSetting, kKeyPort, kFirstNetPort);
}

std::int32_t nextNetPort(std::int32_t port) {
    return port + 1 >= kNetPortLimit ? kFirstNetPort : port + 1;
}

void advanceNetPort(platform::UserProfile& profile, std::int32_t usedPort) {
    profile.writeInt(kSectionNetSetting, kKeyPort, nextNetPort(usedPort));
}

}  // namespace zyn::isp
