#pragma once
// The desktop program's own texts in both languages: the view's captions,
// the menu, the toolbar, the status prompts, the series tabs and the few
// dialog texts. Texts the model produces (log lines, status messages,
// captions that follow the interface) come from the model instead.

#include <QString>

namespace zyn::isp::shell {

enum class TextPlace { kView, kMenu, kMenuPopup, kToolbar, kPrompt, kSeriesTab, kOther };

// The menu's popups, which have no command identifier of their own.
enum MenuPopup : int { kPopupFile = 1, kPopupFunction, kPopupView, kPopupHelp, kPopupFlash, kPopupLanguage };

// Texts that belong to no numbered control.
enum OtherText : int {
    kAboutTitle,
    kAboutVersion,
    kAboutCompany,
    kAboutRights,
    kAboutOk,
    kContactUs,
    kContactUsTip,
    kSaveConfigTitle,
    kImportConfigTitle,
    kSaveFailed,
    kBrowseFile,  // accessible name of a browse button; %1 is the box's caption
    kProgress,
    kSeriesTabs,  // accessible name of the series tab control
};

// The text of `id` at `place` in the language; empty when there is none.
QString uiText(TextPlace place, int id, bool chinese);

// Command identifiers of the menu and the toolbar.
enum Command : int {
    kCmdOpen = 57601,
    kCmdSaveLog = 57603,
    kCmdClearLog = 32771,
    kCmdImportConfig = 32791,
    kCmdSaveConfig = 32789,
    kCmdRestoreConfig = 32790,
    kCmdExit = 57665,
    kCmdEditDataFlash = 32775,
    kCmdDownload = 1000,
    kCmdVerify = 32778,
    kCmdSha1 = 32797,
    kCmdRouting = 32796,
    kCmdKeil = 32799,
    kCmdProduction = 32803,
    kCmdStatusBar = 59393,
    kCmdChinese = 32792,
    kCmdEnglish = 32793,
    kCmdAbout = 57664,
    kCmdCheckUpdate = 32801,
    kCmdRecentFile1 = 57616,  // up to 57619, the recent-file entries
};

// Object names: numbered controls are "ctl<id>", commands "cmd<id>".
QString controlName(int id);
// A caption without its '&' mnemonic marker, for accessible names.
QString plainCaption(const QString& caption);
QString commandName(int id);

}  // namespace zyn::isp::shell
