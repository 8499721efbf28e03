// The main frame and the main view without a download: names, texts,
// dialogs, message boxes and what the profile carries from run to run.

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include "isptool/core/app_profile.h"
#include "isptool/panels/panel_controls.h"
#include "isptool/shell/file_dialogs.h"
#include "isptool/shell/tests/gui_test_support.h"

namespace zyn::isp::shell::test {
namespace {

class MainFrameTest : public GuiTest {};

QString accessibleName(QObject* o) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    return a != nullptr ? a->text(QAccessible::Name) : QString();
}

TEST_F(MainFrameTest, EveryCommandAndControlIsNamedAndAccessible) {
    openFrame();
    for (int command : {57601, 57603, 32771, 32791, 32789, 32790, 57665, 32775, 1000, 32778, 32797, 32796,
                        32799, 59393, 32792, 32793, 57664, 32801}) {
        QAction* a = frame->findChild<QAction*>(commandName(command));
        ASSERT_NE(a, nullptr) << command;
        EXPECT_FALSE(a->text().isEmpty()) << command;
    }
    for (int control : {1046, 1001, 1029, 1048, 1154, 1002, 1003, 1004, 1074, 1075, 1082, 1000, 1064,
                        1081, 1076, 1005, 1006, 1007, 1008, 1009, 1077, 1078, 1079, 1080, 1010, 1011}) {
        EXPECT_NE(frame->findChild<QWidget*>(controlName(control)), nullptr) << control;
    }
    // Screen readers and UI automation find every named control by name.
    int named = 0;
    for (QWidget* w : frame->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (w->window() == frame.get() &&
            (name.startsWith(QStringLiteral("ctl")) || name.startsWith(QStringLiteral("tool")))) {
            EXPECT_FALSE(accessibleName(w).isEmpty()) << name.toStdString();
            ++named;
        }
    }
    EXPECT_GT(named, 30);

    EXPECT_EQ(frame->windowTitle(), QStringLiteral("ZYNISPTool(V2.90)"));
    EXPECT_EQ(counters(), (QStringList{"0", "0", "0", "0"}));
    EXPECT_FALSE(widget<QWidget>(controlName(1064))->isEnabled());  // Stop
    EXPECT_EQ(widget<QLabel>(QStringLiteral("statusMode"))->text(), QStringLiteral("USB Mode"));
    EXPECT_EQ(widget<QProgressBar>(QStringLiteral("statusProgress"))->maximum(), 100);
    // The view scrolls inside a frame that fits the screen.
    EXPECT_EQ(qobject_cast<QScrollArea*>(frame->centralWidget())->widget(), &frame->view());
}

// Whether the control shows whole in the scroll area's viewport.
bool inSight(QScrollArea* scroll, QWidget* w) {
    const QRect shown(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    return w->isVisible() && scroll->viewport()->rect().contains(shown);
}

// The screen of the tests is 800 x 600, smaller than the view: the frame
// opens no larger than the screen, and every control of the download box's
// last row and the record's counters row can be scrolled into sight.
TEST_F(MainFrameTest, FirstStartFitsTheScreenAndEveryControlCanBeScrolledTo) {
    for (const bool zh : {false, true}) {
        openFrame(zh);
        const QRect available = frame->screen()->availableGeometry();
        EXPECT_LE(frame->frameGeometry().width(), available.width()) << zh;
        EXPECT_LE(frame->frameGeometry().height(), available.height()) << zh;
        EXPECT_FALSE(frame->statusBar()->visibleRegion().isEmpty()) << zh;
        auto* scroll = qobject_cast<QScrollArea*>(frame->centralWidget());
        ASSERT_NE(scroll, nullptr);
        for (int id : {1154, 1000, 1064, 1077, 1006, 1078, 1007, 1079, 1008, 1080, 1009, 1010, 1011}) {
            QWidget* w = widget<QWidget>(controlName(id));
            ASSERT_NE(w, nullptr) << id;
            // The whole control (ensureWidgetVisible shows only an edit's cursor).
            const QPoint centre = w->mapTo(scroll->widget(), w->rect().center());
            scroll->ensureVisible(centre.x(), centre.y(), w->width() / 2 + 1, w->height() / 2 + 1);
            QCoreApplication::processEvents();
            EXPECT_TRUE(inSight(scroll, w)) << zh << " " << id;
        }
        closeFrame();
    }
}

// At 1024 x 960 the whole view shows without scrolling, in Chinese too,
// whose captions are taller.
TEST_F(MainFrameTest, At1024By960TheCountersRowIsInSightInEitherLanguage) {
    for (const bool zh : {false, true}) {
        openFrame(zh);
        frame->resize(1024, 960);
        QCoreApplication::processEvents();
        auto* scroll = qobject_cast<QScrollArea*>(frame->centralWidget());
        ASSERT_NE(scroll, nullptr);
        for (int id : {1064, 1006, 1007, 1008, 1009, 1010, 1011}) {
            EXPECT_TRUE(inSight(scroll, widget<QWidget>(controlName(id)))) << zh << " " << id;
        }
        closeFrame();
    }
}

// The window's place and size and the series tab come back at the next start.
TEST_F(MainFrameTest, GeometryAndTheLastSeriesTabComeBackAtTheNextStart) {
    openFrame();
    EXPECT_EQ(frame->app().series(), kSeriesKX56x);
    frame->resize(640, 480);
    clickTab(kSeriesKX57x);
    ASSERT_EQ(frame->app().series(), kSeriesKX57x);
    QCoreApplication::processEvents();
    closeFrame();

    openFrame();
    EXPECT_EQ(frame->size(), QSize(640, 480));
    EXPECT_EQ(frame->app().series(), kSeriesKX57x);
    EXPECT_EQ(widget<QTabWidget>(controlName(1046))->currentIndex(), kSeriesKX57x);
}

// Tab walks the window from top to bottom and back to the series tabs:
// the panel, the download box, the record and its two buttons; the
// read-only counters are no stops.
TEST_F(MainFrameTest, TabWalksTheWindowTopToBottom) {
    openFrame();
    QWidget* first = widget<QTabWidget>(controlName(1046))->tabBar();
    first->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == first; }));
    // The control each stop belongs to (a file box's edit carries its number).
    auto named = [](QWidget* w) {
        for (; w != nullptr; w = w->parentWidget()) {
            if (w->objectName().startsWith(QStringLiteral("ctl"))) {
                return w->objectName();
            }
        }
        return QString();
    };
    QStringList stops;
    for (int i = 0; i < 200; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == first) {
            break;
        }
        stops << named(QApplication::focusWidget());
    }
    ASSERT_EQ(QApplication::focusWidget(), first) << stops.join(u' ').toStdString();
    for (int id : {1006, 1007, 1008, 1009}) {
        EXPECT_FALSE(stops.contains(controlName(id))) << id;
    }
    const QString order[] = {controlName(panelListIds(kSeriesKX56x).chipModel),
                             controlName(1001),
                             controlName(1002),
                             controlName(1000),
                             controlName(1005),
                             controlName(1010),
                             controlName(1011)};
    qsizetype at = -1;
    for (const QString& name : order) {
        const qsizetype found = stops.indexOf(name);
        EXPECT_GT(found, at) << name.toStdString() << ": " << stops.join(u' ').toStdString();
        at = found;
    }
    // Reset count is the last control before the walk starts again.
    const auto lastControl =
        std::find_if(stops.rbegin(), stops.rend(), [](const QString& stop) { return !stop.isEmpty(); });
    ASSERT_NE(lastControl, stops.rend());
    EXPECT_EQ(*lastControl, controlName(1011)) << stops.join(u' ').toStdString();
}

// Qt's own texts follow the language too: the file dialog's Cancel.
TEST_F(MainFrameTest, QtsOwnDialogTextsFollowTheLanguage) {
    openFrame(true);
    for (const auto& [zh, cancel] : {std::pair{true, "取消"}, std::pair{false, "Cancel"}}) {
        if (!zh) {
            clickMenu(kCmdEnglish);
        }
        clickMenu(kCmdSaveLog);
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (QFileDialog* d : frame->findChildren<QFileDialog*>()) {
                dialog = d->isVisible() ? d : dialog;
            }
            return dialog != nullptr;
        }));
        const auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(cancel)) << zh;
        cancelFileDialog();
    }
}

TEST_F(MainFrameTest, ToolbarAndPromptsFollowTheLanguage) {
    openFrame();
    struct Case {
        int command;
        const char* en;
        const char* zh;
    } toolbar[] = {
        {57601, "Open", "打开"},
        {57603, "Save", "保存"},
        {1000, "Singal download", "单个下载"},
        {32778, "Verify CodeFlash", "校验Flash"},
        {32775, "Edit dataflash", "编辑DataFlash"},
        {32771, "Clear record", "清空"},
        {57664, "About", "关于"},
        {32801, "Check Update", "检查更新"},
    };
    const Case prompts[] = {
        {57601, "Open fireware file", "打开用户程序文件"},
        {1000, "Singal download program to MCU", "开始下载程序"},
        {57664, "Show software information、version,copyright", "显示程序信息、版本号和版权"},
    };
    for (bool zh : {false, true}) {
        clickMenu(zh ? kCmdChinese : kCmdEnglish);
        for (const auto& c : toolbar) {
            auto* button = widget<QToolButton>(QStringLiteral("tool%1").arg(c.command));
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), QString::fromUtf8(zh ? c.zh : c.en)) << c.command;
        }
        for (const auto& c : prompts) {
            EXPECT_EQ(frame->action(c.command)->statusTip(), QString::fromUtf8(zh ? c.zh : c.en))
                << c.command;
        }
        EXPECT_EQ(frame->action(kCmdChinese)->isChecked(), zh);
        EXPECT_EQ(frame->action(kCmdEnglish)->isChecked(), !zh);
    }
    clickMenu(kCmdStatusBar);
    EXPECT_FALSE(frame->statusBar()->isVisible());
    EXPECT_FALSE(frame->action(kCmdStatusBar)->isChecked());
}

// The log and the UI configuration through their dialogs: what is written
// is on disk, and a save that cannot be written says so.
TEST_F(MainFrameTest, SavesAndImportsThroughTheirDialogs) {
    dir.write("plain", "a file, not a folder");
    const QString blocked = QString::fromStdString((dir / "plain" / "x").string());
    openFrame();
    frame->app().log().AddLogLine(kLogRed, "%s", "first line");
    frame->app().log().AddLogLine(kLogDefault, "%s", "second line");
    typeInto(controlName(1002), QStringLiteral("/fw/app.hex"));

    struct Case {
        const char* name;
        int command;
        QString chosen;
        const char* written;  // nullptr: the save fails
    } cases[] = {
        {"log", kCmdSaveLog, QString::fromStdString((dir / "Run.LOG").string()), "run.log"},
        {"log into a file", kCmdSaveLog, blocked, nullptr},
        {"UI config", kCmdSaveConfig, QString::fromStdString((dir / "bench").string()), "bench.INI"},
        {"UI config into a file", kCmdSaveConfig, blocked, nullptr},
    };
    for (const auto& c : cases) {
        clickMenu(c.command);
        answerFileDialog(c.chosen);
        if (c.written == nullptr) {
            EXPECT_EQ(acknowledgeMessage(), QStringLiteral("Save Failed")) << c.name;
        } else {
            EXPECT_TRUE(std::filesystem::exists(dir / c.written)) << c.name;
        }
    }
    const std::string log = zyn::test::readText(dir / "run.log");
    EXPECT_NE(log.find("first line\r\nsecond line\r\n"), std::string::npos) << log;

    clickMenu(kCmdRestoreConfig);
    ASSERT_TRUE(waitFor([&] { return text(controlName(1002)).isEmpty(); }));
    clickMenu(kCmdImportConfig);
    answerFileDialog(QString::fromStdString((dir / "bench.INI").string()));
    EXPECT_TRUE(waitFor([&] { return text(controlName(1002)) == QStringLiteral("/fw/app.hex"); }));

    // A cancelled import is reported as a failed one.
    clickMenu(kCmdImportConfig);
    cancelFileDialog();
    EXPECT_EQ(acknowledgeMessage(), QStringLiteral("Load config file failure,use default config"));
    EXPECT_EQ(text(controlName(1002)), QStringLiteral("/fw/app.hex"));
}

// Each kind of file dialog opens where that kind was last used, in this run
// and the next; a kind not used yet opens where the dialogs always started.
TEST_F(MainFrameTest, FileDialogsOpenWhereTheirKindWasLastUsed) {
    const QString firmware =
        QString::fromStdString(dir.write("fw/app.hex", ":00000001FF\r\n").parent_path().string());
    const QString logs = QString::fromStdString((dir / "logs").string());
    QDir().mkpath(logs);
    openFrame();
    QTest::keyClick(frame.get(), Qt::Key_O, Qt::ControlModifier);  // Open
    answerFileDialog(firmware + QStringLiteral("/app.hex"));
    clickMenu(kCmdSaveLog);
    answerFileDialog(logs + QStringLiteral("/run.log"));

    clickMenu(kCmdSaveLog);
    EXPECT_EQ(fileDialogFolder(), logs);
    cancelFileDialog();
    click(controlName(1004) + QStringLiteral("Browse"));
    EXPECT_EQ(fileDialogFolder(), dialogStartFolder());
    cancelFileDialog();
    closeFrame();

    openFrame();
    QTest::keyClick(frame.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(fileDialogFolder(), firmware);
    cancelFileDialog();
    clickMenu(kCmdSaveLog);
    EXPECT_EQ(fileDialogFolder(), logs);
    cancelFileDialog();
}

TEST_F(MainFrameTest, MessageBoxesComeOneAfterTheOtherInOrder) {
    openFrame();
    // Two failures reported before the UI thread gets to show either.
    frame->app().loadUiConfig(dir / "missing.ini");
    frame->app().setLanguage(true);
    // The language lists the devices again, off the UI thread (which this
    // wait leaves alone, so neither message is shown yet).
    frame->app().waitForIdle();
    frame->app().loadUiConfig(dir / "missing.ini");
    EXPECT_EQ(acknowledgeMessage(), QStringLiteral("Load config file failure,use default config"));
    EXPECT_EQ(acknowledgeMessage(), QStringLiteral("加载配置文件失败,使用默认配置"));
    QCoreApplication::processEvents();
    for (QMessageBox* box : frame->findChildren<QMessageBox*>()) {
        EXPECT_FALSE(box->isVisible());
    }
}

// Last files, the recent-file list and the series reach the next run
// through the profile.
TEST_F(MainFrameTest, TheProfileCarriesFilesAndSeriesToTheNextRun) {
    {
        platform::UserProfile profile(
            platform::UserProfile::forApplication(kProfileCompany, kProfileApplication));
        profile.writeString(kSectionAppPara, kKeyLastHexFile, "/fw/last.hex");
        profile.writeString(kSectionAppPara, kKeyLastIapHexFile, "/fw/last-iap.bin");
    }
    const QString chosen = QString::fromStdString(dir.write("chosen.hex", ":00000001FF\r\n").string());
    openFrame();
    EXPECT_EQ(text(controlName(1002)), QStringLiteral("/fw/last.hex"));
    EXPECT_EQ(text(controlName(1003)), QStringLiteral("/fw/last-iap.bin"));

    QTest::keyClick(frame.get(), Qt::Key_O, Qt::ControlModifier);  // Open
    answerFileDialog(chosen);
    EXPECT_EQ(text(controlName(1002)), chosen);
    clickTab(kSeriesKX55x);
    EXPECT_EQ(frame->app().series(), kSeriesKX55x);
    closeFrame();

    platform::UserProfile profile(
        platform::UserProfile::forApplication(kProfileCompany, kProfileApplication));
    EXPECT_EQ(profile.getInt(kSectionAppPara, kKeyChipType, -1), kSeriesKX55x);

    openFrame();
    typeInto(controlName(1002), QStringLiteral("/fw/other.hex"));
    auto* recent = frame->findChild<QAction*>(commandName(kCmdRecentFile1));
    ASSERT_NE(recent, nullptr);
    EXPECT_TRUE(recent->text().endsWith(chosen));
    clickMenu(recent);
    EXPECT_EQ(text(controlName(1002)), chosen);
    EXPECT_EQ(frame->app().view().userFile, chosen.toStdString());
}

TEST_F(MainFrameTest, ContactUsAndCheckUpdateOpenTheProfilesAddresses) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    struct Case {
        const char* name;
        const char* contact;  // nullptr: not in the profile
        const char* update;
        const char* expectedContact;
        const char* expectedUpdate;
    } cases[] = {
        {"defaults", nullptr, nullptr, "https://zyn.example/", "https://zyn.example/search?q=ISP"},
        {"from the profile", "https://lab.example/contact", "https://lab.example/isp",
         "https://lab.example/contact", "https://lab.example/isp"},
    };
    for (const auto& c : cases) {
        {
            platform::UserProfile profile(
                platform::UserProfile::forApplication(kProfileCompany, kProfileApplication));
            if (c.contact != nullptr) {
                profile.writeString(kSectionAppPara, MainFrame::kKeyContactUrl, c.contact);
                profile.writeString(kSectionAppPara, MainFrame::kKeyUpdateUrl, c.update);
            }
        }
        openFrame();
        catcher.urls.clear();
        click(QStringLiteral("tool32801"));
        click(QStringLiteral("tool57664"));
        QDialog* about = nullptr;
        ASSERT_TRUE(waitFor(
            [&] { return (about = frame->findChild<QDialog*>(QStringLiteral("dlg100"))) != nullptr; }));
        EXPECT_EQ(about->windowTitle(), QStringLiteral("About ZYNISPTool"));
        EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("aboutVersion"))->text(),
                  QStringLiteral("ZYNISPTool，V2.90"));
        click(about->findChild<QWidget*>(QStringLiteral("aboutContact")));
        click(about->findChild<QWidget*>(controlName(1)));
        EXPECT_TRUE(waitFor([&] { return frame->findChild<QDialog*>(QStringLiteral("dlg100")) == nullptr; }));
        ASSERT_EQ(catcher.urls.size(), 2u) << c.name;
        EXPECT_EQ(catcher.urls[0], QUrl(QString::fromUtf8(c.expectedUpdate))) << c.name;
        EXPECT_EQ(catcher.urls[1], QUrl(QString::fromUtf8(c.expectedContact))) << c.name;
        closeFrame();
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

}  // namespace
}  // namespace zyn::isp::shell::test
