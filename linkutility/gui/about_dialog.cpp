#include "linkutility/gui/about_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace zyn::linkutility::gui {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    // Named by its dialog number, as LinkWindow names itself dlg102, so the box can be found by
    // object name.
    setObjectName(QStringLiteral("dlg100"));
    setWindowTitle(QStringLiteral("关于 ZYN-LinkUtility"));
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    // With no icon set on the dialog itself, windowIcon() comes from its parent chain or the
    // application, so the box shows the utility's icon at 48 by 48.
    icon->setPixmap(windowIcon().pixmap(48, 48));
    auto* version = new QLabel(QStringLiteral("ZYN-LinkUtility，1.0 版"), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    auto* maker = new QLabel(QStringLiteral("Copyright (C) 2026 ZYN科技"), this);
    maker->setObjectName(QStringLiteral("aboutMaker"));
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("ctl1"));  // IDOK
    ok->setAccessibleName(ok->text());
    // Default button, so Enter accepts the box.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(version, 0, 1);
    layout->addWidget(maker, 1, 1);
    layout->addWidget(ok, 2, 1, Qt::AlignRight);
    // SetFixedSize holds the dialog at its layout's size hint, so it cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace zyn::linkutility::gui
