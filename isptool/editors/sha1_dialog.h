#pragma once
// The SHA-1 digest dialog: files picked one or several at a time, a row each
// with its name and its digest (40 upper-case hexadecimal digits, empty for
// a file that cannot be read); a right click on a row copies its digest.

#include <QDialog>
#include <QStringList>
#include <functional>

class QFileDialog;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace zyn::isp::editors {

class Sha1Dialog : public QDialog {
    Q_OBJECT

  public:
    // The file dialog comes from the caller, which knows where it starts.
    using FileDialogMaker = std::function<QFileDialog*(QWidget* parent, const char* filter)>;
    Sha1Dialog(bool chinese, FileDialogMaker fileDialogs, QWidget* parent = nullptr);

    // Appends a row for each file, in the order given.
    void addFiles(const QStringList& paths);

  private:
    void pickFiles();
    void showCopyMenu(const QPoint& position);

    bool chinese_;
    FileDialogMaker fileDialogs_;
    QPushButton* pick_;
    QLabel* hint_;
    QTreeWidget* list_;
};

}  // namespace zyn::isp::editors
