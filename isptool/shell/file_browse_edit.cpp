/*
 * Pairs a line edit with a "..." button. Text the user types and files chosen in the dialog both
 * raise edited(). showText writes model values with the edit's signals blocked, so nothing echoes
 * back to the model. The dialog comes from DialogFolders, so it opens where its kind was last used
 * unless the box already names a file.
 */
#include "isptool/shell/file_browse_edit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>

#include "isptool/shell/ui_texts.h"

namespace zyn::isp::shell {

FileBrowseEdit::FileBrowseEdit(int id, const char* windowsFilter, DialogFolders& folders, DialogKind kind,
                               QWidget* parent)
    : QWidget(parent),
      filter_(windowsFilter),
      folders_(folders),
      kind_(kind),
      edit_(new QLineEdit(this)),
      button_(new QToolButton(this)) {
    edit_->setObjectName(controlName(id));
    // The button's name is the edit's name followed by "Browse", so the two can be found as a
    // pair.
    button_->setObjectName(controlName(id) + QStringLiteral("Browse"));
    button_->setText(QStringLiteral("..."));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(edit_, 1);
    layout->addWidget(button_);
    setFocusProxy(edit_);
    // A box of its own in the window's Tab order (the edit takes the focus).
    setFocusPolicy(edit_->focusPolicy());
    // textEdited fires only for changes the user makes, not for setText, so showText never
    // triggers edited().
    connect(edit_, &QLineEdit::textEdited, this, &FileBrowseEdit::edited);
    connect(button_, &QToolButton::clicked, this, &FileBrowseEdit::browse);
}

QString FileBrowseEdit::text() const {
    return edit_->text();
}

void FileBrowseEdit::showText(const QString& text) {
    // An equal text is not written again, because setText would move the cursor and drop the undo
    // history for no change.
    if (edit_->text() != text) {
        const QSignalBlocker block(edit_);
        edit_->setText(text);
    }
}

void FileBrowseEdit::setCaption(const QString& caption, const QString& browseName) {
    edit_->setAccessibleName(caption);
    button_->setAccessibleName(browseName);
    button_->setToolTip(browseName);
}

void FileBrowseEdit::browse() {
    // The title is empty, and firstFolder takes its default, dialogStartFolder().
    QFileDialog* dialog = folders_.fileDialog(kind_, this, QString(), filter_, false);
    // The box's own file comes first, as the browse box did.
    const QFileInfo current(text());
    // An empty box is tested first because an empty QFileInfo would resolve to the working folder.
    // With "/tmp/a.hex" in the box, the dialog starts in "/tmp" instead of the remembered folder.
    if (!text().isEmpty() && current.absoluteDir().exists()) {
        dialog->setDirectory(current.absolutePath());
    }
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
        // setText does not emit textEdited, so edited() is emitted by hand after a file is chosen.
        edit_->setText(file);
        emit edited();
    });
    // open() returns at once. The dialog deletes itself on close, as makeFileDialog sets it to.
    dialog->open();
}

}  // namespace zyn::isp::shell
