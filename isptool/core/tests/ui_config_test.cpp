/*
 * Tests the panel settings file: the key layout SaveUiConfig writes, LoadUiConfig reading it back
 * and refusing incomplete files, and how device list selections are saved and imported. It also
 * covers default and restored settings and the network port rotation kept in the user profile.
 */
#include "isptool/core/ui_config.h"

#include <gtest/gtest.h>

#include "isptool/core/app_profile.h"
#include "isptool/core/chip_catalogue.h"
#include "platform/ini/ini_document.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

UiConfigRecord sampleRecord() {
    // Starts from the defaults and changes a field in every section, so each section shows up in
    // the file.
    UiConfigRecord r = defaultUiSettings();
    r.pub.bMCUType = kSeriesKX55x;
    r.pub.swzUserFileN = "/home/user/fw/主程序.hex";
    r.pub.swzIapFileN = "";
    r.pub.swzDataFileN = "d";
    r.kx56x.dwIpAddr = 0xC0A80164;
    r.kx56x.dwConfigV = 0x2000A5F0;
    r.kx55x.dwDevListSel = 3;
    r.kx55x.dwIapAddr = 0x3000;
    r.kx54x.bLimitVC = 1;
    r.kx57x.dwConfigV = 0xBEEF;
    r.kx57x.bLongReset = 1;
    r.kx32f.IsUsbdPu = 1;
    r.kx32v.IsStopRst = 1;
    return r;
}

TEST(UiConfig, SavedFileHasTheKeysInOrderWithTheirFormats) {
    test::TempDir dir;
    auto r = sampleRecord();
    ASSERT_TRUE(SaveUiConfig(dir / "A.INI", r));
    // A successful save marks the record valid.
    EXPECT_EQ(r.blValid, 1u);
    std::string text = test::readText(dir / "A.INI");
    // The KX55x word is upper-case hex without leading zeros; short names become ".".
    for (const char* line :
         {"[Public]\r\nbMCUType=1\r\nswzIapFileN=.\r\nswzUserFileN=/home/user/fw/主程序.hex\r\n"
          "swzDataFileN=.\r\n[KX56xUICfg]\r\n",
          "dwIpAddr=C0A80164\r\n", "[KX55xUICfg]\r\nbMcuModechip=2\r\ndwDevListSel=3\r\n",
          "dwConfigV=C00\r\n", "dwIapAddr=3000\r\n", "bP5Reset=0\r\nbLimitVC=1\r\n",
          "IsUsbdMode=0\r\nIsUsbdPu=1\r\n[KX32VUICfg]\r\ndwDevListSel=0\r\n"}) {
        // dwConfigV=C00 is the KX55x default of 0x0C00, and bMcuModechip=2 is its default mode.
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // Sections appear in the table's order.
    std::size_t last = 0;
    for (const char* section : {"[Public]", "[KX56xUICfg]", "[KX55xUICfg]", "[KX54xUICfg]", "[KX57xUICfg]",
                                "[KX32FUICfg]", "[KX32VUICfg]"}) {
        auto at = text.find(section);
        ASSERT_NE(at, std::string::npos) << section;
        EXPECT_GE(at, last) << section;
        last = at;
    }
}

TEST(UiConfig, RoundTripKeepsEveryValue) {
    test::TempDir dir;
    auto saved = sampleRecord();
    ASSERT_TRUE(SaveUiConfig(dir / "A.INI", saved));
    UiConfigRecord loaded;
    ASSERT_TRUE(LoadUiConfig(dir / "A.INI", loaded));
    EXPECT_EQ(loaded.blValid, 1u);
    EXPECT_EQ(loaded.pub.swzIapFileN, "");  // "." reads back as no file
    EXPECT_EQ(loaded.pub.swzDataFileN, "");
    // The one-character name d is also saved as a dot and comes back empty; blanking it here lets
    // the two files match.
    saved.pub.swzDataFileN = "";
    // Compare through the files both records produce.
    ASSERT_TRUE(SaveUiConfig(dir / "B.INI", loaded));
    ASSERT_TRUE(SaveUiConfig(dir / "C.INI", saved));
    EXPECT_EQ(test::readText(dir / "B.INI"), test::readText(dir / "C.INI"));
    EXPECT_EQ(loaded.kx57x.dwConfigV, 0xBEEF);
    EXPECT_EQ(loaded.kx56x.dwConfigV, 0x2000A5F0u);
    EXPECT_EQ(loaded.kx32f.IsUsbdPu, 1u);
}

TEST(UiConfig, ImportRefusesIncompleteOrMalformedFiles) {
    test::TempDir dir;
    auto r = sampleRecord();
    ASSERT_TRUE(SaveUiConfig(dir / "A.INI", r));
    const std::string good = test::readText(dir / "A.INI");
    struct Case {
        const char* name;
        std::string from;
        std::string to;
    } cases[] = {
        {"missing bLimitVC", "bLimitVC=1\r\n", ""},
        {"empty key", "bVerifySet=1", "bVerifySet="},
        {"bad hex", "dwIapAddr=3000", "dwIapAddr=0x3000"},
        {"bad decimal", "bLimitVC=1", "bLimitVC=one"},
    };
    // Each case edits one value of a good file. Any missing, empty or unparsable value fails the
    // whole load and leaves blValid at 0.
    for (const auto& c : cases) {
        std::string text = good;
        auto at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.name;
        text.replace(at, c.from.size(), c.to);
        UiConfigRecord loaded;
        EXPECT_FALSE(LoadUiConfig(dir.write("bad.ini", text), loaded)) << c.name;
        EXPECT_EQ(loaded.blValid, 0u) << c.name;
    }
    UiConfigRecord loaded;
    EXPECT_FALSE(LoadUiConfig(dir / "none.ini", loaded));
}

TEST(UiConfig, ImportKeepsTheLowByteOfDeviceSelections) {
    test::TempDir dir;
    auto r = sampleRecord();
    // 0x102 is saved whole, but only its low byte, 2, is kept on load.
    r.kx56x.dwDevListSel = 0x102;
    ASSERT_TRUE(SaveUiConfig(dir / "A.INI", r));
    UiConfigRecord loaded;
    ASSERT_TRUE(LoadUiConfig(dir / "A.INI", loaded));
    EXPECT_EQ(loaded.kx56x.dwDevListSel, 2u);
    loaded.pub.bMCUType = kSeriesKX56x;
    // With KX56x chosen, selection 2 fits a list of 3 but not a list of 2 or an empty list.
    EXPECT_EQ(importedDeviceSelection(loaded, 3), 2);
    EXPECT_EQ(importedDeviceSelection(loaded, 2), std::nullopt);
    EXPECT_EQ(importedDeviceSelection(loaded, 0), std::nullopt);
    loaded.pub.bMCUType = kSeriesKX32F;  // every other series uses the KX55x selection
    EXPECT_EQ(importedDeviceSelection(loaded, 5), 3);
}

TEST(UiConfig, SavingIntoAnExistingFileKeepsItsOtherLines) {
    test::TempDir dir;
    // The file holds a comment, a foreign section and a stale bMCUType; the save keeps the first
    // two and overwrites the third.
    auto path = dir.write("A.INI", "; notes\r\n[Mine]\r\nX=1\r\n[Public]\r\nbMCUType=5\r\n");
    auto r = sampleRecord();
    ASSERT_TRUE(SaveUiConfig(path, r));
    platform::IniDocument doc = platform::IniDocument::parse(test::readText(path));
    EXPECT_EQ(doc.getString("Mine", "X"), "1");
    EXPECT_EQ(doc.getString("Public", "bMCUType"), "1");
    EXPECT_TRUE(test::readText(path).starts_with("; notes\r\n"));
    EXPECT_FALSE(SaveUiConfig(dir / "no-dir" / "B.INI", r));
}

// A file name with line breaks would write keys of its own into the file:
// the save fails and the file keeps what it held.
TEST(UiConfig, SaveRefusesFileNamesWithLineBreaks) {
    test::TempDir dir;
    auto path = dir.write("A.INI", "[Mine]\r\nX=1\r\n");
    auto r = sampleRecord();
    r.pub.swzUserFileN = "fw\r\n[KX55xUICfg]\r\ndwConfigV=0\r\n.bin";
    EXPECT_FALSE(SaveUiConfig(path, r));
    EXPECT_EQ(r.blValid, 0u);
    EXPECT_EQ(test::readText(path), "[Mine]\r\nX=1\r\n");
}

TEST(UiConfig, SaveNameRules) {
    // The name is kept as chosen (another case is another file here).
    EXPECT_EQ(normaliseUiConfigPath("/cfg/panel"), std::filesystem::path("/cfg/panel.INI"));
    EXPECT_EQ(normaliseUiConfigPath("/cfg/a.ini"), std::filesystem::path("/cfg/a.ini"));
    EXPECT_EQ(normaliseUiConfigPath("/Mixed/Case/x.INI"), std::filesystem::path("/Mixed/Case/x.INI"));
}

TEST(UiConfig, DefaultsAndRestore) {
    auto s = defaultUiSettings();
    EXPECT_EQ(s.kx56x.dwConfigV, 0x20000000u);
    EXPECT_EQ(s.kx55x.bMcuModechip, 2);
    EXPECT_EQ(s.kx54x.dwConfigV, 0x2000);

    s.kx56x.blClearDataFlash = 1;
    s.kx56x.blEnableRstPin = 0;
    s.kx56x.dwConfigV = 0x1234;
    s.kx55x.blClearDataFlash = 1;
    s.kx55x.dwIapAddr = 0x3000;
    s.kx54x.dwIapAddr = 0x2000;
    s.kx54x.blStartIapSel = 1;
    s.pub.swzUserFileN = "fw.hex";
    // Restore resets each series group but keeps the KX56x clear-data-flash and reset-pin boxes,
    // the KX55x clear-data-flash box and the KX54x IAP address, and it clears all three file
    // names. It does not return everything to the defaults: KX55x gets mode 4 and KX54x gets
    // configuration 0x1000.
    restoreDefaultUiSettings(s);
    EXPECT_EQ(s.kx56x.dwConfigV, 0x20000000u);
    EXPECT_EQ(s.kx56x.blClearDataFlash, 1u);
    EXPECT_EQ(s.kx56x.blEnableRstPin, 0u);
    EXPECT_EQ(s.kx55x.bMcuModechip, 4);
    EXPECT_EQ(s.kx55x.blClearDataFlash, 1u);
    EXPECT_EQ(s.kx55x.dwIapAddr, 0u);
    EXPECT_EQ(s.kx54x.dwConfigV, 0x1000);
    EXPECT_EQ(s.kx54x.dwIapAddr, 0x2000u);
    EXPECT_EQ(s.kx54x.blStartIapSel, 0u);
    EXPECT_EQ(s.pub.swzUserFileN, "");

    // Only the tab's series keeps a selection; the others become 0, and a negative selection
    // stores 0.
    setDeviceListSelection(s, kSeriesKX55x, 2);
    EXPECT_EQ(s.kx55x.dwDevListSel, 2u);
    EXPECT_EQ(s.kx56x.dwDevListSel, 0u);
    setDeviceListSelection(s, kSeriesKX55x, -1);
    EXPECT_EQ(s.kx55x.dwDevListSel, 0u);
}

TEST(AppProfile, NetworkPortWrapsBeforeFortyThousand) {
    EXPECT_EQ(nextNetPort(20002), 20003);
    EXPECT_EQ(nextNetPort(39998), 39999);
    // 39999 wraps to 20002, the port a new profile reads; advanceNetPort stores the port after the
    // one it is given.
    EXPECT_EQ(nextNetPort(39999), 20002);
    test::TempDir dir;
    platform::UserProfile profile(dir / "p.ini");
    EXPECT_EQ(readNetPort(profile), 20002);
    advanceNetPort(profile, 39999);
    EXPECT_EQ(readNetPort(profile), 20002);
    advanceNetPort(profile, 20002);
    EXPECT_EQ(readNetPort(profile), 20003);
}

}  // namespace
}  // namespace zyn::isp
