// One string value out of a Wine registry file, as Wine writes them and as
// a hand or a broken tool might.

#include "isptool/keil/wine_registry.h"

#include <gtest/gtest.h>

namespace zyn::isp::keil {
namespace {

// The key as Windows shows it, one backslash per level; the file literals double that in the file
// and again in C++.
constexpr const char* kKey = "Software\\Keil\\Products\\C51";

TEST(WineRegistry, FindsTheStringOfTheKeysValue) {
    struct Case {
        const char* name;
        const char* file;
        // In the escapes case, \x4e2d is one UTF-16 unit, and \xd83d\xde00 pair into 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, encoded F0 9F 98 80. The octal \101 is 65, 'A'. The
        // expected literal is split so that "A" is not read as a hex digit of \x80.
        std::optional<std::string> expected;
    } cases[] = {
        {"as Wine writes it",
         "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n"
         "[Software\\\\Keil\\\\Products\\\\C51] 1700000000\n#time=1da0b2c3d4e5f60\n"
         "\"Path\"=\"C:\\\\Keil_v5\\\\C51\"\n\"Version\"=\"V9.60\"\n",
         "C:\\Keil_v5\\C51"},
        {"names in any case, CR LF lines",
         "[SOFTWARE\\\\keil\\\\PRODUCTS\\\\c51] 1\r\n\"PATH\"=\"D:\\\\Tools\\\\C51\"\r\n", "D:\\Tools\\C51"},
        {"an expandable string",
         "[Software\\\\Keil\\\\Products\\\\C51]\n\"Path\"=str(2):\"C:\\\\K\\\\C51\"\n", "C:\\K\\C51"},
        {"escapes: quote, UTF-16 units, a surrogate pair, octal",
         "[Software\\\\Keil\\\\Products\\\\C51]\n\"Path\"=\"C:\\\\\\x4e2d\\\"q\\\"\\xd83d\\xde00\\101\"\n",
         "C:\\中\"q\"\xF0\x9F\x98\x80"
         "A"},
        {"a lone surrogate becomes U+FFFD", "[Software\\\\Keil\\\\Products\\\\C51]\n\"Path\"=\"a\\xdc00b\"\n",
         "a\xEF\xBF\xBD"
         "b"},
        {"the first of two values wins",
         "[Software\\\\Keil\\\\Products\\\\C51]\n\"Path\"=\"C:\\\\One\\\\C51\"\n\"Path\"=\"C:"
         "\\\\Two\\\\C51\"\n",
         "C:\\One\\C51"},
        {"the same value name in another key",
         "[Software\\\\Keil\\\\Products\\\\ARM]\n\"Path\"=\"C:\\\\Keil\\\\ARM\"\n"
         "[Software\\\\Keil\\\\Products\\\\C51]\n\"Version\"=\"1\"\n",
         std::nullopt},
        {"a key below the C51 key", "[Software\\\\Keil\\\\Products\\\\C51\\\\Sub]\n\"Path\"=\"C:\\\\x\"\n",
         std::nullopt},
        {"not a string", "[Software\\\\Keil\\\\Products\\\\C51]\n\"Path\"=dword:00000001\n", std::nullopt},
        {"an unterminated string", "[Software\\\\Keil\\\\Products\\\\C51]\n\"Path\"=\"C:\\\\Keil\n",
         std::nullopt},
        {"an unterminated key name", "[Software\\\\Keil\\\\Products\\\\C51\n\"Path\"=\"C:\\\\x\"\n",
         std::nullopt},
        {"an empty file", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findRegistryString(c.file, kKey, "Path"), c.expected) << c.name;
    }
}

TEST(WineRegistry, BrokenLinesAreSkippedNotTrusted) {
    const std::string file =
        "garbage\n[\n\"\n\"Path\n\"Path\"\n\"Path\"=\n[Software\\\\Keil\\\\Products\\\\C51]\n"
        "\"Path\n\"Path\" = \"C:\\\\Keil\\\\C51\"  \n";
    // Before the key line every line is skipped whatever it holds. Inside the key, the
    // unterminated "Path line is skipped, and the next line, with blanks around '=' and after the
    // data, gives the string.
    EXPECT_EQ(findRegistryString(file, kKey, "Path"), "C:\\Keil\\C51");
    // Four bytes: '[', 'a' and two backslashes. The escaped backslash leaves no closing ']', so
    // the key name is refused rather than matching "a\".
    EXPECT_EQ(findRegistryString(std::string("[a\\\\", 4), "a\\", "Path"), std::nullopt);
}

}  // namespace
}  // namespace zyn::isp::keil
