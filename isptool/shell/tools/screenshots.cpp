// zynisptool_screenshots: renders the program's windows in both languages
// for the user guide (scripts/screenshots.sh runs it on the offscreen
// platform).
//
//   zynisptool_screenshots [--size WxH] OUTDIR [FIRMWARE]
//
// With a firmware file, each language's main window is shown after a
// download of it into the first listed device (a lab chip), the DataFlash
// editor after a read of that chip's DataFlash (the lab chip is a KX561),
// and the SHA-1 dialog with the firmware and the chip catalogue digested;
// the production window after a round, then each series' option panel.
//
// --size: only the main windows, as they open at their first start on an
// offscreen screen of WxH pixels (main-window-LANG-WxH.png; with
// QT_SCALE_FACTOR set, -scaleN is added).

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "isptool/editors/dataflash_editor.h"
#include "isptool/editors/sha1_dialog.h"
#include "isptool/shell/main_frame.h"
#include "isptool/shell/main_view_widget.h"
#include "isptool/shell/production_window.h"
#include "isptool/shell/series_panel.h"
#include "isptool/shell/ui_texts.h"
#include "platform/gui/offscreen_screen.h"

namespace {

using zyn::isp::shell::MainFrame;
using zyn::isp::shell::ProductionWindow;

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

// Message boxes the model showed on the frame (a read's result) are closed,
// so the next window is the one in front.
void closeMessageBoxes(MainFrame& frame) {
    for (QMessageBox* box : frame.findChildren<QMessageBox*>()) {
        if (box->isVisible()) {
            box->accept();
        }
    }
    QCoreApplication::processEvents();
}

// The DataFlash editor (Edit DataFlash) after a read of the lab KX561, then
// its Fill dialog.
bool saveEditorShots(MainFrame& frame, const QString& out, const QString& lang) {
    if (const zyn::isp::ChipDesc* chip = zyn::isp::findChip(frame.app().catalogue(), "KX561")) {
        frame.app().selectChip(*chip);
    }
    settle(frame);
    frame.action(zyn::isp::shell::kCmdEditDataFlash)->trigger();
    zyn::isp::editors::DataFlashEditor& editor = frame.dataFlashEditor();
    editor.resize(620, 520);
    QCoreApplication::processEvents();
    if (auto* read = editor.findChild<QPushButton*>(QStringLiteral("ctl1020")); read != nullptr) {
        read->click();
        settle(frame);
        closeMessageBoxes(frame);
    }
    bool ok = save(editor, out + QStringLiteral("/dataflash-editor-%1.png").arg(lang));

    auto* fillButton = editor.findChild<QPushButton*>(QStringLiteral("ctl1018"));
    if (fillButton != nullptr) {
        fillButton->click();
    }
    QCoreApplication::processEvents();
    auto* fill = editor.findChild<QDialog*>(QStringLiteral("dialog312"));
    ok = fill != nullptr && fill->isVisible() &&
         save(*fill, out + QStringLiteral("/fill-%1.png").arg(lang)) && ok;
    editor.done(QDialog::Rejected);
    return ok;
}

// Generate file sha1 with files already picked.
bool saveSha1Shot(MainFrame& frame, const QString& out, const QString& lang, const QStringList& files) {
    frame.action(zyn::isp::shell::kCmdSha1)->trigger();
    QCoreApplication::processEvents();
    auto* sha1 = frame.findChild<zyn::isp::editors::Sha1Dialog*>(QStringLiteral("dialog315"));
    if (sha1 == nullptr) {
        return false;
    }
    sha1->resize(760, 260);
    sha1->addFiles(files);
    QCoreApplication::processEvents();
    const bool ok = save(*sha1, out + QStringLiteral("/sha1-%1.png").arg(lang));
    sha1->close();
    QCoreApplication::processEvents();
    return ok;
}

// Each series' option panel under its tab, with the last chip of its list.
bool savePanelShots(MainFrame& frame, const QString& out, const QString& lang) {
    bool ok = true;
    zyn::isp::IspApp& app = frame.app();
    for (std::int32_t series = 0; series < zyn::isp::kSeriesCount; ++series) {
        app.selectSeries(series);
        settle(frame);  // a KX32 listing reads the chip's configuration first
        const auto chips = zyn::isp::chipsOfSeries(app.catalogue(), series);
        if (!chips.empty()) {
            app.selectChip(*chips.back());
        }
        settle(frame);
        const QString name = QString::fromUtf8(zyn::isp::seriesName(series)).toLower();
        ok =
            save(*frame.view().panel(series), out + QStringLiteral("/panel-%1-%2.png").arg(name, lang)) && ok;
    }
    app.selectSeries(zyn::isp::kSeriesKX56x);
    settle(frame);
    return ok;
}

// The production window after a round over the listed devices, through the
// tool's own protocol (the routing is put back afterwards).
bool saveProductionShot(MainFrame& frame, const QString& out, const QString& lang) {
    frame.app().toggleRouting();
    settle(frame);
    ProductionWindow& window = frame.productionWindow();
    window.show();
    QCoreApplication::processEvents();
    auto* start = window.findChild<QPushButton*>(QStringLiteral("productionStart"));
    const bool started = start != nullptr && start->isEnabled();
    if (started) {
        start->click();
        settle(frame);
    }
    const bool ok = started && save(window, out + QStringLiteral("/production-%1.png").arg(lang));
    window.close();
    frame.app().toggleRouting();
    settle(frame);
    return ok;
}

// The main window in both languages as it opens on the screen.
bool saveFirstStartShots(const QString& out, const QString& firmware, QSize screen) {
    QString suffix = QStringLiteral("-%1x%2").arg(screen.width()).arg(screen.height());
    if (const char* scale = std::getenv("QT_SCALE_FACTOR");
        scale != nullptr && std::strcmp(scale, "1") != 0) {
        suffix += QStringLiteral("-scale") + QString::fromUtf8(scale);
    }
    bool ok = true;
    for (const bool chinese : {false, true}) {
        MainFrame frame(chinese);
        frame.show();
        settle(frame);
        if (!firmware.isEmpty()) {
            frame.view().setUserFile(firmware);
            frame.app().download();
            settle(frame);
        }
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        ok = save(frame, out + QStringLiteral("/main-window-%1%2.png").arg(lang, suffix)) && ok;
    }
    return ok;
}

int usage() {
    std::fprintf(stderr, "usage: zynisptool_screenshots [--size WxH] OUTDIR [FIRMWARE]\n");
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
    if (args.empty() || args.size() > 2) {
        return usage();
    }
    const QString out = QString::fromLocal8Bit(args[0]);
    const QString firmware = args.size() > 1 ? QString::fromLocal8Bit(args[1]) : QString();
    std::optional<std::filesystem::path> screenFile;
    if (screen && !(screenFile = zyn::platform::useOffscreenScreen(*screen))) {
        std::fprintf(stderr, "zynisptool_screenshots: cannot write the screen's configuration\n");
        return 1;
    }
    QApplication application(argc, argv);
    if (screen) {
        std::filesystem::remove(*screenFile);
        return saveFirstStartShots(out, firmware, *screen) ? 0 : 1;
    }
    bool ok = true;
    for (const bool chinese : {false, true}) {
        const QString lang = chinese ? QStringLiteral("zh") : QStringLiteral("en");
        MainFrame frame(chinese);
        frame.resize(1024, 960);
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
        if (about != nullptr) {
            about->close();
        }

        ok = saveEditorShots(frame, out, lang) && ok;
        QStringList digested;
        if (!firmware.isEmpty()) {
            digested << firmware;
        }
        digested << QString::fromStdString(zyn::isp::defaultCatalogueFile().string());
        ok = saveSha1Shot(frame, out, lang, digested) && ok;
        if (!firmware.isEmpty()) {
            ok = saveProductionShot(frame, out, lang) && ok;
        }
        ok = savePanelShots(frame, out, lang) && ok;
    }
    return ok ? 0 : 1;
}
