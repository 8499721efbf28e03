// Where the database entry goes in TOOLS.INI, and when it is there already.

#include "isptool/keil/tools_ini.h"

#include <gtest/gtest.h>

namespace zyn::isp::keil {
namespace {

// A std::string copy of the entry, so that expected texts can be built with +.
const std::string kEntry(kDatabaseEntry);

TEST(ToolsIni, InsertsTheEntryBeforeTheLastC51Header) {
    // The NUL case is 15 bytes: 6 for "[UV2]\n", 3 for NUL, 0xFF and LF, and 6 for "[C51]\n". The
    // entry lands after the 9th byte, and each line keeps its LF.
    struct Case {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"ends the UV2 section before C51, CR LF kept",
         "[UV2]\r\nORGANIZATION=\"ZYN\"\r\n[C51]\r\nPATH=\"C:\\Keil\\C51\\\"\r\n",
         "[UV2]\r\nORGANIZATION=\"ZYN\"\r\n" + kEntry + "\r\n[C51]\r\nPATH=\"C:\\Keil\\C51\\\"\r\n"},
        {"LF lines stay LF", "[UV2]\nA=1\n\n[C51]\nB=2", "[UV2]\nA=1\n\n" + kEntry + "\n[C51]\nB=2"},
        {"CR lines stay CR", "[UV2]\rA=1\r[C51]\r", "[UV2]\rA=1\r" + kEntry + "\r[C51]\r"},
        {"the last of two headers, any C case, indented", "[C51]\r\nX=1\r\n[UV2]\r\n  [c51x]\r\n",
         "[C51]\r\nX=1\r\n[UV2]\r\n" + kEntry + "\r\n  [c51x]\r\n"},
        {"\"[C5\" inside a value is not a header", "[UV2]\r\nA=1\r\n[C51]\r\nB=\"[C51]\"\r\n",
         "[UV2]\r\nA=1\r\n" + kEntry + "\r\n[C51]\r\nB=\"[C51]\"\r\n"},
        {"another database named like ours is not ours",
         "[UV2]\r\nCDB1=UV4\\XYN.CDB (\"XYN MCU Database\")\r\n[C51]\r\n",
         "[UV2]\r\nCDB1=UV4\\XYN.CDB (\"XYN MCU Database\")\r\n" + kEntry + "\r\n[C51]\r\n"},
        {"the entry inside a longer line is not the entry", "[UV2]\nX" + kEntry + "\n[C51]\n",
         "[UV2]\nX" + kEntry + "\n" + kEntry + "\n[C51]\n"},
        {"NUL bytes and high bytes pass through", std::string("[UV2]\n\0\xFF\n[C51]\n", 15),
         std::string("[UV2]\n\0\xFF\n", 9) + kEntry + "\n[C51]\n"},
    };
    for (const auto& c : cases) {
        const ToolsIniEdit edit = addDatabaseEntry(c.before);
        EXPECT_EQ(edit.result, ToolsIniEdit::kInserted) << c.name;
        EXPECT_EQ(edit.content, c.after) << c.name;
        // Feeding the result back must give kAlreadyThere, so a second run writes nothing.
        EXPECT_EQ(addDatabaseEntry(edit.content).result, ToolsIniEdit::kAlreadyThere) << c.name;
    }
}

TEST(ToolsIni, WritesNothingWhenItCannotOrNeedNot) {
    // In the last case the entry is seen during the scan, before the missing header is reported,
    // so kAlreadyThere wins over kNoC51Section.
    struct Case {
        const char* name;
        std::string ini;
        ToolsIniEdit::Result result;
    } cases[] = {
        {"empty", "", ToolsIniEdit::kEmpty},
        {"no C51 section", "[UV2]\r\nA=1\r\n[ARM]\r\n", ToolsIniEdit::kNoC51Section},
        {"the header is the first line", "[C51]\r\nA=1\r\n", ToolsIniEdit::kNoC51Section},
        {"a header that does not start a line", "[UV2]\r\nA=1 [C51]\r\n", ToolsIniEdit::kNoC51Section},
        {"the entry is there", "[UV2]\r\n" + kEntry + "\r\n[C51]\r\n", ToolsIniEdit::kAlreadyThere},
        {"the entry with blanks around it", "[UV2]\n\t" + kEntry + "  \n[C51]\n",
         ToolsIniEdit::kAlreadyThere},
        {"the entry on the last line, no C51", "[UV2]\n" + kEntry, ToolsIniEdit::kAlreadyThere},
    };
    for (const auto& c : cases) {
        const ToolsIniEdit edit = addDatabaseEntry(c.ini);
        EXPECT_EQ(edit.result, c.result) << c.name;
        // No result other than kInserted fills content, so a caller writes the file only on
        // kInserted.
        EXPECT_TRUE(edit.content.empty()) << c.name;
    }
}

}  // namespace
}  // namespace zyn::isp::keil
