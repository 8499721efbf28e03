/*
 * Scans TOOLS.INI text line by line, looking for a line that already equals the database entry and
 * for the start of the last line that opens with a C51 header. It then copies the text with the
 * entry spliced in just before that header. Lines split on CR LF, a lone CR or a lone LF, and are
 * compared after blanks are trimmed. Content is filled only when the result is kInserted.
 */
#include "isptool/keil/tools_ini.h"

namespace zyn::isp::keil {
namespace {

bool isBreak(char c) {
    return c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

ToolsIniEdit addDatabaseEntry(std::string_view ini) {
    ToolsIniEdit edit;
    if (ini.empty()) {
        return edit;
    }
    std::size_t header = std::string_view::npos;  // start of the last C51 header line
    for (std::size_t start = 0; start < ini.size();) {
        std::size_t end = start;
        while (end < ini.size() && !isBreak(ini[end])) {
            ++end;
        }
        const std::string_view line = trimmed(ini.substr(start, end - start));
        if (line == kDatabaseEntry) {
            edit.result = ToolsIniEdit::kAlreadyThere;
            return edit;
        }
        // Indentation is trimmed before this test, so "  [c51x]" counts; header keeps the
        // untrimmed line start, so the entry lands before the spaces.
        if (line.size() >= 3 && line[0] == '[' && (line[1] == 'C' || line[1] == 'c') && line[2] == '5') {
            header = start;
        }
        // CR LF is one break; so are a lone CR and a lone LF.
        start = end + (ini.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    if (header == std::string_view::npos || header == 0) {
        edit.result = ToolsIniEdit::kNoC51Section;
        return edit;
    }
    // The break that ends the line before the header: with header 10 in "[UV2]\rA=1\r[C51]\r",
    // ini[9] is a CR. Since header is above 0, header - 1 is valid.
    const std::string_view lineBreak =
        header >= 2 && ini.compare(header - 2, 2, "\r\n") == 0 ? "\r\n" : ini.substr(header - 1, 1);
    edit.content.reserve(ini.size() + kDatabaseEntry.size() + lineBreak.size());
    edit.content.append(ini.substr(0, header));
    edit.content.append(kDatabaseEntry);
    edit.content.append(lineBreak);
    edit.content.append(ini.substr(header));
    edit.result = ToolsIniEdit::kInserted;
    return edit;
}

}  // namespace zyn::isp::keil
