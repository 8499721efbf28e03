// zynisptool_screenshots: renders the program's windows in both languages
// for the user guide (scripts/screenshots.sh runs it on the offscreen
// platform).
//
//   zynisptool_screenshots OUTDIR [FIRMWARE]
//
// With a firmware file, each language's main window is shown after a
// download of it into the first listed device (a lab chip).

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

#include "isptool/shell/main_frame.h"
#include "isptool/shell/main_view_widget.h"
#include "isptool/shell/ui_texts.h"

namespace {

using zyn::isp::shell::MainFrame;

// Lets the event loop run until the model is idle and its last changes are shown.
void settle(MainFrame& frame) {
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    } while (frame.app().busy() && clock.elapsed() < 60000);
    frame.app().waitForIdle();
    QCoreApplication::processEvents();
}

bool save(QWidget& window, const QString& file) {
    if (!window.grab().save(file)) {
        std::fprintf(stderr, "zynisptool_screenshots: cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: zynisptool_screenshots OUTDIR [FIRMWARE]\n");
        return 2;
    }
    const QString out = args[1];
    const QString firmware = args.size() > 2 ? args[2] : QString();
    bool ok = true;
    for (const bool chinese : {false, true}) {
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        MainFrame frame(chinese);
        frame.resize(900, 900);
        frame.show();
        settle(frame);
        if (!firmware.isEmpty()) {
            frame.view().setUserFile(firmware);
            frame.app().download();
            settle(frame);
        }
        ok = save(frame, out + QStringLiteral("/main-window-%1.png").arg(lang)) && ok;

        frame.action(zyn::isp::shell::kCmdAbout)->trigger();
        QCoreApplication::processEvents();
        auto* about = frame.findChild<QDialog*>(QStringLiteral("dlg100"));
        ok = about != nullptr && save(*about, out + QStringLiteral("/about-%1.png").arg(lang)) && ok;
    }
    return ok ? 0 : 1;
}
