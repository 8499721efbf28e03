#pragma once
// The DataFlash editor's Fill dialog: start and end address and the fill
// value in masked fields. It only collects them; the editor checks them
// (dataflash_rules.h) when OK is clicked and closes it when they pass.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zyn::isp::editors {

class FillDialog : public QDialog {
    Q_OBJECT
  public:
    explicit FillDialog(QWidget* parent);

    // Shows the dialog with its labels for the DataFlash size, in the language.
    void openFor(std::size_t size, bool chinese);

    QString startText() const;
    QString endText() const;
    QString valueText() const;

  signals:
    // OK was clicked; the dialog stays open until the owner accepts it.
    void confirmed();

  protected:
    // The close box, unlike Cancel, resets the fields.
    void closeEvent(QCloseEvent* event) override;

  private:
    void resetFields();

    QLabel* startLabel_;
    QLabel* endLabel_;
    QLabel* valueLabel_;
    QLineEdit* start_;
    QLineEdit* end_;
    QLineEdit* value_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// A masked field "0x" and `digits` hex digits, as the editor's address and
// value fields are.
QLineEdit* makeHexField(int id, int digits, const QString& text, QWidget* parent);

}  // namespace zyn::isp::editors
