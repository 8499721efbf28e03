// zynisp keil-install on a fake Wine prefix and on a named Keil folder.

#include <gtest/gtest.h>

#include "isptool/keil/tools_ini.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

namespace fs = std::filesystem;

// keil-install in sequence: it fails with no registry, finds Keil through the registry, is rerun
// on a named folder in Chinese, and fails on a folder that does not exist.
TEST(ZynispKeil, InstallsIntoThePrefixesKeilOrTheNamedFolder) {
    test::TempDir dir;
    const fs::path keil = dir / "wine" / "drive_c" / "Keil";
    fs::create_directories(keil / "UV4");
    dir.write("wine/drive_c/Keil/TOOLS.INI", "[UV2]\nA=1\n[C51]\nB=2\n");
    fs::create_directories(dir / "wine" / "dosdevices");
    fs::create_directory_symlink("../drive_c", dir / "wine" / "dosdevices" / "c:");
    // Each run gets its own config home inside the temp dir, the fake prefix, and LANG=C.
    const auto zynisp = [&](std::vector<std::string> args) {
        args.insert(args.begin(), test::programPath("zynisp").string());
        return test::runProgram(args, {{"XDG_CONFIG_HOME", dir.path().string()},
                                       {"WINEPREFIX", (dir / "wine").string()},
                                       {"LANG", "C"}});
    };

    // No registry names Keil: the folder must be named.
    auto unknown = zynisp({"keil-install"});
    // Without system.reg there is no registry to read, so the tool must stop before writing
    // anything.
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_NE(unknown.err.find("Faile to open regedit"), std::string::npos) << unknown.err;
    // A failed run leaves no zyn.cdb behind.
    EXPECT_FALSE(fs::exists(keil / "UV4" / "zyn.cdb"));

    dir.write("wine/system.reg", "[Software\\\\Keil\\\\Products\\\\C51]\n\"Path\"=\"C:\\\\keil\\\\C51\"\n");
    auto found = zynisp({"keil-install"});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    EXPECT_NE(found.out.find("Succeed to add ZYN MCU database."), std::string::npos) << found.out;
    // The database entry goes at the end of the [UV2] section, just before [C51]; the other lines
    // stay untouched.
    EXPECT_EQ(test::readText(keil / "TOOLS.INI"),
              "[UV2]\nA=1\n" + std::string(keil::kDatabaseEntry) + "\n[C51]\nB=2\n");
    EXPECT_NE(test::readText(keil / "UV4" / "zyn.cdb").find("$$Device:KX559\r\n"), std::string::npos);

    // Installing again over files already changed must still succeed, here with the zh message
    // set.
    auto again = zynisp({"keil-install", "--keil-dir", keil.string(), "--lang", "zh"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("配置文件已更新."), std::string::npos) << again.out;

    // A folder that does not exist fails when the .cdb file is written.
    auto missing = zynisp({"keil-install", "--keil-dir", (dir / "none").string()});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.err.find("Fail to release .cdb file."), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace zyn::isp
