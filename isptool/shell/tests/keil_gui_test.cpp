// Add  ZYN MCU Database to Keil from the menu, on a fake Wine prefix: the
// Keil folder from the prefix's registry, or chosen in the folder dialog
// after the tool's message; judged by TOOLS.INI and the database on disk.

#include <QFileDialog>
#include <cstdlib>

#include "isptool/keil/tools_ini.h"
#include "isptool/shell/tests/gui_test_support.h"

namespace zyn::isp::shell::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToolsIni =
    "[UV2]\r\nORGANIZATION=\"ZYN\"\r\n\r\n[C51]\r\nPATH=\"C:\\Keil_v5\\C51\\\"\r\n";

class KeilGuiTest : public GuiTest {
  protected:
    KeilGuiTest() {
        // Keil as its installer leaves it, in the prefix's drive C.
        fs::create_directories(keil() / "c51");
        fs::create_directories(keil() / "Uv4");
        dir.write("wine/drive_c/Keil_v5/Tools.INI", kToolsIni);
        fs::create_directories(dir / "wine" / "dosdevices");
        fs::create_directory_symlink("../drive_c", dir / "wine" / "dosdevices" / "c:");
        ::setenv("WINEPREFIX", (dir / "wine").c_str(), 1);
    }
    ~KeilGuiTest() override { ::unsetenv("WINEPREFIX"); }

    fs::path keil() const { return dir / "wine" / "drive_c" / "Keil_v5"; }
    void registerKeil() const {
        dir.write("wine/system.reg",
                  "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
                  "[Software\\\\Wow6432Node\\\\Keil\\\\Products\\\\C51] 1700000000\n"
                  "\"Path\"=\"C:\\\\KEIL_V5\\\\C51\"\n");
    }
    std::string toolsIni() const { return zyn::test::readText(keil() / "Tools.INI"); }
    // Installed: the entry ends the UV2 section, the database lists our chips.
    void expectInstalled() const {
        EXPECT_EQ(toolsIni(), "[UV2]\r\nORGANIZATION=\"ZYN\"\r\n\r\n" + std::string(keil::kDatabaseEntry) +
                                  "\r\n[C51]\r\nPATH=\"C:\\Keil_v5\\C51\\\"\r\n");
        const std::string cdb = zyn::test::readText(keil() / "Uv4" / "zyn.cdb");
        for (const char* chip : {"KX551", "KX559C", "KX541", "KX549C"}) {
            EXPECT_NE(cdb.find("$$Device:" + std::string(chip) + "\r\n"), std::string::npos) << chip;
        }
        EXPECT_EQ(cdb.find("$$Device:KX561"), std::string::npos);
    }
};

TEST_F(KeilGuiTest, InstallsIntoTheKeilTheWinePrefixNames) {
    registerKeil();
    openFrame();
    clickMenu(kCmdKeil);
    EXPECT_EQ(acknowledgeMessage(), QStringLiteral("Succeed to add ZYN MCU database."));
    expectInstalled();

    // Once is enough: the second time TOOLS.INI stays as it is.
    clickMenu(kCmdChinese);
    clickMenu(kCmdKeil);
    EXPECT_EQ(acknowledgeMessage(), QStringLiteral("配置文件已更新."));
    expectInstalled();
}

TEST_F(KeilGuiTest, AsksForTheFolderWhenThePrefixNamesNone) {
    struct Case {
        const char* name;
        bool chinese;
        const char* message;
        const char* title;
    } cases[] = {
        {"English", false,
         "Faile to open regedit,please choose install path of KEIL(directory of TOOLS.INI)!",
         "KEIL install path"},
        {"Chinese", true, "注册表操作失败，请手动选择KEIL安装路径(TOOLS.INI所在目录)!", "KEIL安装路径"},
    };
    for (const auto& c : cases) {
        openFrame(c.chinese);
        // Cancelled: nothing is written.
        clickMenu(kCmdKeil);
        EXPECT_EQ(acknowledgeMessage(), QString::fromUtf8(c.message)) << c.name;
        const auto dialogs = frame->findChildren<QFileDialog*>();
        ASSERT_EQ(dialogs.size(), 1) << c.name;
        EXPECT_EQ(dialogs.front()->windowTitle(), QString::fromUtf8(c.title)) << c.name;
        cancelFileDialog();
        EXPECT_FALSE(fs::exists(keil() / "Uv4" / "zyn.cdb")) << c.name;
        EXPECT_EQ(toolsIni(), kToolsIni) << c.name;
        closeFrame();
    }

    openFrame();
    clickMenu(kCmdKeil);
    acknowledgeMessage();
    answerFileDialog(QString::fromStdString(keil().string()));
    EXPECT_EQ(acknowledgeMessage(), QStringLiteral("Succeed to add ZYN MCU database."));
    expectInstalled();

    // The next time the chooser opens in the folder chosen.
    clickMenu(kCmdKeil);
    acknowledgeMessage();
    EXPECT_EQ(fileDialogFolder(), QString::fromStdString(keil().string()));
    cancelFileDialog();
}

}  // namespace
}  // namespace zyn::isp::shell::test
