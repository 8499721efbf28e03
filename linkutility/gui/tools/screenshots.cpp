// zyn-linkutility_screenshots: renders the utility's window for the docs
// (scripts/screenshots.sh runs it on the offscreen platform, with a lab
// probe in ZYN_RUNTIME_DIR).
//
//   zyn-linkutility_screenshots OUTDIR
//
// The window is shown after Query Chip Info, the protection query and a
// Read Chip Flash of the target's first bytes; then the About box. The
// program's texts are English only, so there is one picture of each.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

#include "linkutility/gui/ids.h"
#include "linkutility/gui/link_window.h"

namespace {

using zyn::linkutility::gui::LinkWindow;

// Runs a toolbar command and lets the event loop run until its end is shown.
void runTool(LinkWindow& window, int id) {
    window.action(id)->trigger();
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    } while (window.busy() && clock.elapsed() < 60000);
    QCoreApplication::processEvents();
}

bool save(QWidget& window, const QString& file) {
    if (!window.grab().save(file)) {
        std::fprintf(stderr, "zyn-linkutility_screenshots: cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: zyn-linkutility_screenshots OUTDIR\n");
        return 2;
    }
    const QString out = args[1];
    LinkWindow window(zyn::linkutility::probixApi(), QStringLiteral("/home/user/firmware/app.hex"));
    window.show();
    QCoreApplication::processEvents();
    using namespace zyn::linkutility::gui;
    for (int id : {kToolQueryChipInfo, kToolQueryProtect, kToolReadChipFlash}) {
        runTool(window, id);
    }
    bool ok = save(window, out + QStringLiteral("/linkutility.png"));

    window.findChild<QAction*>(QStringLiteral("cmdAbout"))->trigger();
    QCoreApplication::processEvents();
    auto* about = window.findChild<QDialog*>(QStringLiteral("dlg100"));
    ok = about != nullptr && save(*about, out + QStringLiteral("/linkutility-about.png")) && ok;
    return ok ? 0 : 1;
}
