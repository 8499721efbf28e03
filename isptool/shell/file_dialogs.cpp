/*
 * Shared folder handling for every dialog. A run-wide last folder lives in a function-local
 * static. A per-kind folder is kept in the user profile. Windows filter strings are turned into
 * Qt's form, and factories build non-native, window-modal, self-deleting dialogs. makeFileDialog
 * records each chosen file's folder in the run-wide static. DialogFolders wraps the factories so
 * the chosen folder is also written to the profile under its kind's key.
 */
#include "isptool/shell/file_dialogs.h"

#include <unistd.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "platform/files/file_io.h"

namespace zyn::isp::shell {
namespace {

// The static is made on first call and lives for the process only; it is never written to the
// profile.
QString& lastFolder() {
    static QString folder;
    return folder;
}

constexpr const char* kSectionFolders = "DialogFolders";

// kKeilFolder breaks out of the switch to reach "Keil". That same return also covers any value
// outside the enum.
const char* keyOf(DialogKind kind) {
    switch (kind) {
        case DialogKind::kUserFile:
            return "UserFile";
        case DialogKind::kIapFile:
            return "IAPFile";
        case DialogKind::kDataFlashFile:
            return "DataFlashFile";
        case DialogKind::kUiConfig:
            return "UIConfig";
        case DialogKind::kLog:
            return "Log";
        case DialogKind::kKeilFolder:
            break;
    }
    return "Keil";
}

// An empty path is refused before anything else. access() with W_OK asks the system whether this
// process may write to the folder.
bool writableFolder(const QString& folder) {
    return !folder.isEmpty() && QFileInfo(folder).isDir() &&
           ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

}  // namespace

QString startFolder(const QString& programFolder, const QString& lastUsed) {
    if (writableFolder(programFolder)) {
        return programFolder;
    }
    // The last folder only has to exist, not be writable; failing that, the home folder is the
    // fallback.
    if (!lastUsed.isEmpty() && QFileInfo(lastUsed).isDir()) {
        return lastUsed;
    }
    return QDir::homePath();
}

QString dialogStartFolder() {
    // The executable's folder goes through std::string on its way to a QString.
    return startFolder(QString::fromStdString(platform::executableDirectory().string()), lastFolder());
}

void rememberChosenFile(const QString& file) {
    // Only the folder is kept: choosing "/home/u/fw/a.hex" stores "/home/u/fw".
    lastFolder() = QFileInfo(file).absolutePath();
}

QString qtFilter(const char* windowsFilter) {
    const QString text = QString::fromUtf8(windowsFilter);
    if (!text.contains(u'|')) {
        return text;  // Qt takes a text without a description as the patterns
    }
    // "(*.HEX)|*.HEX|(*.BIN)|*.BIN||" splits into "(*.HEX)", "*.HEX", "(*.BIN)", "*.BIN", "", "".
    // The pair starting at the fifth part is empty and stops the loop.
    const QStringList parts = text.split(u'|');
    QStringList filters;
    // The test i + 1 < size drops a final part that has no partner.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) {
            break;  // the "||" that ends the list
        }
        const QString pattern = u'(' + parts[i + 1] + u')';
        // "(*.HEX)" already contains "(*.HEX)", so it stays as it is. A description "Hex" with
        // "*.hex" would become "Hex (*.hex)".
        filters << (parts[i].contains(pattern) ? parts[i] : parts[i] + u' ' + pattern);
    }
    return filters.join(QStringLiteral(";;"));
}

QFileDialog* makeFileDialog(QWidget* parent, const QString& title, const QString& folder,
                            const char* windowsFilter, bool save) {
    auto* dialog = new QFileDialog(parent, title, folder, qtFilter(windowsFilter));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Because the dialog deletes itself when closed, callers must not use the returned pointer
    // after it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    if (save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile accepts a name that does not exist yet, for saving. ExistingFile, below, insists
        // on an existing file.
        dialog->setFileMode(QFileDialog::AnyFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // The dialog is the connection's context, so the connection ends when the dialog is deleted.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [](const QString& file) { rememberChosenFile(file); });
    return dialog;
}

QFileDialog* makeFolderDialog(QWidget* parent, const QString& title, const QString& folder) {
    auto* dialog = new QFileDialog(parent, title, folder);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    return dialog;
}

QString DialogFolders::start(DialogKind kind, const QString& firstFolder) const {
    // An empty value counts as no remembered folder, and so does a folder that no longer exists;
    // either way firstFolder is used.
    const QString last = QString::fromStdString(profile_.getString(kSectionFolders, keyOf(kind)));
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : firstFolder;
}

void DialogFolders::remember(DialogKind kind, const QString& chosen, bool chosenIsFolder) {
    const QFileInfo info(chosen);
    // A chosen file stores its parent folder ("/a/b/c.hex" gives "/a/b"). A chosen folder stores
    // its own absolute path ("/a/b").
    const QString folder = chosenIsFolder ? info.absoluteFilePath() : info.absolutePath();
    profile_.writeString(kSectionFolders, keyOf(kind), folder.toStdString());
}

QFileDialog* DialogFolders::fileDialog(DialogKind kind, QWidget* parent, const QString& title,
                                       const char* windowsFilter, bool save, const QString& firstFolder) {
    QFileDialog* dialog = makeFileDialog(parent, title, start(kind, firstFolder), windowsFilter, save);
    // This handler runs alongside the rememberChosenFile one that makeFileDialog connected, so a
    // chosen file updates both the run-wide folder and the profile.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [this, kind](const QString& file) { remember(kind, file, false); });
    return dialog;
}

QFileDialog* DialogFolders::folderDialog(DialogKind kind, QWidget* parent, const QString& title,
                                         const QString& firstFolder) {
    QFileDialog* dialog = makeFolderDialog(parent, title, start(kind, firstFolder));
    // Folder dialogs record only the profile entry; makeFolderDialog sets no run-wide folder.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [this, kind](const QString& folder) { remember(kind, folder, true); });
    return dialog;
}

}  // namespace zyn::isp::shell
