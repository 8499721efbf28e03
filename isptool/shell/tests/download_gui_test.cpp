// Downloads started with the mouse into lab chips: a run counts only when
// the chip's memory holds the image, and the counters and the log agree.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>

#include "isptool/editors/dataflash_editor.h"
#include "isptool/editors/hex_edit.h"
#include "isptool/panels/panel_controls.h"
#include "isptool/panels/panel_presentation.h"
#include "isptool/shell/tests/gui_test_support.h"
#include "tests/support/intel_hex.h"

namespace zyn::isp::shell::test {
namespace {

class DownloadGuiTest : public GuiTest {
  protected:
    const ChipDesc& chip(const char* name) { return *findChip(frame->app().catalogue(), name); }
    bool logHas(const std::string& text) const {
        for (const auto& line : logLines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string logText() const {
        std::string all;
        for (const auto& line : logLines()) {
            all += line + "\n";
        }
        return all;
    }
    // The chip and the download type, picked on the panel with the mouse.
    void panelChooses(const char* chipName, std::uint32_t interface) {
        const std::int32_t series = chip(chipName).McuType;
        const PanelListIds lists = panelListIds(series);
        chooseComboItem(panelControl<QComboBox>(series, lists.chipModel), QString::fromUtf8(chipName));
        chooseComboItem(panelControl<QComboBox>(series, lists.downloadType),
                        QString::fromUtf8(downloadTypeName(interface, frame->app().chinese())));
        ASSERT_EQ(frame->app().currentChip(), &chip(chipName));
        ASSERT_EQ(frame->app().view().interface, interface);
        QCoreApplication::processEvents();
    }
};

// USB through the outside library, the tool's default routing: the lab
// chip is listed at start, Download programs it.
TEST_F(DownloadGuiTest, DownloadButtonProgramsALabUsbChip) {
    const Bytes image = headerWordSet(4000, 5);
    const QString file = QString::fromStdString(dir.write("app.bin", image).string());
    auto lab = usbChip("KX561");
    openFrame();
    auto* devices = widget<QComboBox>(controlName(1001));
    ASSERT_TRUE(waitFor([&] { return devices->count() == 1; }));
    EXPECT_EQ(text(controlName(1029)), QStringLiteral("DeviceList"));

    typeInto(controlName(1002), file);
    click(controlName(1000));
    EXPECT_TRUE(frame->app().busy() || frame->app().lastSucceeded());
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_TRUE(frame->app().lastSucceeded()) << logText();
    EXPECT_EQ(counters(), (QStringList{"1", "0", "1", "0"}));
    EXPECT_TRUE(logHas("Total download:1, 1 succeed, 0 failed")) << logText();
    EXPECT_TRUE(widget<QWidget>(controlName(1000))->isEnabled());
    EXPECT_FALSE(widget<QWidget>(controlName(1064))->isEnabled());
    EXPECT_TRUE(holds(lab->flash(), image));
}

// Showing a tab whose listing probes an attached chip of another series
// (a KX561 asked with the KX54x frames, which it never answers) leaves the
// window's thread free: the click returns while the probe still runs, the
// tabs wait for it, and the chip is not listed under the KX54x tab.
TEST_F(DownloadGuiTest, AProbeOfAnotherSeriesRunsOffTheWindowsThread) {
    auto lab = usbChip("KX561");
    openFrame();
    auto* tabs = widget<QTabWidget>(controlName(1046));
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(kSeriesKX54x).center());
    EXPECT_EQ(frame->app().operation(), Operation::kListing);
    QCoreApplication::processEvents();
    EXPECT_FALSE(tabs->isEnabled());
    settleListing();
    EXPECT_TRUE(tabs->isEnabled());
    EXPECT_EQ(frame->app().series(), kSeriesKX54x);
    EXPECT_EQ(widget<QComboBox>(controlName(1001))->count(), 0) << logText();
}

// Two lab KX561 of one model, the second plugged in while the program runs:
// each entry names its own chip, and the entry chosen with the mouse is the
// chip that is programmed.
TEST_F(DownloadGuiTest, TheChosenOfTwoLookAlikeChipsIsProgrammed) {
    const Bytes image = headerWordSet(4000, 12);
    const QString file = QString::fromStdString(dir.write("app.bin", image).string());
    auto first = usbChip("KX561");
    openFrame();
    auto* devices = widget<QComboBox>(controlName(1001));
    ASSERT_TRUE(waitFor([&] { return devices->count() == 1; }));

    auto second = usbChip("KX561", {"--identity", "1122334455667788"}, "second-");
    ASSERT_TRUE(waitFor([&] { return devices->count() == 2; })) << logText();
    const QString chosen = QStringLiteral("MCU model:KX561---2# device UID:11-22-33-44-55-66-77-88");
    EXPECT_EQ(devices->itemText(1), chosen) << devices->itemText(1).toStdString();
    EXPECT_TRUE(devices->itemText(0).startsWith(QStringLiteral("MCU model:KX561---1# device UID:")))
        << devices->itemText(0).toStdString();

    chooseComboItem(devices, devices->itemText(0));  // away and back, as a user would pick it
    chooseComboItem(devices, chosen);
    typeInto(controlName(1002), file);
    click(controlName(1000));
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_TRUE(frame->app().lastSucceeded()) << logText();
    EXPECT_TRUE(logHas("2# device download is complete")) << logText();
    EXPECT_TRUE(holds(second->flash(), image));
    EXPECT_FALSE(holds(first->flash(), image));
}

// A serial KX55x chip with the tool's own protocol: the routing menu, the
// series tab and the serial port list, all by mouse.
TEST_F(DownloadGuiTest, OwnRoutingProgramsALabSerialChip) {
    const Bytes image = zyn::test::patternBytes(2000, 3);
    const QString file = QString::fromStdString(dir.write("app.hex", zyn::test::hexImage(image, 0)).string());
    auto lab = serialChip("KX552");
    openFrame();

    clickMenu(kCmdRouting);
    EXPECT_TRUE(
        waitFor([&] { return frame->windowTitle() == QStringLiteral("ZYNISPTool(V2.90)(PBTV230)"); }));
    EXPECT_TRUE(frame->action(kCmdRouting)->isChecked());
    clickTab(kSeriesKX55x);
    panelChooses("KX552", kInterfaceSerial);
    EXPECT_EQ(widget<QLabel>(QStringLiteral("statusMode"))->text(), QStringLiteral("Serial Mode"));
    EXPECT_FALSE(widget<QWidget>(controlName(1154))->isVisible());  // AutoDownload: USB only
    click(controlName(1048));                                       // Search lists the serial ports again
    chooseComboItem(controlName(1001), QString::fromStdString((dir / "tty").string()));
    typeInto(controlName(1002), file);
    click(controlName(1000));
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_TRUE(frame->app().lastSucceeded()) << logText();
    EXPECT_EQ(counters(), (QStringList{"1", "0", "1", "0"}));
    EXPECT_TRUE(logHas("Total download:1, 1 succeed, 0 failed")) << logText();
    EXPECT_TRUE(holds(lab->flash(), image));
}

// Chinese and back: every text changes at once and what the user set
// stays, so the next download takes the same file into the same chip.
TEST_F(DownloadGuiTest, LanguageSwitchKeepsWhatTheUserSet) {
    const Bytes image = headerWordSet(3000, 9);
    const QString file = QString::fromStdString(dir.write("app.bin", image).string());
    auto lab = usbChip("KX561");
    openFrame();
    auto* devices = widget<QComboBox>(controlName(1001));
    ASSERT_TRUE(waitFor([&] { return devices->count() == 1; }));
    typeInto(controlName(1002), file);
    typeInto(controlName(1004), QStringLiteral("/fw/data.bin"));
    click(controlName(1154));  // AutoDownload ticked
    frame->app().log().AddLogLine(kLogGreen, "%s", "kept line");
    QCoreApplication::processEvents();
    const std::vector<std::string> lines = logLines();

    struct Text {
        QString name;
        const char* en;
        const char* zh;
    } texts[] = {
        {controlName(1000), "Download(&D)", "下载(&D)"},
        {controlName(1064), "Stop(&S)", "停止(&S)"},
        {controlName(1048), "Search(&E)", "搜索(&E)"},
        {controlName(1154), "AutoDownload", "自动下载"},
        {controlName(1010), "Clear record", "清空记录(&C)"},
        {controlName(1011), "Reset count(&R)", "重置计数(&R)"},
        {controlName(1075), "User File", "用户程序文件"},
        {controlName(1080), "Failure", "失败"},
        {controlName(1029), "DeviceList", "USB设备列表"},
        {QStringLiteral("statusMode"), "USB Mode", "USB下载模式"},
    };
    auto* tabs = widget<QTabWidget>(controlName(1046));
    for (bool zh : {true, false}) {
        clickMenu(zh ? kCmdChinese : kCmdEnglish);
        for (const auto& t : texts) {
            EXPECT_EQ(text(t.name), QString::fromUtf8(zh ? t.zh : t.en)) << t.name.toStdString();
        }
        EXPECT_EQ(tabs->tabText(kSeriesKX55x),
                  QString::fromUtf8(zh ? "8位 KX55X系列" : "8 Bit KX55X series"));
        EXPECT_EQ(frame->action(kCmdSaveLog)->text(),
                  QString::fromUtf8(zh ? "保存日志(&S)\tCtrl+S" : "Save log"));
        EXPECT_EQ(frame->menuBar()->actions().front()->text(),
                  QString::fromUtf8(zh ? "文件(&F)" : "File(&F)"));
        EXPECT_EQ(text(controlName(1002)), file);
        EXPECT_EQ(text(controlName(1004)), QStringLiteral("/fw/data.bin"));
        EXPECT_TRUE(widget<QCheckBox>(controlName(1154))->isChecked());
        EXPECT_EQ(devices->currentIndex(), 0);
        EXPECT_EQ(tabs->currentIndex(), kSeriesKX56x);
        EXPECT_EQ(logLines(), lines);
    }
    clickMenu(kCmdChinese);
    click(controlName(1000));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(logHas("本次下载总数:1,成功数:1,失败数:0")) << logText();
    EXPECT_EQ(counters(), (QStringList{"1", "0", "1", "0"}));
    EXPECT_TRUE(holds(lab->flash(), image));
}

// A chip plugged in while the program runs, with AutoDownload ticked, is
// programmed without a click (through the outside library, which serves
// the KX57x series).
TEST_F(DownloadGuiTest, AutoDownloadProgramsAChipPluggedInLater) {
    const Bytes image = headerWordSet(2500, 4);
    const QString file = QString::fromStdString(dir.write("app.bin", image).string());
    openFrame();
    clickTab(kSeriesKX57x);
    EXPECT_EQ(widget<QComboBox>(controlName(1001))->count(), 0);
    typeInto(controlName(1002), file);
    click(controlName(1154));

    auto lab = usbChip("KX571");
    ASSERT_TRUE(waitFor([&] { return counters().front() == QStringLiteral("1"); }, 60000)) << logText();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(frame->app().lastSucceeded()) << logText();
    EXPECT_EQ(counters(), (QStringList{"1", "0", "1", "0"}));
    EXPECT_EQ(widget<QComboBox>(controlName(1001))->count(), 1);
    EXPECT_TRUE(holds(lab->flash(), image));
}

// AutoDownload on the KX56X tab programs a KX561 whose boot loader the
// tool's own workers serve (2.20, the user guide's case); on the KX57X tab
// it programs a KX575 after BootloadV2.30 was toggled twice beside it.
TEST_F(DownloadGuiTest, AutoDownloadProgramsAChipWhicheverWorkerServesIt) {
    const Bytes image = headerWordSet(2500, 6);
    const QString file = QString::fromStdString(dir.write("app.bin", image).string());
    openFrame();
    typeInto(controlName(1002), file);
    click(controlName(1154));

    auto kx561 = usbChip("KX561");
    ASSERT_TRUE(waitFor([&] { return counters().front() == QStringLiteral("1"); }, 60000)) << logText();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(frame->app().lastSucceeded()) << logText();

    clickMenu(kCmdRouting);
    clickMenu(kCmdRouting);
    clickTab(kSeriesKX57x);
    auto kx575 = usbChip("KX575", {}, "kx575-");
    ASSERT_TRUE(waitFor([&] { return counters().front() == QStringLiteral("2"); }, 60000)) << logText();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(frame->app().lastSucceeded()) << logText();
    EXPECT_EQ(counters(), (QStringList{"2", "0", "2", "0"}));

    EXPECT_TRUE(holds(kx561->flash(), image));
    EXPECT_TRUE(holds(kx575->flash(), image));
}

// Edit DataFlash opens the editor for the current chip; its Read shows what
// the lab chip's DataFlash holds once the frame hands it the transfer's end.
TEST_F(DownloadGuiTest, EditDataFlashReadsTheLabChip) {
    const Bytes held = zyn::test::patternBytes(1024, 9);
    dir.write("dataflash.bin", held);
    auto lab = serialChip("KX552");
    openFrame();
    clickMenu(kCmdRouting);
    clickTab(kSeriesKX55x);
    panelChooses("KX552", kInterfaceSerial);
    chooseComboItem(controlName(1001), QString::fromStdString((dir / "tty").string()));

    click(QStringLiteral("tool32775"));
    editors::DataFlashEditor& editor = frame->dataFlashEditor();
    ASSERT_TRUE(waitFor([&] { return editor.isVisible(); }));
    EXPECT_EQ(editor.size(), chip("KX552").MaxEepromSize);
    const auto* gridMenu = editor.grid().findChild<QMenu*>(QStringLiteral("menu119"));
    ASSERT_NE(gridMenu, nullptr);
    EXPECT_EQ(gridMenu->actions().at(2)->text(), QStringLiteral("&Paste\tCtrl+V"));  // the window is English
    QWidget* read = editor.findChild<QWidget*>(controlName(1020));
    ASSERT_NE(read, nullptr);
    click(read);
    ASSERT_TRUE(waitFor([&] { return editor.grid().data() == held; }, 60000)) << logText();
    EXPECT_TRUE(waitFor([&] { return read->isEnabled(); }));
    EXPECT_EQ(lab->dataFlash(), held);

    // Esc closes the editor, with the grid holding the focus too (the
    // offscreen platform does not activate a window on a click).
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    click(&editor.grid());
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == &editor.grid(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !editor.isVisible(); }));
}

class StopGuiTest : public DownloadGuiTest {
  protected:
    // A KX561 on a serial line that never answers the sync byte: the
    // download waits until it is stopped, and the chip is never touched.
    void startStuckDownload() {
        dir.write("flash.bin", old);
        lab = serialChip("KX561", {"--fault", "no-answer@cmd=55"});
        openFrame();
        clickMenu(kCmdRouting);
        panelChooses("KX561", kInterfaceSerial);
        chooseComboItem(controlName(1001), QString::fromStdString((dir / "tty").string()));
        typeInto(controlName(1002),
                 QString::fromStdString(dir.write("app.bin", zyn::test::patternBytes(600, 2)).string()));
        click(controlName(1000));
        ASSERT_TRUE(waitFor([&] { return widget<QWidget>(controlName(1064))->isEnabled(); }));
        EXPECT_FALSE(widget<QWidget>(controlName(1000))->isEnabled());
        EXPECT_FALSE(widget<QWidget>(controlName(1046))->isEnabled());
        EXPECT_FALSE(frame->action(kCmdDownload)->isEnabled());
    }
    const Bytes old = zyn::test::patternBytes(65536, 17);
    std::unique_ptr<zyn::test::LabChip> lab;
};

TEST_F(StopGuiTest, StopEndsTheDownloadAndCountsAFailure) {
    startStuckDownload();
    click(controlName(1064));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(frame->app().lastSucceeded());
    EXPECT_EQ(counters(), (QStringList{"1", "0", "0", "1"}));
    EXPECT_TRUE(logHas("Stop operation")) << logText();
    EXPECT_TRUE(widget<QWidget>(controlName(1000))->isEnabled());
    EXPECT_TRUE(widget<QWidget>(controlName(1046))->isEnabled());
    EXPECT_EQ(lab->flash(), old);
}

TEST_F(StopGuiTest, ClosingTheWindowStopsTheDownload) {
    startStuckDownload();
    clickMenu(kCmdExit);
    EXPECT_FALSE(frame->isVisible());
    closeFrame();  // the model raises Stop and waits for its worker
    EXPECT_EQ(lab->flash(), old);
}

}  // namespace
}  // namespace zyn::isp::shell::test
