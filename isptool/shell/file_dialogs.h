#pragma once
// What the program's file dialogs share: where they start and the filters
// written as the tool always wrote them ("(*.HEX)|*.HEX|(*.BIN)|*.BIN||").

#include <QString>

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

}  // namespace zyn::isp::shell
