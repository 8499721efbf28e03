/*
 * Checks UserProfile and the locale check. A profile lives at
 * XDG_CONFIG_HOME/vendor/application.ini, and its ints and strings survive a reopen. A file over 1
 * MiB reads as defaults and refuses writes, so it is never shrunk. A profile reached through a
 * symbolic link is rewritten at its target, and only zh_CN locales choose Chinese.
 */
#include "platform/profile/user_profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/locale/language.h"
#include "tests/support/temp_dir.h"

namespace zyn::platform {
namespace {

TEST(UserProfile, LivesUnderTheUsersConfigFolder) {
    test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    auto profile = UserProfile::forApplication("ZYN", "ZYNISPTool");
    // The vendor becomes a folder and the application name becomes the file name with .ini.
    EXPECT_EQ(profile.file(), dir / "ZYN" / "ZYNISPTool.ini");

    EXPECT_EQ(profile.getInt("NetSetting", "PORT", 20002), 20002);
    ASSERT_TRUE(profile.writeInt("NetSetting", "PORT", 20003));
    ASSERT_TRUE(profile.writeString("AppPara", "LastHexFile", "/tmp/fw.hex"));
    // A second object on the same path reads what the first wrote, and names still match
    // case-insensitively.
    UserProfile again(profile.file());
    EXPECT_EQ(again.getInt("netsetting", "port", 0), 20003);
    EXPECT_EQ(again.getString("AppPara", "LastHexFile"), "/tmp/fw.hex");
    ::unsetenv("XDG_CONFIG_HOME");
}

// A profile larger than 1 MiB is not read: its keys give the defaults, and a
// write fails instead of replacing it with a file holding one key.
TEST(UserProfile, AnOversizedProfileIsUnreadableAndKeptAsItIs) {
    test::TempDir dir;
    const std::string key = "\r\n[NetSetting]\r\nPORT=31337\r\n";
    // The padding plus the key comes to exactly 1 << 20 bytes, the largest size still read.
    const auto path = dir.write("p.ini", std::string((1u << 20) - key.size(), ' ') + key);
    UserProfile profile(path);
    EXPECT_EQ(profile.getInt("NetSetting", "PORT", 20002), 31337) << "1 MiB is still read";

    // One byte more, on the same object: the file is read again on each call.
    dir.write("p.ini", std::string((1u << 20) + 1 - key.size(), ' ') + key);
    EXPECT_EQ(profile.getInt("NetSetting", "PORT", 20002), 20002);
    EXPECT_EQ(profile.getString("NetSetting", "PORT", "none"), "none");
    EXPECT_FALSE(profile.writeInt("NetSetting", "PORT", 20003));
    // The refused write leaves the oversized file at its full size.
    EXPECT_EQ(std::filesystem::file_size(path), (1u << 20) + 1);
}

// A profile kept elsewhere behind a symbolic link (dotfiles) stays a link.
TEST(UserProfile, ASymlinkedProfileIsWrittenThrough) {
    test::TempDir dir;
    const auto real = dir.write("dotfiles.ini", "[AppPara]\r\nLastHexFile=a.hex\r\n");
    std::filesystem::create_symlink(real, dir / "ZYNISPTool.ini");
    UserProfile profile(dir / "ZYNISPTool.ini");
    ASSERT_TRUE(profile.writeInt("NetSetting", "PORT", 20003));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "ZYNISPTool.ini"));
    // The new section is appended in the target, following its CR LF line ends.
    EXPECT_EQ(test::readText(real), "[AppPara]\r\nLastHexFile=a.hex\r\n[NetSetting]\r\nPORT=20003\r\n");
}

TEST(Language, OnlyChinesePrcLocalesChooseChinese) {
    EXPECT_TRUE(localeNameIsChinesePrc("zh_CN.UTF-8"));
    // A locale with or without an encoding suffix counts, but any other region or language does
    // not.
    EXPECT_TRUE(localeNameIsChinesePrc("zh_CN"));
    EXPECT_FALSE(localeNameIsChinesePrc("zh_TW.UTF-8"));
    EXPECT_FALSE(localeNameIsChinesePrc("en_US.UTF-8"));
    EXPECT_FALSE(localeNameIsChinesePrc("C"));
}

}  // namespace
}  // namespace zyn::platform
