/*
 * Checks IniDocument on text and the profile file helpers built on it. Section and key names match
 * case-insensitively, and the first matching section and key win. Missing or empty values fall
 * back to defaults, and parseProfileInt accepts several number prefixes. Edits touch only one line
 * and keep the file's own line ends, and any name or value holding a line break is refused.
 */
#include "platform/ini/ini_document.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace zyn::platform {
namespace {

TEST(IniDocument, NamesCompareCaseInsensitivelyAndFirstMatchWins) {
    auto doc = IniDocument::parse(
        "[Chip]\r\nSize = 1024 \r\nsize=2048\r\n[chip]\r\nOther=1\r\n[Next]\r\nOther=2\r\n");
    // Surrounding spaces are trimmed from the value, and the later size=2048 in the same section
    // is ignored.
    EXPECT_EQ(doc.getString("CHIP", "SIZE"), "1024");
    // The second [chip] section is never consulted.
    EXPECT_EQ(doc.value("chip", "Other"), std::nullopt);
    EXPECT_EQ(doc.getString("next", "other"), "2");
}

TEST(IniDocument, MissingValuesTakeTheDefault) {
    auto doc = IniDocument::parse("[A]\nEmpty=\nText=abc\nQuoted=\"x y\"\n; Note=1\n");
    EXPECT_EQ(doc.getString("A", "Missing", "dflt"), "dflt");
    EXPECT_EQ(doc.getString("B", "Text", "dflt"), "dflt");
    // An empty value exists, so getString returns it rather than the default.
    EXPECT_EQ(doc.getString("A", "Empty", "dflt"), "");
    EXPECT_EQ(doc.getString("A", "Quoted"), "x y");
    // A line starting with ';' is a comment and adds no key.
    EXPECT_EQ(doc.value("A", "; Note"), std::nullopt);
    // getInt treats an empty value as missing and takes the default, but text with no digits gives
    // 0.
    EXPECT_EQ(doc.getInt("A", "Empty", 7), 7);
    EXPECT_EQ(doc.getInt("A", "Missing", -1), -1);
    EXPECT_EQ(doc.getInt("A", "Text", 7), 0);
}

// The rows trace the rules: leading spaces and a sign are allowed, and 0x, 0b and 0o prefixes work
// in either case. Digits stop at the first character that does not fit, a prefix with no digits
// gives 0, and 4294967295 wraps to -1 in 32 bits.
TEST(IniDocument, IntegerReaderFollowsTheProfileRules) {
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"42", 42},
        {"  17", 17},
        {"-5", -5},
        {"+9", 9},
        {"0x1F", 31},
        {"0X1f", 31},
        {"0b101", 5},
        {"0o17", 15},
        {"12abc", 12},
        {"abc", 0},
        {"501", 501},
        {"4294967295", -1},
        {"0x20000000", 0x20000000},
        {"0x", 0},
        {"-0x10", -16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseProfileInt(c.text), c.value) << c.text;
    }
}

TEST(IniDocument, WritesChangeOneLineAndKeepTheRest) {
    auto doc = IniDocument::parse("; header\r\n[One]\r\nA=1\r\nB=2\r\n\r\n[Two]\r\nC=3\r\n");
    // The key is matched case-insensitively but keeps its stored spelling: B=20, not b=20.
    EXPECT_TRUE(doc.setString("one", "b", "20"));
    // A new key goes after the section's last key, ahead of the blank line that separates it from
    // [Two].
    EXPECT_TRUE(doc.setString("ONE", "New", "x"));
    // A missing section is appended at the end of the text.
    EXPECT_TRUE(doc.setString("Three", "D", "4"));
    EXPECT_EQ(doc.text(),
              "; header\r\n[One]\r\nA=1\r\nB=20\r\nNew=x\r\n\r\n[Two]\r\nC=3\r\n[Three]\r\nD=4\r\n");
}

TEST(IniDocument, KeepsBareLineFeedsOfAnExistingFile) {
    auto doc = IniDocument::parse("[S]\nK=1\n");
    // Line ends follow the parsed text, so a file using bare line feeds stays that way.
    EXPECT_TRUE(doc.setString("S", "K", "2"));
    EXPECT_EQ(doc.text(), "[S]\nK=2\n");
}

// A line break would end the line and start others: a file name could write
// settings of its own. Such a write is refused and the file stays as it was.
TEST(IniDocument, RefusesLineBreaksInSectionsKeysAndValues) {
    test::TempDir dir;
    const std::string file = (dir / "cfg.ini").string();
    // A clean first write gives the baseline that every refused write below is compared against.
    ASSERT_TRUE(writeProfileString(file, "NetSetting", "PORT", "20002"));
    const std::string before = test::readText(file);
    struct Case {
        std::string section, key, value;
    } cases[] = {
        {"AppPara", "LastHexFile", "fw\n[NetSetting]\nPORT=31337\n.bin"},
        {"AppPara", "LastHexFile", "fw\r[NetSetting]\rPORT=31337\r.bin"},
        {"AppPara", "Last\nPORT", "1"},
        {"NetSetting]\r\nPORT=31337\r\n[X", "K", "1"},
    };
    for (const auto& c : cases) {
        // The file helper and the in-memory document both refuse, and neither changes anything.
        EXPECT_FALSE(writeProfileString(file, c.section, c.key, c.value)) << c.value;
        auto doc = IniDocument::parse(before);
        EXPECT_FALSE(doc.setString(c.section, c.key, c.value));
        EXPECT_EQ(doc.text(), before);
    }
    EXPECT_EQ(test::readText(file), before);
    // The value written first is still read intact.
    EXPECT_EQ(readProfileInt(file, "NetSetting", "PORT", 0), 20002);
}

TEST(IniDocument, FileHelpersWriteThrough) {
    test::TempDir dir;
    std::string file = (dir / "cfg.ini").string();
    // A file that does not exist yet gives the default.
    EXPECT_EQ(readProfileInt(file, "S", "K", 5), 5);
    ASSERT_TRUE(writeProfileString(file, "S", "K", "12"));
    ASSERT_TRUE(writeProfileString(file, "S", "L", "text"));
    EXPECT_EQ(readProfileInt(file, "s", "k", 5), 12);
    EXPECT_EQ(readProfileValue(file, "S", "L"), "text");
    // A new file is written with CR LF line ends.
    EXPECT_EQ(test::readText(file), "[S]\r\nK=12\r\nL=text\r\n");
}

}  // namespace
}  // namespace zyn::platform
