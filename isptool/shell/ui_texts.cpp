/*
 * Looks up the desktop program's texts in English or Chinese from one fixed table, keyed by where
 * a text appears and its identifier. The same identifier can appear under several places with
 * different texts. For example, kCmdOpen has a menu caption, a toolbar label and a status prompt.
 * The file also builds the object names that tests and tools use to find controls and commands,
 * and strips '&' mnemonic markers for accessible names.
 */
#include "isptool/shell/ui_texts.h"

namespace zyn::isp::shell {
namespace {

// One table row. en and zh are UTF-8 literals, which uiText turns into QStrings with fromUtf8.
struct UiText {
    TextPlace place;
    int id;
    const char* en;
    const char* zh;
};

// Identifiers overlap between places. Series tabs use 0 to 5 and OtherText starts at 0, and view
// control 1000 shares its number with kCmdDownload. Only the place tells such rows apart.
constexpr UiText kTexts[] = {
    // The main view's controls.
    {TextPlace::kView, 1000, "Download(&D)", "下载(&D)"},
    {TextPlace::kView, 1154, "AutoDownload", "自动下载"},
    {TextPlace::kView, 1029, "Dev list", "设备列表"},
    {TextPlace::kView, 1076, "Download record", "下载记录"},
    {TextPlace::kView, 1077, "Total", "共计"},
    {TextPlace::kView, 1078, "Remainder", "剩余"},
    {TextPlace::kView, 1079, "Succ", "成功"},
    {TextPlace::kView, 1080, "Failure", "失败"},
    {TextPlace::kView, 1064, "Stop(&S)", "停止(&S)"},
    {TextPlace::kView, 1011, "Reset count(&R)", "重置计数(&R)"},
    {TextPlace::kView, 1081, "BeginDownload", "开始下载"},
    {TextPlace::kView, 1048, "Search(&E)", "搜索(&E)"},
    {TextPlace::kView, 1074, "IAP File", "IAP程序文件"},
    {TextPlace::kView, 1075, "User File", "用户程序文件"},
    {TextPlace::kView, 1082, "DataFlash File", "DataFlash文件"},
    {TextPlace::kView, 1010, "Clear record", "清空记录(&C)"},

    // The menu: popups by position, items by command.
    {TextPlace::kMenuPopup, kPopupFile, "File(&F)", "文件(&F)"},
    {TextPlace::kMenuPopup, kPopupFunction, "Function(&U)", "功能(&U)"},
    {TextPlace::kMenuPopup, kPopupFlash, "Flash download", "Flash下载"},
    {TextPlace::kMenuPopup, kPopupView, "View(&V)", "视图(&V)"},
    {TextPlace::kMenuPopup, kPopupLanguage, "UI language", "界面语言"},
    {TextPlace::kMenuPopup, kPopupHelp, "Help(&H)", "帮助(&H)"},
    {TextPlace::kMenu, kCmdOpen, "Open(&O)...\tCtrl+O", "打开(&O)...\tCtrl+O"},
    {TextPlace::kMenu, kCmdSaveLog, "Save log", "保存日志(&S)\tCtrl+S"},
    {TextPlace::kMenu, kCmdClearLog, "Clear log", "清空日志(&C)"},
    {TextPlace::kMenu, kCmdImportConfig, "Load UI config", "导入配置"},
    {TextPlace::kMenu, kCmdSaveConfig, "Save UI config", "保存配置"},
    {TextPlace::kMenu, kCmdRestoreConfig, "Restor UI config", "恢复默认配置"},
    {TextPlace::kMenu, kCmdExit, "Exit", "退出(&X)"},
    {TextPlace::kMenu, kCmdEditDataFlash, "Edit DataFlash(&E)", "编辑DataFlash(&E)"},
    {TextPlace::kMenu, kCmdDownload, "Single download", "单个下载"},
    {TextPlace::kMenu, kCmdVerify, "Verify", "校验"},
    {TextPlace::kMenu, kCmdRouting, "BootloadV2.30 previous", "BootloadV2.30之前版本"},
    {TextPlace::kMenu, kCmdKeil, "Add  ZYN MCU Database to Keil", "添加ZYN MCU到KEIL器件库"},
    {TextPlace::kMenu, kCmdSha1, "Generate file sha1", "生成文件SHA1码"},
    {TextPlace::kMenu, kCmdProduction, "Production view", "生产视图"},
    {TextPlace::kMenu, kCmdStatusBar, "Status bar", "状态栏(&S)"},
    {TextPlace::kMenu, kCmdChinese, "Simplified chinese", "中文"},
    {TextPlace::kMenu, kCmdEnglish, "Englisth", "英文"},
    {TextPlace::kMenu, kCmdAbout, "About ZYNISPTool(&A)...", "关于 ZYNISPTool(&A)..."},
    {TextPlace::kMenu, kCmdCheckUpdate, "Check Update", "检查更新"},

    // The toolbar's button texts.
    {TextPlace::kToolbar, kCmdOpen, "Open", "打开"},
    {TextPlace::kToolbar, kCmdSaveLog, "Save", "保存"},
    {TextPlace::kToolbar, kCmdDownload, "Singal download", "单个下载"},
    {TextPlace::kToolbar, kCmdVerify, "Verify CodeFlash", "校验Flash"},
    {TextPlace::kToolbar, kCmdEditDataFlash, "Edit dataflash", "编辑DataFlash"},
    {TextPlace::kToolbar, kCmdClearLog, "Clear record", "清空"},
    {TextPlace::kToolbar, kCmdAbout, "About", "关于"},
    {TextPlace::kToolbar, kCmdCheckUpdate, "Check Update", "检查更新"},

    // Status-bar prompts while a command is highlighted.
    {TextPlace::kPrompt, kCmdOpen, "Open fireware file", "打开用户程序文件"},
    {TextPlace::kPrompt, kCmdSaveLog, "Save record to file", "保存日志记录到文件"},
    {TextPlace::kPrompt, kCmdDownload, "Singal download program to MCU", "开始下载程序"},
    {TextPlace::kPrompt, kCmdVerify, "Compare mcu pragram with select file", "比较设备固件与你的程序"},
    {TextPlace::kPrompt, kCmdEditDataFlash, "Edit the dataflash of MCU", "编辑芯片的DataFlash内容"},
    {TextPlace::kPrompt, kCmdAbout, "Show software information、version,copyright",
     "显示程序信息、版本号和版权"},

    // The series tabs, in series order.
    {TextPlace::kSeriesTab, 0, "32 Bit KX56X series", "32位 KX56X系列"},
    {TextPlace::kSeriesTab, 1, "8 Bit KX55X series", "8位 KX55X系列"},
    {TextPlace::kSeriesTab, 2, "8 Bit KX54X series", "8位 KX54X系列"},
    {TextPlace::kSeriesTab, 3, "32 Bit KX57X series", "32位 KX57X系列"},
    {TextPlace::kSeriesTab, 4, "32 Bit KX32F1 series", "32位 KX32F1系列"},
    {TextPlace::kSeriesTab, 5, "32 Bit KX32V1 series", "32位 KX32V1系列"},

    {TextPlace::kOther, kAboutTitle, "About ZYNISPTool", "关于 ZYNISPTool"},
    {TextPlace::kOther, kAboutVersion, "ZYNISPTool，V2.90", "ZYNISPTool，V2.90"},
    {TextPlace::kOther, kAboutCompany, "ZYN Technology", "ZYN科技"},
    {TextPlace::kOther, kAboutRights, "Copyright (C) ZYN. All rights reserved.",
     "版权所有 (C) ZYN。保留所有权利。"},
    {TextPlace::kOther, kAboutOk, "OK", "确定"},
    {TextPlace::kOther, kContactUs, "Contact us", "联系我们"},
    {TextPlace::kOther, kContactUsTip, "Visit ZYN site", "Visit ZYN site"},
    {TextPlace::kOther, kSaveConfigTitle, "The UI config data is saved as", "界面配置数据另存为"},
    {TextPlace::kOther, kImportConfigTitle, "Select UI config file", "选择界面配置文件"},
    {TextPlace::kOther, kSaveFailed, "Save Failed", "保存失败"},
    {TextPlace::kOther, kBrowseFile, "Browse %1", "浏览%1"},
    {TextPlace::kOther, kProgress, "Progress", "进度"},
    {TextPlace::kOther, kSeriesTabs, "Chip series", "芯片系列"},
};

}  // namespace

// Scans the table in order and returns the first row that matches both place and id. For example,
// (kToolbar, kCmdOpen) skips the kMenu row with the same id and yields "Open". The table is small,
// so a linear search is used and no index is kept.
QString uiText(TextPlace place, int id, bool chinese) {
    for (const UiText& t : kTexts) {
        if (t.place == place && t.id == id) {
            return QString::fromUtf8(chinese ? t.zh : t.en);
        }
    }
    // No row matches, so a null, empty QString is returned. For example, kPrompt has no row for
    // kCmdExit.
    return {};
}

// For example, controlName(1010) gives "ctl1010", the name the tests click for Clear record.
QString controlName(int id) {
    return QStringLiteral("ctl%1").arg(id);
}

// The copy is needed because QString::remove edits in place and caption is const. Every '&' is
// removed, so "Download(&D)" becomes "Download(D)".
QString plainCaption(const QString& caption) {
    QString plain = caption;
    return plain.remove(u'&');
}

// For example, commandName(kCmdOpen) gives "cmd57601".
QString commandName(int id) {
    return QStringLiteral("cmd%1").arg(id);
}

}  // namespace zyn::isp::shell
