#pragma once
// Add  ZYN MCU Database to Keil (command 32799): writes our device database
// into the Keil folder's UV4 folder and registers it in TOOLS.INI. Plain
// code, so the desktop program and the command line install alike.

#include <filesystem>
#include <string>
#include <string_view>

namespace zyn::isp::keil {

enum class KeilResult {
    kInstalled,
    kAlreadyInstalled,  // TOOLS.INI names the database already (the file is written again)
    kDatabaseFailed,    // UV4/ZYN.CDB could not be written
    kIniOpenFailed,     // no TOOLS.INI, or one we may not change
    kIniInvalid,        // empty, or too large to be a TOOLS.INI
    kIniNoMemory1,
    kIniNoMemory2,
    kIniReadFailed,
    kIniNoC51Section,
    kIniWriteFailed,
    kLinkOutside,  // UV4, ZYN.CDB or TOOLS.INI is a symbolic link that leads out of the Keil folder
};

// The user's texts. Every result has one; success and "already there" are
// information, the rest warnings.
std::string keilMessage(KeilResult result, bool chinese);
bool keilSucceeded(KeilResult result);
// Before the folder dialog, when no Wine prefix names the Keil folder.
std::string keilFolderUnknownMessage(bool chinese);
std::string keilFolderDialogTitle(bool chinese);

// UV4 and TOOLS.INI are found without regard to ASCII case, as the IDE
// under Wine finds them, and so is an existing ZYN.CDB, which is replaced
// rather than joined by a second name. Both files are replaced atomically
// (temporary file + rename beside them), so a failed write leaves the old
// ones whole. Nothing is written outside the Keil folder: a UV4, ZYN.CDB or
// TOOLS.INI that is a symbolic link to somewhere else is refused before
// anything is written.
KeilResult installKeilDatabase(const std::filesystem::path& keilFolder, std::string_view database);

}  // namespace zyn::isp::keil
