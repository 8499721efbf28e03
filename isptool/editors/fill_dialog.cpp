/*
 * Builds the Fill dialog's three masked hex fields with their labels and OK and Cancel buttons,
 * and passes the user's choice on. OK only emits confirmed, leaving checking and closing to the
 * owner, while Cancel rejects. openFor has to come before the dialog is shown, since only it sets
 * the title, labels and button texts for the given DataFlash size and language. The field texts
 * stay as typed between openings unless they are reset.
 */
#include "isptool/editors/fill_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "isptool/editors/dataflash_rules.h"

namespace zyn::isp::editors {
namespace {

// Each control is named "ctl" followed by its numeric id, so the names differ only by id.
QString controlName(int id) {
    return QStringLiteral("ctl%1").arg(id);
}

QLabel* makeLabel(int id, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(controlName(id));
    return label;
}

}  // namespace

// In the mask, "\0\x" makes the 0 and the x literal, each 'h' allows one hex digit or a blank, and
// ";_" shows blanks as underscores; with digits 4 the mask is \0\xhhhh;_.
QLineEdit* makeHexField(int id, int digits, const QString& text, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(controlName(id));
    // "0x" fixed, then hex digits that may be left blank.
    field->setInputMask(QStringLiteral("\\0\\x") + QString(digits, QLatin1Char('h')) + QStringLiteral(";_"));
    // The text is set after the mask, so it is fitted into the mask's positions.
    field->setText(text);
    return field;
}

// The address fields take four digits and the value field two, so the fields themselves hold at
// most 0xFFFF and 0xFF.
FillDialog::FillDialog(QWidget* parent)
    : QDialog(parent),
      startLabel_(makeLabel(1037, this)),
      endLabel_(makeLabel(1038, this)),
      valueLabel_(makeLabel(1091, this)),
      start_(makeHexField(1030, 4, QStringLiteral("0x0000"), this)),
      end_(makeHexField(1031, 4, QStringLiteral("0x0000"), this)),
      value_(makeHexField(1033, 2, QStringLiteral("0xFF"), this)),
      ok_(new QPushButton(this)),
      cancel_(new QPushButton(this)) {
    setObjectName(QStringLiteral("dialog312"));
    // Modeless, so the editor behind it stays usable while it is open.
    setModal(false);
    ok_->setObjectName(controlName(1));
    cancel_->setObjectName(controlName(2));
    // As the default button, OK is clicked by Enter in any field, which emits confirmed.
    ok_->setDefault(true);
    // Buddies let each label's mnemonic move focus to its field.
    startLabel_->setBuddy(start_);
    endLabel_->setBuddy(end_);
    valueLabel_->setBuddy(value_);

    auto* grid = new QGridLayout;
    grid->addWidget(startLabel_, 0, 0);
    grid->addWidget(start_, 0, 1);
    grid->addWidget(endLabel_, 1, 0);
    grid->addWidget(end_, 1, 1);
    grid->addWidget(valueLabel_, 2, 0);
    grid->addWidget(value_, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, &FillDialog::confirmed);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// The texts are set on every opening, so a change of language or chip between openings shows. Each
// field's accessible name follows its label.
void FillDialog::openFor(std::size_t size, bool chinese) {
    setWindowTitle(QString::fromStdString(editorText(EditorText::kFillData, chinese)));
    startLabel_->setText(QString::fromStdString(fillStartLabel(size, chinese)));
    endLabel_->setText(QString::fromStdString(fillEndLabel(size, chinese)));
    valueLabel_->setText(QString::fromStdString(editorText(EditorText::kFillValueLabel, chinese)));
    start_->setAccessibleName(startLabel_->text());
    end_->setAccessibleName(endLabel_->text());
    value_->setAccessibleName(valueLabel_->text());
    ok_->setText(QString::fromStdString(editorText(EditorText::kConfirm, chinese)));
    cancel_->setText(QString::fromStdString(editorText(EditorText::kCancel, chinese)));
    show();
    // raise and activateWindow bring an already visible dialog to the front instead of leaving it
    // behind the editor.
    raise();
    activateWindow();
}

QString FillDialog::startText() const {
    return start_->text();
}

QString FillDialog::endText() const {
    return end_->text();
}

QString FillDialog::valueText() const {
    return value_->text();
}

void FillDialog::resetFields() {
    // The same defaults the constructor gives.
    start_->setText(QStringLiteral("0x0000"));
    end_->setText(QStringLiteral("0x0000"));
    value_->setText(QStringLiteral("0xFF"));
}

void FillDialog::closeEvent(QCloseEvent* event) {
    resetFields();
    QDialog::closeEvent(event);
}

}  // namespace zyn::isp::editors
