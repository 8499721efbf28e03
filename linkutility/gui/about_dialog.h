#pragma once
// The About box (dialog 100), in the Chinese of the program's own resources:
// the icon, the version line, the maker and year, and OK.

#include <QDialog>

namespace zyn::linkutility::gui {

class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace zyn::linkutility::gui
