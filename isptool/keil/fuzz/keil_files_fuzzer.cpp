// Feeds arbitrary bytes, as a Wine registry file and as a TOOLS.INI, to the
// installer's readers: nothing may crash, and an inserted entry must leave
// every byte of the file around it as it was and be found the next time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "isptool/keil/tools_ini.h"
#include "isptool/keil/wine_registry.h"

namespace {

using zyn::isp::keil::kDatabaseEntry;

// The output is the input with the entry and one line break (CR LF, LF or
// CR) put in at one place.
bool onlyEntryAdded(std::string_view in, std::string_view out) {
    for (std::size_t at = out.find(kDatabaseEntry); at != std::string_view::npos;
         at = out.find(kDatabaseEntry, at + 1)) {
        for (std::string_view lineBreak : {"\r\n", "\n", "\r"}) {
            const std::size_t after = at + kDatabaseEntry.size();
            if (out.substr(0, at) == in.substr(0, at) && out.substr(after, lineBreak.size()) == lineBreak &&
                out.substr(after + lineBreak.size()) == in.substr(at)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so a read past the input is caught.
    const std::vector<char> copy(data, data + size);
    const std::string_view text(copy.data(), copy.size());
    for (const char* key : {"Software\\Keil\\Products\\C51", "", "["}) {
        zyn::isp::keil::findRegistryString(text, key, "Path");
    }

    const zyn::isp::keil::ToolsIniEdit edit = zyn::isp::keil::addDatabaseEntry(text);
    if (edit.result == zyn::isp::keil::ToolsIniEdit::kInserted &&
        (!onlyEntryAdded(text, edit.content) || zyn::isp::keil::addDatabaseEntry(edit.content).result !=
                                                    zyn::isp::keil::ToolsIniEdit::kAlreadyThere)) {
        std::abort();
    }
    return 0;
}
