// zyn-linkutility: the ZYN-Link probe utility as a desktop program. The
// first argument, when given, is the firmware file.

#include <QApplication>
#include <cstdio>
#include <cstring>

#include "linkutility/gui/link_window.h"

namespace {

constexpr const char* kUsage =
    "usage: zyn-linkutility [FIRMWARE]\n"
    "\n"
    "The ZYN-Link probe utility in a window. FIRMWARE (.hex or .bin), when given,\n"
    "goes into the Firmware box. Qt's own options (-platform, -style ...) apply.\n"
    "\n"
    "  -h, --help  print this and exit\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt looks for a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZYN-LinkUtility"));
    QApplication::setOrganizationName(QStringLiteral("ZYN"));
    QApplication::setDesktopFileName(QStringLiteral("zyn-linkutility"));
    // Qt has taken its own options; any other is no firmware file.
    const QString firmware = QApplication::arguments().value(1);
    if (firmware.startsWith(u'-') || QApplication::arguments().size() > 2) {
        std::fprintf(stderr, "zyn-linkutility: unexpected argument %s\n\n%s",
                     qPrintable(QApplication::arguments().value(firmware.startsWith(u'-') ? 1 : 2)), kUsage);
        return 2;
    }
    zyn::linkutility::gui::LinkWindow window(zyn::linkutility::probixApi(), firmware);
    window.show();
    return QApplication::exec();
}
