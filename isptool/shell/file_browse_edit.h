#pragma once
// A file box with its browse button (the view's 1002, 1003 and 1004): the
// line edit carries the control's number, the button opens a file dialog
// with the box's filter and puts the chosen file into the box.

#include <QWidget>

#include "isptool/shell/file_dialogs.h"

class QLineEdit;
class QToolButton;

namespace zyn::isp::shell {

class FileBrowseEdit : public QWidget {
    Q_OBJECT
  public:
    FileBrowseEdit(int id, const char* windowsFilter, DialogFolders& folders, DialogKind kind,
                   QWidget* parent = nullptr);

    QString text() const;
    // Shows the model's value; emits nothing.
    void showText(const QString& text);
    // The caption beside the box names the box and its button.
    void setCaption(const QString& caption, const QString& browseName);
    QLineEdit* edit() const { return edit_; }

  signals:
    // The user typed into the box or chose a file.
    void edited();

  private:
    void browse();

    const char* filter_;
    DialogFolders& folders_;
    DialogKind kind_;
    QLineEdit* edit_;
    QToolButton* button_;
};

}  // namespace zyn::isp::shell
