/*
 * Builds the whole About box in its constructor. Every text comes from uiText with the language
 * flag, and the icon is the application's window icon at 48 by 48 pixels. One button opens the
 * contact address in the desktop's browser; the other accepts the dialog.
 */
#include "isptool/shell/about_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "isptool/shell/ui_texts.h"

namespace zyn::isp::shell {

AboutDialog::AboutDialog(bool chinese, const QUrl& contactUrl, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg100"));
    // The lambda captures only the flag, so each label asks the text table for TextPlace::kOther
    // and its own id.
    const auto text = [chinese](int id) { return uiText(TextPlace::kOther, id, chinese); };
    setWindowTitle(text(kAboutTitle));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(QApplication::windowIcon().pixmap(48, 48));
    auto* version = new QLabel(text(kAboutVersion), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    auto* company = new QLabel(text(kAboutCompany), this);
    company->setObjectName(QStringLiteral("aboutCompany"));
    auto* rights = new QLabel(text(kAboutRights), this);
    rights->setObjectName(QStringLiteral("aboutRights"));

    auto* contact = new QPushButton(text(kContactUs), this);
    contact->setObjectName(QStringLiteral("aboutContact"));
    contact->setFlat(true);
    contact->setToolTip(text(kContactUsTip));
    contact->setAccessibleName(text(kContactUs));
    connect(contact, &QPushButton::clicked, this, [contactUrl] { QDesktopServices::openUrl(contactUrl); });
    auto* ok = new QPushButton(text(kAboutOk), this);
    // The OK button takes the object name that controlName gives for control number 1.
    ok->setObjectName(controlName(1));  // IDOK
    ok->setAccessibleName(text(kAboutOk));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    // The icon spans the three text rows in column 0 and stays at the top. The button row below
    // spans both columns.
    layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    layout->addWidget(version, 0, 1);
    layout->addWidget(company, 1, 1);
    layout->addWidget(rights, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(contact);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    layout->addLayout(buttons, 3, 0, 1, 2);
    // SetFixedSize holds the dialog at its layout's size hint, so the user cannot resize it, yet
    // it still grows to fit longer translated texts.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace zyn::isp::shell
