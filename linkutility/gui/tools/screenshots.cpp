// zyn-linkutility_screenshots: renders the utility's window for the docs
// (scripts/screenshots.sh runs it on the offscreen platform, with a lab
// probe in ZYN_RUNTIME_DIR).
//
//   zyn-linkutility_screenshots [--size WxH] OUTDIR
//
// The window is shown after Query Chip Info, the protection query and a
// Read Chip Flash of the target's first bytes; then the About box. The
// program's texts are English only, so there is one picture of each.
//
// --size: only the window, as it opens at its first start on an offscreen
// screen of WxH pixels (linkutility-WxH.png; with QT_SCALE_FACTOR set,
// -scaleN is added).

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "linkutility/gui/ids.h"
#include "linkutility/gui/link_window.h"
#include "platform/gui/offscreen_screen.h"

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

int usage() {
    std::fprintf(stderr, "usage: zyn-linkutility_screenshots [--size WxH] OUTDIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = zyn::platform::parseScreenshotArgs(argc, argv);
    if (!parsed) {
        return usage();
    }
    const std::optional<QSize> screen = parsed->screen;
    const std::vector<const char*>& args = parsed->args;
    if (args.size() != 1) {
        return usage();
    }
    std::optional<std::filesystem::path> screenFile;
    if (screen && !(screenFile = zyn::platform::useOffscreenScreen(*screen))) {
        std::fprintf(stderr, "zyn-linkutility_screenshots: cannot write the screen's configuration\n");
        return 1;
    }
    QApplication application(argc, argv);
    if (screenFile) {
        std::filesystem::remove(*screenFile);
    }
    const QString out = QString::fromLocal8Bit(args[0]);
    LinkWindow window(zyn::linkutility::probixApi(), QStringLiteral("/home/user/firmware/app.hex"));
    window.show();
    QCoreApplication::processEvents();
    using namespace zyn::linkutility::gui;
    for (int id : {kToolQueryChipInfo, kToolQueryProtect, kToolReadChipFlash}) {
        runTool(window, id);
    }
    if (screen) {
        QString name = QStringLiteral("/linkutility-%1x%2").arg(screen->width()).arg(screen->height());
        if (const char* scale = std::getenv("QT_SCALE_FACTOR");
            scale != nullptr && std::strcmp(scale, "1") != 0) {
            name += QStringLiteral("-scale") + QString::fromUtf8(scale);
        }
        return save(window, out + name + QStringLiteral(".png")) ? 0 : 1;
    }
    bool ok = save(window, out + QStringLiteral("/linkutility.png"));

    window.findChild<QAction*>(QStringLiteral("cmdAbout"))->trigger();
    QCoreApplication::processEvents();
    auto* about = window.findChild<QDialog*>(QStringLiteral("dlg100"));
    ok = about != nullptr && save(*about, out + QStringLiteral("/linkutility-about.png")) && ok;
    return ok ? 0 : 1;
}
