#include "platform/profile/user_profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/locale/language.h"
#include "tests/support/temp_dir.h"

namespace zyn::platform {
namespace {

TEST(UserProfile, LivesUnderTheUsersConfigFolder) {
    test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    auto profile = UserProfile::forApplication("ZYN", "ZYNISPTool");
    EXPECT_EQ(profile.file(), dir / "ZYN" / "ZYNISPTool.ini");

    EXPECT_EQ(profile.getInt("NetSetting", "PORT", 20002), 20002);
    ASSERT_TRUE(profile.writeInt("NetSetting", "PORT", 20003));
    ASSERT_TRUE(profile.writeString("AppPara", "LastHexFile", "/tmp/fw.hex"));
    UserProfile again(profile.file());
    EXPECT_EQ(again.getInt("netsetting", "port", 0), 20003);
    EXPECT_EQ(again.getString("AppPara", "LastHexFile"), "/tmp/fw.hex");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Language, OnlyChinesePrcLocalesChooseChinese) {
    EXPECT_TRUE(localeNameIsChinesePrc("zh_CN.UTF-8"));
    EXPECT_TRUE(localeNameIsChinesePrc("zh_CN"));
    EXPECT_FALSE(localeNameIsChinesePrc("zh_TW.UTF-8"));
    EXPECT_FALSE(localeNameIsChinesePrc("en_US.UTF-8"));
    EXPECT_FALSE(localeNameIsChinesePrc("C"));
}

}  // namespace
}  // namespace zyn::platform
