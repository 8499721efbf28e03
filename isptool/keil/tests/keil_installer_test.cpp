// The installer on a Keil folder on disk: the database file in UV4, the
// entry in TOOLS.INI, names in any case, and every way it can fail.

#include "isptool/keil/keil_installer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "isptool/keil/tools_ini.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp::keil {
namespace {

namespace fs = std::filesystem;

// Any bytes do here; the tests only check that they reach zyn.cdb unchanged.
constexpr std::string_view kDatabase = "; database\r\n$$Device:KX551\r\n";
// A [C51] section after [UV2], with CR LF line ends; as the first test shows, the entry goes in
// just before [C51].
constexpr std::string_view kToolsIni =
    "[UV2]\r\nORGANIZATION=\"ZYN\"\r\n\r\n[C51]\r\nPATH=\"C:\\Keil\\C51\\\"\r\n";

class KeilInstaller : public ::testing::Test {
  protected:
    // Each test starts with a lower-case uv4 folder and a mixed-case Tools.Ini, so the installer
    // must find both without regard to case.
    KeilInstaller() {
        fs::create_directories(dir / "uv4");
        dir.write("Tools.Ini", kToolsIni);
    }
    std::string toolsIni() const { return test::readText(dir / "Tools.Ini"); }

    test::TempDir dir;
};

TEST_F(KeilInstaller, WritesTheDatabaseAndRegistersItOnce) {
    EXPECT_EQ(installKeilDatabase(dir.path(), kDatabase), KeilResult::kInstalled);
    EXPECT_EQ(test::readText(dir / "uv4" / "zyn.cdb"), kDatabase);
    const std::string installed = toolsIni();
    // The entry and one CR LF sit right before the [C51] line, after the blank line, and every
    // other byte is unchanged.
    EXPECT_EQ(installed, "[UV2]\r\nORGANIZATION=\"ZYN\"\r\n\r\n" + std::string(kDatabaseEntry) +
                             "\r\n[C51]\r\nPATH=\"C:\\Keil\\C51\\\"\r\n");

    // Again: TOOLS.INI is left as it is, the database written again.
    dir.write("uv4/zyn.cdb", "stale");
    // "stale" shows that the second run rewrites the database even though TOOLS.INI is left alone.
    EXPECT_EQ(installKeilDatabase(dir.path(), kDatabase), KeilResult::kAlreadyInstalled);
    EXPECT_EQ(toolsIni(), installed);
    EXPECT_EQ(test::readText(dir / "uv4" / "zyn.cdb"), kDatabase);
    // No temporary is left beside either file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "uv4"), fs::directory_iterator()), 1);
}

TEST_F(KeilInstaller, ReplacesADatabaseOfAnyCaseAndTakesAFolderWithATrailingSlash) {
    dir.write("uv4/ZYN.cdb", "old");
    // The trailing slash must not change what is found. The existing ZYN.cdb keeps its case, and
    // no second, lower-case file appears.
    EXPECT_EQ(installKeilDatabase(dir.path().string() + "/", kDatabase), KeilResult::kInstalled);
    EXPECT_EQ(test::readText(dir / "uv4" / "ZYN.cdb"), kDatabase);
    EXPECT_FALSE(fs::exists(dir / "uv4" / "zyn.cdb"));
}

TEST_F(KeilInstaller, ReportsEachFailureAndKeepsTheFileWhole) {
    struct Case {
        const char* name;
        std::function<void(const test::TempDir&)> setUp;
        KeilResult result;
    } cases[] = {
        {"no UV4 folder", [](const test::TempDir& d) { fs::remove(d / "uv4"); }, KeilResult::kDatabaseFailed},
        {"the database name is a folder",
         [](const test::TempDir& d) { fs::create_directory(d / "uv4" / "ZYN.CDB"); },
         KeilResult::kDatabaseFailed},
        {"no TOOLS.INI", [](const test::TempDir& d) { fs::remove(d / "Tools.Ini"); },
         KeilResult::kIniOpenFailed},
        {"TOOLS.INI is a folder",
         [](const test::TempDir& d) {
             fs::remove(d / "Tools.Ini");
             // Only an upper-case TOOLS.INI exists, and it is a folder; the case-insensitive
             // lookup finds it, and the result is kIniOpenFailed rather than a read failure.
             fs::create_directory(d / "TOOLS.INI");
         },
         KeilResult::kIniOpenFailed},
        {"an empty TOOLS.INI", [](const test::TempDir& d) { d.write("Tools.Ini", ""); },
         KeilResult::kIniInvalid},
        {"a TOOLS.INI too large to be one",
         [](const test::TempDir& d) { d.write("Tools.Ini", std::string((4u << 20) + 1, 'x')); },
         KeilResult::kIniInvalid},
        {"no C51 section", [](const test::TempDir& d) { d.write("Tools.Ini", "[UV2]\r\nA=1\r\n"); },
         KeilResult::kIniNoC51Section},
    };
    // Each case gets a fresh Keil folder, so one case's setup cannot affect the next.
    for (const auto& c : cases) {
        test::TempDir keil;
        fs::create_directories(keil / "uv4");
        keil.write("Tools.Ini", kToolsIni);
        c.setUp(keil);
        // before is empty when no regular Tools.Ini is left, and then there is nothing to compare.
        const std::string before =
            fs::is_regular_file(keil / "Tools.Ini") ? test::readText(keil / "Tools.Ini") : "";
        EXPECT_EQ(installKeilDatabase(keil.path(), kDatabase), c.result) << c.name;
        // Every failure must leave TOOLS.INI byte for byte as it was, even where the failure comes
        // after the database was written.
        if (fs::is_regular_file(keil / "Tools.Ini")) {
            EXPECT_EQ(test::readText(keil / "Tools.Ini"), before) << c.name;
        }
    }
}

// The writes replace a link's target: a link that leads out of the Keil
// folder is refused and nothing anywhere changes; one inside it is followed.
TEST_F(KeilInstaller, LinksOutOfTheKeilFolderAreRefused) {
    struct Case {
        const char* name;
        std::function<void(const test::TempDir& keil, const fs::path& victim)> setUp;
    } cases[] = {
        {"ZYN.CDB",
         [](const test::TempDir& k, const fs::path& v) { fs::create_symlink(v, k / "uv4" / "ZYN.CDB"); }},
        {"TOOLS.INI",
         [](const test::TempDir& k, const fs::path& v) {
             fs::remove(k / "Tools.Ini");
             fs::create_symlink(v, k / "TOOLS.INI");
         }},
        {"UV4",
         [](const test::TempDir& k, const fs::path& v) {
             fs::remove_all(k / "uv4");
             // UV4 now leads to the victim's folder, where the lookup finds zyn.cdb as ZYN.CDB;
             // its canonical path lies outside the Keil folder, so it is refused.
             fs::create_symlink(v.parent_path(), k / "UV4");
         }},
    };
    for (const auto& c : cases) {
        test::TempDir keil;
        test::TempDir elsewhere;
        fs::create_directories(keil / "uv4");
        keil.write("Tools.Ini", kToolsIni);
        // The victim holds TOOLS.INI text, so a write through the TOOLS.INI link would be a valid
        // edit and would show. The victim must stay unchanged, and its folder must still hold only
        // the victim, with no temporary.
        const fs::path victim = elsewhere.write("zyn.cdb", std::string(kToolsIni));
        c.setUp(keil, victim);
        EXPECT_EQ(installKeilDatabase(keil.path(), kDatabase), KeilResult::kLinkOutside) << c.name;
        EXPECT_EQ(test::readText(victim), kToolsIni) << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1)
            << c.name;
    }
    // A TOOLS.INI linked to a file inside the folder is still written through.
    fs::create_directories(dir / "conf");
    fs::rename(dir / "Tools.Ini", dir / "conf" / "tools.ini");
    // A relative link that resolves inside the Keil folder passes staysInside. The entry lands in
    // conf/tools.ini, and Tools.Ini is still a link afterwards.
    fs::create_symlink("conf/tools.ini", dir / "Tools.Ini");
    EXPECT_EQ(installKeilDatabase(dir.path(), kDatabase), KeilResult::kInstalled);
    EXPECT_TRUE(fs::is_symlink(dir / "Tools.Ini"));
    EXPECT_NE(test::readText(dir / "conf" / "tools.ini").find(kDatabaseEntry), std::string::npos);
}

// Permissions do not hold root back, so these run as a user only.
TEST_F(KeilInstaller, ATOOLSINIWeMayNotChangeIsLeftAlone) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write anything";
    }
    // A read-only TOOLS.INI fails the access check before it is read, giving kIniOpenFailed.
    fs::permissions(dir / "Tools.Ini", fs::perms::owner_read);
    EXPECT_EQ(installKeilDatabase(dir.path(), kDatabase), KeilResult::kIniOpenFailed);
    fs::permissions(dir / "Tools.Ini", fs::perms::owner_read | fs::perms::owner_write);
    // TOOLS.INI is writable, but its folder no longer allows new entries, so the temporary for the
    // atomic write cannot be made and the result is kIniWriteFailed. uv4 keeps its own
    // permissions, so the database step still succeeds.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(installKeilDatabase(dir.path(), kDatabase), KeilResult::kIniWriteFailed);
    // Permissions are restored before the final check, so the folder can be read and later
    // removed.
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(toolsIni(), kToolsIni);
}

// Covers all eleven results, each in both languages; only kInstalled and kAlreadyInstalled count
// as success.
TEST(KeilMessages, EachResultHasItsTextInBothLanguages) {
    struct Case {
        KeilResult result;
        const char* en;
        const char* zh;
        bool succeeded;
    } cases[] = {
        {KeilResult::kInstalled, "Succeed to add ZYN MCU database.", "ZYN MCU库添加成功.", true},
        {KeilResult::kAlreadyInstalled, "The config file is updated.", "配置文件已更新.", true},
        {KeilResult::kDatabaseFailed, "Fail to release .cdb file.", "释放资源文件失败.", false},
        {KeilResult::kIniOpenFailed, "Fail to open .INI file.", "打开配置文件失败.", false},
        {KeilResult::kIniInvalid, "Invalid file.", "无效的文件.", false},
        {KeilResult::kIniNoMemory1, "Fail to malloc#1.", "内存分配失败#1.", false},
        {KeilResult::kIniNoMemory2, "Fail to malloc#2.", "内存分配失败#2.", false},
        {KeilResult::kIniReadFailed, "Fail to read .INI file.", "读取配置文件失败.", false},
        {KeilResult::kIniNoC51Section, "Can not find the key code.", "未找到指定配置文件内容.", false},
        {KeilResult::kLinkOutside, "A symbolic link in the Keil folder leads out of it; nothing was written.",
         "KEIL目录中的符号链接指向目录之外, 未写入任何文件.", false},
        {KeilResult::kIniWriteFailed, "Fail to write .INI file.", "写入配置文件失败.", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keilMessage(c.result, false), c.en);
        EXPECT_EQ(keilMessage(c.result, true), c.zh);
        EXPECT_EQ(keilSucceeded(c.result), c.succeeded) << c.en;
    }
    EXPECT_EQ(keilFolderUnknownMessage(false),
              "Faile to open regedit,please choose install path of KEIL(directory of TOOLS.INI)!");
    EXPECT_EQ(keilFolderUnknownMessage(true), "注册表操作失败，请手动选择KEIL安装路径(TOOLS.INI所在目录)!");
    EXPECT_EQ(keilFolderDialogTitle(false), "KEIL install path");
    EXPECT_EQ(keilFolderDialogTitle(true), "KEIL安装路径");
}

}  // namespace
}  // namespace zyn::isp::keil
