// zyn-linkutility: the ZYN-Link probe utility as a desktop program. The
// first argument, when given, is the firmware file.

#include <QApplication>

#include "linkutility/gui/link_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZYN-LinkUtility"));
    QApplication::setOrganizationName(QStringLiteral("ZYN"));
    QApplication::setDesktopFileName(QStringLiteral("zyn-linkutility"));
    zyn::linkutility::gui::LinkWindow window(zyn::linkutility::probixApi(),
                                             QApplication::arguments().value(1));
    window.show();
    return QApplication::exec();
}
