/*
 * Builds a dialog listing the SHA-1 digests of chosen files, with a pick button, a hint label and
 * a two-column list. The button asks the caller's factory for a file dialog, whose filesSelected
 * signal feeds addFiles, which hashes each path and appends a row. A right click over a row opens
 * a menu whose one action puts that row's digest on the clipboard.
 */
#include "isptool/editors/sha1_dialog.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "isptool/core/file_digest.h"
#include "isptool/core/text_format.h"

namespace zyn::isp::editors {

// Reads the chinese_ member, so it only works inside members; chinese_ is initialised first, so
// the constructor body may use it.
#define TR(en, zh) QString::fromUtf8(ZYN_TR(chinese_, en, zh))

Sha1Dialog::Sha1Dialog(bool chinese, FileDialogMaker fileDialogs, QWidget* parent)
    : QDialog(parent),
      chinese_(chinese),
      fileDialogs_(std::move(fileDialogs)),
      pick_(new QPushButton(this)),
      hint_(new QLabel(this)),
      list_(new QTreeWidget(this)) {
    setObjectName("dialog315");
    setWindowTitle(TR("Generate file sha1", "生成文件的SHA1值"));
    pick_->setObjectName("ctl1047");
    pick_->setText(TR("Select file...", "选择文件..."));
    pick_->setAccessibleName(pick_->text());
    hint_->setObjectName("ctl1101");
    hint_->setText(TR("SHA1 value can be copied to the clipboard by the right mouse button",
                      "鼠标右键可将SHA1值复制至剪贴板"));
    list_->setObjectName("ctl1100");
    list_->setAccessibleName(hint_->text());
    list_->setColumnCount(2);
    list_->setHeaderLabels({"Key", "Sha1 Checksum"});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setAllColumnsShowFocus(true);
    list_->header()->resizeSection(0, 200);
    list_->header()->setStretchLastSection(true);
    // Right clicks emit customContextMenuRequested, routed below to showCopyMenu.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* top = new QHBoxLayout;
    top->addWidget(pick_);
    top->addWidget(hint_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(list_);
    resize(640, 320);

    connect(pick_, &QPushButton::clicked, this, &Sha1Dialog::pickFiles);
    connect(list_, &QWidget::customContextMenuRequested, this, &Sha1Dialog::showCopyMenu);
}

void Sha1Dialog::pickFiles() {
    QFileDialog* dialog = fileDialogs_(this, "All Files (*)");
    dialog->setWindowTitle("Select the file(s) you want to generate keys for.");
    dialog->setFileMode(QFileDialog::ExistingFiles);
    connect(dialog, &QFileDialog::filesSelected, this, &Sha1Dialog::addFiles);
    // open() returns at once, so rows arrive later through filesSelected; who deletes the dialog
    // is up to the maker.
    dialog->open();
}

void Sha1Dialog::addFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        // Hashing runs on the UI thread, file after file.
        const std::string digest = fileSha1Hex(path.toStdString());
        auto* row = new QTreeWidgetItem(list_, {QFileInfo(path).fileName(), QString::fromStdString(digest)});
        list_->scrollToItem(row);
    }
}

void Sha1Dialog::showCopyMenu(const QPoint& position) {
    // The position is in viewport coordinates, as itemAt expects; empty space shows no menu.
    QTreeWidgetItem* row = list_->itemAt(position);
    if (row == nullptr) {
        return;
    }
    QMenu menu(this);
    menu.setObjectName("sha1CopyMenu");
    QAction* copy = menu.addAction(TR("Copy to Clipboard", "复制到剪贴板"));
    // The digest is captured by value, so the action does not rely on the row.
    connect(copy, &QAction::triggered, this,
            [digest = row->text(1)] { QGuiApplication::clipboard()->setText(digest); });
    menu.exec(list_->viewport()->mapToGlobal(position));
}

}  // namespace zyn::isp::editors
