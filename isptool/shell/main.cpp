// zynisptool: the ISP download tool as a desktop program.

#include <QApplication>

#include "isptool/shell/main_frame.h"
#include "platform/locale/language.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZYNISPTool"));
    QApplication::setOrganizationName(QStringLiteral("ZYN"));
    QApplication::setDesktopFileName(QStringLiteral("zynisptool"));
    // The language is chosen once from the system locale. The frame is destroyed when main
    // returns, before the application object it was built after.
    zyn::isp::shell::MainFrame frame(zyn::platform::localeIsChinesePrc());
    frame.show();
    return QApplication::exec();
}
