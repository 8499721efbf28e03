// The Keil folder found in a fake Wine prefix: drive c: mapped through
// dosdevices, the C51 path in the prefix's registry, folders in odd cases.

#include "isptool/keil/keil_location.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace zyn::isp::keil {
namespace {

namespace fs = std::filesystem;

// Builds a registry file holding one key with one "Path" string. Key and path come in as the file
// stores them, so each Windows backslash is doubled in the file and doubled again in the C++
// literal.
std::string regFile(std::string_view key, std::string_view path) {
    return "WINE REGISTRY Version 2\n\n[" + std::string(key) + "] 1700000000\n\"Path\"=\"" +
           std::string(path) + "\"\n";
}

class KeilLocation : public ::testing::Test {
  protected:
    // C: resolves through dosdevices/c:, a relative link to ../drive_c, as in a Wine prefix. The
    // registry paths spell Keil_v5 and C51 in other cases than the disk, so only a lookup that
    // ignores case finds them.
    KeilLocation() {
        fs::create_directories(dir / "drive_c" / "KEIL_V5" / "c51");
        fs::create_directories(dir / "dosdevices");
        fs::create_directory_symlink("../drive_c", dir / "dosdevices" / "c:");
    }
    fs::path prefix() const { return dir.path(); }
    fs::path keil() const { return fs::canonical(dir / "drive_c" / "KEIL_V5"); }
    // Canonicalises the result so it equals keil() whether findKeilFolder spells it through the
    // dosdevices link or directly; nullopt passes through.
    std::optional<fs::path> found() const {
        const auto folder = findKeilFolder(prefix());
        return folder ? std::optional(fs::canonical(*folder)) : std::nullopt;
    }

    test::TempDir dir;
};

TEST_F(KeilLocation, FollowsTheRegistryToTheFolderAboveC51) {
    // Each case that succeeds expects KEIL_V5, the folder above C51. The failing ones cover
    // another value name, a missing folder, an unmapped drive, a UNC path and a path stepping
    // above the drive root.
    struct Case {
        const char* name;
        const char* file;  // system.reg or user.reg
        std::string content;
        bool found;
    } cases[] = {
        {"machine key", "system.reg", regFile("Software\\\\Keil\\\\Products\\\\C51", "C:\\\\Keil_v5\\\\C51"),
         true},
        {"32-bit view of a 64-bit prefix", "system.reg",
         regFile("Software\\\\Wow6432Node\\\\Keil\\\\Products\\\\C51", "c:\\\\keil_v5\\\\C51\\\\"), true},
        {"user key", "user.reg", regFile("Software\\\\Keil\\\\Products\\\\C51", "C:/Keil_V5/C51"), true},
        {"no Path value: not some other value", "system.reg",
         "[Software\\\\Keil\\\\Products\\\\C51]\n\"Version\"=\"C:\\\\Keil_v5\\\\C51\"\n", false},
        {"a folder that is not there", "system.reg",
         regFile("Software\\\\Keil\\\\Products\\\\C51", "C:\\\\Gone\\\\C51"), false},
        {"a drive that is not mapped", "system.reg",
         regFile("Software\\\\Keil\\\\Products\\\\C51", "D:\\\\Keil_v5\\\\C51"), false},
        {"no drive letter", "system.reg",
         regFile("Software\\\\Keil\\\\Products\\\\C51", "\\\\\\\\server\\\\C51"), false},
        {"climbing out of the drive", "system.reg",
         regFile("Software\\\\Keil\\\\Products\\\\C51", "C:\\\\..\\\\drive_c\\\\Keil_v5\\\\C51"), false},
    };
    for (const auto& c : cases) {
        // Both files are removed before each case so a file left by an earlier case cannot answer
        // for this one.
        fs::remove(dir / "system.reg");
        fs::remove(dir / "user.reg");
        dir.write(c.file, c.content);
        EXPECT_EQ(found(), c.found ? std::optional(keil()) : std::nullopt) << c.name;
    }
}

// The Keil folder must lie inside the prefix: a Z: drive (Wine maps it to /)
// or a folder that is a link out of the prefix would have the installer
// replace files anywhere.
TEST_F(KeilLocation, AFolderOutsideThePrefixIsNotTaken) {
    test::TempDir outside;
    fs::create_directories(outside / "Keil_v5" / "C51");
    // z: maps to /, which reaches any absolute Unix path, and Linked is a link inside drive_c
    // leading out of the prefix. Both folders exist, so only the inside-the-prefix rule refuses
    // them.
    fs::create_directory_symlink("/", dir / "dosdevices" / "z:");
    fs::create_directory_symlink(outside / "Keil_v5", dir / "drive_c" / "Linked");
    const std::string zPath = "Z:" + (outside / "Keil_v5" / "C51").string();
    for (const std::string& path : {zPath, std::string("C:\\\\Linked\\\\C51")}) {
        dir.write("system.reg", regFile("Software\\\\Keil\\\\Products\\\\C51", path));
        EXPECT_EQ(findKeilFolder(prefix()), std::nullopt) << path;
    }
}

TEST_F(KeilLocation, SystemRegistryFirstThenUser) {
    fs::create_directories(dir / "drive_c" / "Other" / "C51");
    dir.write("system.reg", regFile("Software\\\\Keil\\\\Products\\\\C51", "C:\\\\Keil_v5\\\\C51"));
    dir.write("user.reg", regFile("Software\\\\Keil\\\\Products\\\\C51", "C:\\\\Other\\\\C51"));
    EXPECT_EQ(found(), keil());
    // A machine key naming a folder that is gone leaves the user's.
    dir.write("system.reg", regFile("Software\\\\Keil\\\\Products\\\\C51", "C:\\\\Gone\\\\C51"));
    EXPECT_EQ(found(), fs::canonical(dir / "drive_c" / "Other"));
}

TEST_F(KeilLocation, EmptyPrefixHasNoKeil) {
    // A prefix with a drive but no registry file, and a prefix that does not exist, both give
    // nullopt.
    EXPECT_EQ(findKeilFolder(prefix()), std::nullopt);
    EXPECT_EQ(findKeilFolder(dir / "missing"), std::nullopt);
}

TEST_F(KeilLocation, WindowsPathsMapThroughTheDrive) {
    // Each component is matched on disk ignoring case, and the disk's spelling (KEIL_V5, c51)
    // comes back under dosdevices/c: without the link being resolved.
    EXPECT_EQ(unixPath(prefix(), "C:\\keil_V5\\C51"), dir / "dosdevices" / "c:" / "KEIL_V5" / "c51");
    EXPECT_EQ(unixPath(prefix(), "c:"), dir / "dosdevices" / "c:");
    // "." components, the empty one from a doubled backslash, and a trailing backslash are all
    // dropped.
    EXPECT_EQ(unixPath(prefix(), "C:\\KEIL_V5\\.\\\\c51\\"), dir / "dosdevices" / "c:" / "KEIL_V5" / "c51");
    EXPECT_EQ(unixPath(prefix(), "1:\\KEIL_V5"), std::nullopt);
    // Twelve bytes: the path, an embedded NUL and an x; the NUL makes the path refused.
    EXPECT_EQ(unixPath(prefix(), std::string("C:\\KEIL_V5\0x", 12)), std::nullopt);
}

TEST_F(KeilLocation, ExactNameFirstThenAnyCase) {
    dir.write("drive_c/tools.ini", "lower");
    EXPECT_EQ(findIgnoringCase(dir / "drive_c", "TOOLS.INI"), dir / "drive_c" / "tools.ini");
    dir.write("drive_c/TOOLS.INI", "exact");
    // With only tools.ini present, the any-case match finds it; once the exact name exists too,
    // the exact one is preferred.
    EXPECT_EQ(findIgnoringCase(dir / "drive_c", "TOOLS.INI"), dir / "drive_c" / "TOOLS.INI");
    EXPECT_EQ(findIgnoringCase(dir / "drive_c", "UV4"), std::nullopt);
    EXPECT_EQ(findIgnoringCase(dir / "missing", "UV4"), std::nullopt);
}

TEST(WinePrefix, FromTheEnvironmentElseHome) {
    const char* saved = std::getenv("WINEPREFIX");
    // The value is copied because a later setenv may overwrite what getenv returned. It is
    // restored only when it was set.
    const std::string old = saved != nullptr ? saved : "";
    ::setenv("WINEPREFIX", "/srv/wine", 1);
    EXPECT_EQ(winePrefix(), fs::path("/srv/wine"));
    ::unsetenv("WINEPREFIX");
    EXPECT_EQ(winePrefix(), fs::path(std::getenv("HOME")) / ".wine");
    if (saved != nullptr) {
        ::setenv("WINEPREFIX", old.c_str(), 1);
    }
}

}  // namespace
}  // namespace zyn::isp::keil
