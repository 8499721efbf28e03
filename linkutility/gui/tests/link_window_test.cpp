// The window's controls, menus, toolbar and keys, and the worker frame.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QToolBar>

#include "isptool/editors/hex_edit.h"
#include "linkutility/gui/tests/link_gui_test.h"

namespace zyn::linkutility::gui::test {
namespace {

// Checks the starting state: each control is present, named and visible, and each carries its
// default value; the firmware comes from the constructor argument.
TEST_F(LinkGuiTest, StartsWithEveryControlNamedAndSetAndTheFirmwareFromTheFirstArgument) {
    openWindow(QStringLiteral("/data/app.hex"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZYN-LinkUtility"));
    const struct {
        int id;
        const char* name;
    } controls[] = {
        {kCtlChipSeries, "Chip Series"},
        {kCtlStartAddress, "Address"},
        {kCtlClockSpeed, "CLK Speed"},
        {kCtlChipInfo, "Chip Information"},
        {kCtlEraseAll, "Erase All"},
        {kCtlProgram, "Program"},
        {kCtlVerify, "Verify"},
        {kCtlResetRun, "Reset and Run"},
        {kCtlEnableProtect, "Enable  R-Protect"},
        {kCtlDisableProtect, "Disable  R-Protect"},
        {kCtlFirmware, "Firmware"},
        {kCtlReadAddress, "Addr: 0x"},
        {kCtlReadSize, "Size: 0x"},
        {kCtlDataWidth, "Data Width"},
        {kCtlShowAscii, "Show ASCII"},
        {kCtlChipFlash, "Chip Flash"},
        {kCtlClearFlash, "Clear Chip Flash"},
        {kCtlResultPicture, "Operation Result"},
        {kCtlProgress, "Progress"},
        {kCtlResultCollect, "Result Collect"},
        {kCtlClearLog, "Clear Log"},
        {kCtlLog, "Log"},
    };
    // Each control is looked up by its id's object name. Its accessible name must match exactly,
    // including the doubled spaces in the protect labels.
    for (const auto& c : controls) {
        QWidget* w = control<QWidget>(c.id);
        ASSERT_NE(w, nullptr) << c.id;
        EXPECT_EQ(w->accessibleName().toStdString(), c.name) << c.id;
        EXPECT_TRUE(w->isVisible()) << c.id;
    }
    const struct {
        int id;
        const char* text;
    } combos[] = {{kCtlChipSeries, "KX32F103"},
                  {kCtlStartAddress, "0x08000000"},
                  {kCtlClockSpeed, "High"},
                  {kCtlReadAddress, "8000000"},
                  {kCtlDataWidth, "16bytes"}};
    for (const auto& c : combos) {
        EXPECT_EQ(control<QComboBox>(c.id)->currentText().toStdString(), c.text) << c.id;
    }
    // The clock speed choice has three entries and the read address has four presets.
    EXPECT_EQ(control<QComboBox>(kCtlClockSpeed)->count(), 3);
    EXPECT_EQ(control<QComboBox>(kCtlReadAddress)->count(), 4);
    for (int id : {kCtlEraseAll, kCtlProgram, kCtlVerify, kCtlResetRun}) {
        EXPECT_TRUE(control<QCheckBox>(id)->isChecked()) << id;
    }
    EXPECT_FALSE(control<QCheckBox>(kCtlShowAscii)->isChecked());
    EXPECT_TRUE(control<QRadioButton>(kCtlEnableProtect)->isChecked());
    EXPECT_FALSE(control<QRadioButton>(kCtlDisableProtect)->isChecked());
    EXPECT_EQ(text(kCtlFirmware), QStringLiteral("/data/app.hex"));
    // The size is hexadecimal under the "Size: 0x" label, so "10000" is 0x10000, or 65536 bytes;
    // six digits allow sizes up to 0xFFFFFF.
    EXPECT_EQ(text(kCtlReadSize), QStringLiteral("10000"));
    EXPECT_EQ(control<QLineEdit>(kCtlReadSize)->maxLength(), 6);
    EXPECT_EQ(text(kCtlResultCollect), QStringLiteral("Succ:0 | Total:0"));
    // The result picture reads "busy" even before any operation has run.
    EXPECT_EQ(picture(), "busy");
    EXPECT_EQ(control<QProgressBar>(kCtlProgress)->maximum(), 100);

    auto* info = control<QTableWidget>(kCtlChipInfo);
    const char* rows[] = {"UID", "Version", "Flash Size", "Read-Protect"};
    ASSERT_EQ(info->rowCount(), 4);
    // Column 0 holds the four row names in a fixed order, and column 1 holds their values, which
    // are empty until a query fills them.
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(info->item(row, 0)->text().toStdString(), rows[row]);
        EXPECT_TRUE(info->item(row, 1)->text().isEmpty());
    }
    auto* hex = control<isp::editors::HexEdit>(kCtlChipFlash);
    // The flash view starts empty, at 16 bytes a row to match the "16bytes" default, with ASCII
    // hidden.
    EXPECT_FALSE(hex->model().hasData());
    EXPECT_EQ(hex->model().bytesPerRow(), 16);
    EXPECT_FALSE(hex->model().showAscii());
    EXPECT_TRUE(window->panel().log()->toPlainText().isEmpty());
}

// Tab from Chip Series passes the chip information table once and reaches
// the operation boxes and the firmware box.
TEST_F(LinkGuiTest, TabPassesTheChipInformationTable) {
    openWindow();
    QWidget* series = control<QWidget>(kCtlChipSeries);
    QWidget* info = control<QWidget>(kCtlChipInfo);
    QWidget* firmware = control<QWidget>(kCtlFirmware);
    series->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == series; }));
    int inTable = 0;
    bool erase = false;
    // The loop is bounded at 30 presses so a focus cycle that never reaches Firmware ends the test
    // instead of hanging it. A count of 1 in the table means Tab leaves the table rather than
    // stepping through its cells.
    for (int i = 0; i < 30 && QApplication::focusWidget() != firmware; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        inTable += QApplication::focusWidget() == info ? 1 : 0;
        erase = erase || QApplication::focusWidget() == control<QWidget>(kCtlEraseAll);
    }
    EXPECT_EQ(QApplication::focusWidget(), firmware);
    EXPECT_EQ(inTable, 1);
    EXPECT_TRUE(erase);
}

TEST_F(LinkGuiTest, MenusToolbarAndKeysCarryTheirIdentifiersAndTexts) {
    openWindow();
    const struct {
        int id;
        const char* text;
    } commands[] = {
        {kCmdOpenFirmware, "Open Firmware"},
        {kCmdExit, "Exit"},
        {kCmdConnect, "Connect  ZYN-Link"},
        {kCmdDisconnect, "Disconnect"},
        {kCmdQueryChipInfo, "Query Chip Info"},
        {kCmdEraseChip, "Erase Chip"},
        {kCmdProgram, "Program"},
        {kCmdVerify, "Verify"},
        {kCmdReset, "Reset"},
        {kCmdQueryProtect, "Query Chip R-Protect Status"},
        {kCmdEnableProtect, "Enable Chip R-Protect"},
        {kCmdDisableProtect, "Disable Chip R-Protect"},
        {kCmdReadChipFlash, "Read Chip Flash"},
    };
    for (const auto& c : commands) {
        QAction* a = window->findChild<QAction*>(commandName(c.id));
        ASSERT_NE(a, nullptr) << c.id;
        EXPECT_EQ(a->text().toStdString(), c.text);
        // The action found by its object name must be the same object that window->action(id)
        // hands out.
        EXPECT_EQ(window->action(c.id), a);
    }
    // Separators after Disconnect, Query Chip Info and Reset.
    QMenu* target = window->menuBar()->findChild<QMenu*>(QStringLiteral("menuTarget"));
    ASSERT_NE(target, nullptr);
    QStringList items;
    for (QAction* a : target->actions()) {
        items << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    }
    // Target menu entries are listed by object name, with "-" marking each separator, so this
    // string fixes both their order and where the separators fall.
    EXPECT_EQ(
        items.join(u' ').toStdString(),
        "cmd32796 cmd32786 - cmd32801 - cmd32787 cmd32788 cmd32789 cmd32790 - cmd32791 cmd32792 cmd32793");

    // Tips are compared exactly, including the leading space in the Disable tip.
    const char* tips[] = {"Open Firmware (Alt + F1)",          "Connect  ZYN-Link (Alt + F2)",
                          "Query Chip Info (Alt + F3)",        "Execute Checked Operation (Alt + F4)",
                          "Query R-Protect Status (Alt + F5)", "Enable R-Protect (Alt + F6)",
                          " Disable R-Protect (Alt + F7)",     "Read Chip Flash (Alt + F8)"};
    // kToolOrder gives the toolbar's order, and entry i carries Alt+F(i+1) in its tip.
    for (int i = 0; i < 8; ++i) {
        QAction* a = window->action(kToolOrder[i]);
        ASSERT_NE(a, nullptr) << i;
        EXPECT_EQ(a->toolTip().toStdString(), tips[i]);
        QWidget* button = window->toolBar()->widgetForAction(a);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->objectName(), toolName(kToolOrder[i]));
        EXPECT_FALSE(button->accessibleName().isEmpty());
    }
}

TEST_F(LinkGuiTest, PresetsWidthsAsciiAndTheClearButtons) {
    openWindow();
    const struct {
        const char* preset;
        const char* size;
    } presets[] = {{"1FFFF000", "800"}, {"1FFFF800", "100"}, {"1FFFF900", "700"}, {"8000000", "10000"}};
    // Choosing a preset address also fills the size; for example, 1FFFF800 sets 100.
    for (const auto& p : presets) {
        chooseComboItem(kCtlReadAddress, QString::fromLatin1(p.preset));
        EXPECT_EQ(text(kCtlReadSize).toStdString(), p.size) << p.preset;
    }

    auto* hex = control<isp::editors::HexEdit>(kCtlChipFlash);
    const struct {
        const char* item;
        int bytesPerRow;
        int width;
    } widths[] = {{"32bytes", 32, 1000}, {"8bytes", 8, 714}, {"16bytes", 16, 714}};
    for (const auto& w : widths) {
        chooseComboItem(kCtlDataWidth, QString::fromLatin1(w.item));
        EXPECT_EQ(hex->model().bytesPerRow(), w.bytesPerRow) << w.item;
        EXPECT_EQ(hex->width(), w.width) << w.item;
    }

    // Two clicks turn ASCII on and then off; each toggle logs one line, and the view itself
    // changes only at the next read.
    click(kCtlShowAscii);
    click(kCtlShowAscii);
    ASSERT_TRUE(waitFor([&] { return logMessages().size() == 2; }));
    EXPECT_EQ(logMessages(), (std::vector<std::string>{
                                 "Show ASCII,the change will take effect when read chip flash!",
                                 "Dont`t show ASCII,the change will take effect when read chip flash!"}));

    // Clearing the log leaves the success and total counters as they were.
    click(kCtlClearLog);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->panel().log()->toPlainText().isEmpty());
    EXPECT_EQ(text(kCtlResultCollect), QStringLiteral("Succ:0 | Total:0"));
}

TEST_F(LinkGuiTest, WhileAWorkerRunsOnlyOpenFirmwareAndExitAreOffered_AltKeysOnlyLogTheWaitLine) {
    auto probe = startProbe();
    openWindow();
    // The one-second wait keeps the worker busy long enough for the checks below to see it
    // running.
    pressAltF(3);  // Query Chip Info, which first waits a second
    ASSERT_TRUE(window->busy());
    EXPECT_FALSE(window->toolBar()->isEnabled());
    // While a worker runs, every target command is disabled along with the whole toolbar; only
    // Open Firmware and Exit stay enabled.
    for (int id : {kCmdConnect, kCmdDisconnect, kCmdQueryChipInfo, kCmdEraseChip, kCmdProgram, kCmdVerify,
                   kCmdReset, kCmdQueryProtect, kCmdEnableProtect, kCmdDisableProtect, kCmdReadChipFlash}) {
        EXPECT_FALSE(window->action(id)->isEnabled()) << id;
    }
    EXPECT_TRUE(window->action(kCmdOpenFirmware)->isEnabled());
    EXPECT_TRUE(window->action(kCmdExit)->isEnabled());
    auto* bar = control<QProgressBar>(kCtlProgress);
    EXPECT_EQ(bar->palette().color(QPalette::Highlight), LinkWindow::barColour());
    // The bar is still below 98 while the query runs; it reaches 100 only at the end.
    EXPECT_LT(bar->value(), 98);

    pressAltF(5);  // Query R-Protect Status
    pressAltF(1);  // even Open Firmware
    ASSERT_TRUE(waitUntilIdle());
    const auto messages = logMessages();
    // Alt+F5 and Alt+F1 each log the wait line once, giving a count of 2, even though Open
    // Firmware's action is enabled. Neither starts its operation.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "There is a cmd executing,please wait..."), 2);
    EXPECT_FALSE(logged("Begin to query chip read-protect..."));
    EXPECT_TRUE(logged("Begin to get chip UID & flash size..."));
    auto* info = control<QTableWidget>(kCtlChipInfo);
    EXPECT_EQ(info->item(1, 1)->text(), QStringLiteral("V2.1"));
    EXPECT_EQ(info->item(2, 1)->text(), QStringLiteral("64 KB"));
    // The UID shown contains exactly seven dashes.
    EXPECT_EQ(info->item(0, 1)->text().count(u'-'), 7);
    EXPECT_EQ(picture(), "success");
    // At the end the bar is full, the picture shows success and the commands are offered again.
    EXPECT_EQ(bar->value(), 100);
    EXPECT_TRUE(window->toolBar()->isEnabled());
    EXPECT_TRUE(window->action(kCmdReadChipFlash)->isEnabled());
}

// The screen of the tests is 800 x 600: the window opens no larger, can be
// made as small as a 1366 x 768 laptop shows, and every control can be
// scrolled into sight; its geometry comes back at the next start.
TEST_F(LinkGuiTest, FitsSmallScreensScrollsToEveryControlAndKeepsItsGeometry) {
    openWindow();
    const QRect available = window->screen()->availableGeometry();
    // The frame must fit the screen's available area, and the smallest size the layout allows must
    // fit within 1366 x 768.
    EXPECT_LE(window->frameGeometry().width(), available.width());
    EXPECT_LE(window->frameGeometry().height(), available.height());
    const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
    EXPECT_LE(smallest.width(), 1366);
    EXPECT_LE(smallest.height(), 768);

    auto* scroll = qobject_cast<QScrollArea*>(window->centralWidget());
    ASSERT_NE(scroll, nullptr);
    for (int id : {kCtlChipSeries, kCtlEraseAll, kCtlDisableProtect, kCtlFirmware, kCtlReadAddress,
                   kCtlShowAscii, kCtlClearFlash, kCtlProgress, kCtlResultCollect, kCtlClearLog}) {
        QWidget* w = control<QWidget>(id);
        ASSERT_NE(w, nullptr) << id;
        // The whole control (ensureWidgetVisible shows only an edit's cursor).
        const QPoint centre = w->mapTo(scroll->widget(), w->rect().center());
        scroll->ensureVisible(centre.x(), centre.y(), w->width() / 2 + 1, w->height() / 2 + 1);
        QCoreApplication::processEvents();
        const QRect shown(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << id;
    }

    // The size set here must come back after close and reopen; it is stored under the
    // configuration folder the fixture points at dir.
    window->resize(700, 500);
    QCoreApplication::processEvents();
    window->close();
    window.reset();
    openWindow();
    EXPECT_EQ(window->size(), QSize(700, 500));
}

TEST_F(LinkGuiTest, AboutComesFromTheHelpMenu) {
    openWindow();
    // About is reached only through its Help menu action. The test waits for dialog dlg100, checks
    // its version line and OK button, and then requires the dialog to be gone after the click.
    clickMenu(window->findChild<QAction*>(QStringLiteral("cmdAbout")));
    QDialog* about = nullptr;
    ASSERT_TRUE(waitFor([&] {
        about = window->findChild<QDialog*>(QStringLiteral("dlg100"));
        return about != nullptr && about->isVisible();
    }));
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("aboutVersion"))->text(),
              QStringLiteral("ZYN-LinkUtility，1.0 版"));
    auto* ok = about->findChild<QPushButton*>(QStringLiteral("ctl1"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    click(ok);
    EXPECT_TRUE(waitFor([&] { return window->findChild<QDialog*>(QStringLiteral("dlg100")) == nullptr; }));
}

}  // namespace
}  // namespace zyn::linkutility::gui::test
