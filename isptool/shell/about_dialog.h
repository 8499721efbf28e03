#pragma once
// The About box (57664): icon, version line, company, rights notice, OK
// and "Contact us", which opens the maker's site in the browser.

#include <QDialog>
#include <QUrl>

namespace zyn::isp::shell {

class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    AboutDialog(bool chinese, const QUrl& contactUrl, QWidget* parent = nullptr);
};

}  // namespace zyn::isp::shell
