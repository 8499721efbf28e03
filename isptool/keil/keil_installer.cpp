/*
 * Installs in a fixed order: UV4, ZYN.CDB and TOOLS.INI are found without regard to case, the
 * targets are checked against links leading out of the Keil folder, the database is written
 * atomically, and then TOOLS.INI is read, edited by addDatabaseEntry and written back atomically.
 * Each exit returns one KeilResult, which keilMessage turns into the user's text in either
 * language. The database is written before TOOLS.INI is opened, so a later TOOLS.INI failure still
 * leaves a new ZYN.CDB.
 */
#include "isptool/keil/keil_installer.h"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <system_error>

#include "isptool/core/text_format.h"
#include "isptool/keil/keil_location.h"
#include "isptool/keil/tools_ini.h"
#include "platform/files/file_io.h"

namespace zyn::isp::keil {
namespace {

namespace fs = std::filesystem;

// Keil's own TOOLS.INI is a few KiB; anything near this is not one.
constexpr std::uintmax_t kMaxToolsIni = 4u << 20;

// A view over the bytes without a copy; it is valid only while the vector lives, which here covers
// the addDatabaseEntry call.
std::string_view bytesText(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string keilMessage(KeilResult result, bool zh) {
    switch (result) {
        case KeilResult::kInstalled:
            return ZYN_TR(zh, "Succeed to add ZYN MCU database.", "ZYN MCU库添加成功.");
        case KeilResult::kAlreadyInstalled:
            return ZYN_TR(zh, "The config file is updated.", "配置文件已更新.");
        case KeilResult::kDatabaseFailed:
            return ZYN_TR(zh, "Fail to release .cdb file.", "释放资源文件失败.");
        case KeilResult::kIniOpenFailed:
            return ZYN_TR(zh, "Fail to open .INI file.", "打开配置文件失败.");
        case KeilResult::kIniInvalid:
            return ZYN_TR(zh, "Invalid file.", "无效的文件.");
        case KeilResult::kIniNoMemory1:
            return ZYN_TR(zh, "Fail to malloc#1.", "内存分配失败#1.");
        case KeilResult::kIniNoMemory2:
            return ZYN_TR(zh, "Fail to malloc#2.", "内存分配失败#2.");
        case KeilResult::kIniReadFailed:
            return ZYN_TR(zh, "Fail to read .INI file.", "读取配置文件失败.");
        case KeilResult::kIniNoC51Section:
            return ZYN_TR(zh, "Can not find the key code.", "未找到指定配置文件内容.");
        case KeilResult::kIniWriteFailed:
            return ZYN_TR(zh, "Fail to write .INI file.", "写入配置文件失败.");
        case KeilResult::kLinkOutside:
            return ZYN_TR(zh, "A symbolic link in the Keil folder leads out of it; nothing was written.",
                          "KEIL目录中的符号链接指向目录之外, 未写入任何文件.");
    }
    // Reached only for a value that is none of the enumerators, and gives an empty text.
    return {};
}

bool keilSucceeded(KeilResult result) {
    return result == KeilResult::kInstalled || result == KeilResult::kAlreadyInstalled;
}

std::string keilFolderUnknownMessage(bool zh) {
    return ZYN_TR(zh, "Faile to open regedit,please choose install path of KEIL(directory of TOOLS.INI)!",
                  "注册表操作失败，请手动选择KEIL安装路径(TOOLS.INI所在目录)!");
}

std::string keilFolderDialogTitle(bool zh) {
    return ZYN_TR(zh, "KEIL install path", "KEIL安装路径");
}

KeilResult installKeilDatabase(const fs::path& keilFolder, std::string_view database) {
    std::error_code ec;
    const std::optional<fs::path> uv4 = findIgnoringCase(keilFolder, "UV4");
    if (!uv4 || !fs::is_directory(*uv4, ec)) {
        return KeilResult::kDatabaseFailed;
    }
    // An existing ZYN.CDB in any case is reused, so it is replaced rather than joined by a second
    // file; otherwise a lower-case zyn.cdb is created.
    const fs::path cdb = findIgnoringCase(*uv4, "ZYN.CDB").value_or(*uv4 / "zyn.cdb");
    const std::optional<fs::path> ini = findIgnoringCase(keilFolder, "TOOLS.INI");
    // Both link checks run before any write, so a refusal leaves every file unchanged. A missing
    // TOOLS.INI is not checked here; it is reported only after the database has been written.
    if (!staysInside(keilFolder, cdb) || (ini && !staysInside(keilFolder, *ini))) {
        return KeilResult::kLinkOutside;
    }
    // A folder under the database name counts as a database failure and is not handed to the
    // atomic write.
    if (fs::is_directory(cdb, ec) || !platform::writeFileAtomically(cdb, database)) {
        return KeilResult::kDatabaseFailed;
    }
    // The file is opened for writing too: one we may not change is refused
    // before anything, although the rename would replace it.
    if (!ini || ::access(ini->c_str(), R_OK | W_OK) != 0) {
        return KeilResult::kIniOpenFailed;
    }
    std::optional<ToolsIniEdit> edit;
    try {
        const platform::FileReadResult file = platform::readWholeFile(*ini, kMaxToolsIni);
        // Read errors are mapped: EFBIG gives kIniInvalid, EISDIR gives kIniOpenFailed, and any
        // other error gives kIniReadFailed.
        if (!file.ok) {
            return file.error == EFBIG
                       ? KeilResult::kIniInvalid
                       : (file.error == EISDIR ? KeilResult::kIniOpenFailed : KeilResult::kIniReadFailed);
        }
        if (file.bytes.empty()) {
            return KeilResult::kIniInvalid;
        }
        // The inner handler reports an allocation failure while building the edited text as
        // kIniNoMemory2, and the outer one reports a failure while reading as kIniNoMemory1.
        try {
            edit = addDatabaseEntry(bytesText(file.bytes));
        } catch (const std::bad_alloc&) {
            return KeilResult::kIniNoMemory2;
        }
    } catch (const std::bad_alloc&) {
        return KeilResult::kIniNoMemory1;
    }
    // edit is set here, because every way out of the try that does not set it returns.
    switch (edit->result) {
        case ToolsIniEdit::kAlreadyThere:
            return KeilResult::kAlreadyInstalled;
        case ToolsIniEdit::kNoC51Section:
            return KeilResult::kIniNoC51Section;
        case ToolsIniEdit::kEmpty:
            return KeilResult::kIniInvalid;
        case ToolsIniEdit::kInserted:
            break;
    }
    // Only kInserted reaches the write, so an entry that is already there leaves TOOLS.INI
    // unwritten.
    return platform::writeFileAtomically(*ini, edit->content) ? KeilResult::kInstalled
                                                              : KeilResult::kIniWriteFailed;
}

}  // namespace zyn::isp::keil
