#pragma once
// What the program's file dialogs share: where they start and the filters
// written as the tool always wrote them ("(*.HEX)|*.HEX|(*.BIN)|*.BIN||").

#include <QString>

#include "platform/profile/user_profile.h"

class QFileDialog;
class QWidget;

namespace zyn::isp::shell {

// The folder a dialog starts in: the program folder when it is writable
// (saved files land beside the tool, as on Windows), else the last folder
// used, else the home folder.
QString startFolder(const QString& programFolder, const QString& lastUsed);

// The same for this program and the folders chosen so far in this run.
QString dialogStartFolder();

// Remembers the folder of a file the user chose in any dialog.
void rememberChosenFile(const QString& file);

// "(*.HEX)|*.HEX|(*.BIN)|*.BIN||" -> "(*.HEX);;(*.BIN)": Qt reads the pattern
// from the parentheses, so a description that shows it stays as it is.
QString qtFilter(const char* windowsFilter);

// A non-native, window-modal file dialog that deletes itself when closed;
// the caller connects fileSelected and calls open().
QFileDialog* makeFileDialog(QWidget* parent, const QString& title, const QString& folder,
                            const char* windowsFilter, bool save);

// The same for choosing a folder (only folders are shown); fileSelected
// gives the folder.
QFileDialog* makeFolderDialog(QWidget* parent, const QString& title, const QString& folder);

// What a dialog chooses; each kind opens where it was last used.
enum class DialogKind { kUserFile, kIapFile, kDataFlashFile, kUiConfig, kLog, kKeilFolder };

// The folder each kind of dialog was last used in, kept in the profile's
// "DialogFolders" section so it outlives the run.
class DialogFolders {
  public:
    explicit DialogFolders(platform::UserProfile& profile) : profile_(profile) {}

    // The kind's last folder while it still exists, else `firstFolder`.
    QString start(DialogKind kind, const QString& firstFolder) const;
    // Keeps the folder of a chosen file, or a chosen folder itself.
    void remember(DialogKind kind, const QString& chosen, bool chosenIsFolder);

    // File and folder dialogs that start where their kind was last used
    // (on first use in `firstFolder`) and remember what is chosen.
    QFileDialog* fileDialog(DialogKind kind, QWidget* parent, const QString& title, const char* windowsFilter,
                            bool save, const QString& firstFolder = dialogStartFolder());
    QFileDialog* folderDialog(DialogKind kind, QWidget* parent, const QString& title,
                              const QString& firstFolder);

  private:
    platform::UserProfile& profile_;
};

}  // namespace zyn::isp::shell
