#pragma once
// Keys of the application profile (per user) and the rules for the values
// that change as the tool runs.

#include <cstdint>
#include <string>

#include "platform/profile/user_profile.h"

namespace zyn::isp {

inline constexpr const char* kProfileCompany = "ZYN";
inline constexpr const char* kProfileApplication = "ZYNISPTool";

inline constexpr const char* kSectionAppPara = "AppPara";
inline constexpr const char* kKeyLastHexFile = "LastHexFile";
inline constexpr const char* kKeyLastIapHexFile = "LastIAPHexFile";
inline constexpr const char* kKeyChipType = "ChipType";

inline constexpr const char* kSectionNetSetting = "NetSetting";
inline constexpr const char* kKeyPort = "PORT";
inline constexpr const char* kKeyIpAddress = "IPAddress";
inline constexpr const char* kKeyGateway = "Getway";  // the stored key name, misspelt as it always was
inline constexpr const char* kKeyMask = "Mask";

inline constexpr std::int32_t kFirstNetPort = 20002;
inline constexpr std::int32_t kNetPortLimit = 40000;

// The TCP port the network download listens on next.
std::int32_t readNetPort(platform::UserProfile& profile);

// The port after `port`: one up, back to 20002 when that reaches 40000.
std::int32_t nextNetPort(std::int32_t port);

// Stores the port to use after this one.
void advanceNetPort(platform::UserProfile& profile, std::int32_t usedPort);

}  // namespace zyn::isp
