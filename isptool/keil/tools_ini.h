#pragma once
// The entry that registers our device database in Keil's TOOLS.INI, and
// where it goes: on its own line just before the last C51 section header,
// so it ends the section before it (the UV2 section in Keil's own file).

#include <string>
#include <string_view>

namespace zyn::isp::keil {

// The entry as the IDE reads it (its line break is the file's own).
inline constexpr std::string_view kDatabaseEntry = "CDB0=UV4\\ZYN.CDB (\"ZYN MCU Database\")";

struct ToolsIniEdit {
    enum Result {
        kInserted,      // content holds the new file
        kAlreadyThere,  // a line is exactly the entry: nothing to write
        kNoC51Section,  // no "[C5" header at the start of a line after the first
        kEmpty,
    };
    Result result = kEmpty;
    std::string content;
};

// Any bytes are taken. The header is "[C5" (C in either case, as section
// names compare) at the start of a line, so text inside a value never
// counts; a header on the file's first line leaves no section before it.
// The entry's line break is the one that ends the line before the header
// (CR LF, LF or CR), so the file keeps its line endings; every other byte
// stays as it was.
ToolsIniEdit addDatabaseEntry(std::string_view toolsIni);

}  // namespace zyn::isp::keil
