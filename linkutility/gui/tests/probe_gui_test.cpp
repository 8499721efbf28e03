// The window against the lab probe: what the operations leave in the lab
// target's flash, and what the window shows of it.

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTableWidget>
#include <algorithm>

#include "isptool/editors/hex_edit.h"
#include "linkutility/gui/tests/link_gui_test.h"
#include "tests/support/intel_hex.h"

namespace zyn::linkutility::gui::test {
namespace {

// The flash size the lab target reports; probe->flash() is checked against it before any contents
// are compared.
constexpr std::size_t kFlashSize = 0x10000;

// std::all_of is true on an empty range, so an empty slice also counts as erased.
bool allErased(const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// Connect with no probe anywhere: the failure says why and where to look,
// and the full bar is red beside the red cross, not green.
TEST_F(LinkGuiTest, ConnectWithoutAProbeSaysWhyAndShowsTheFailureOnTheBar) {
    // No startProbe() has run yet, so the connect finds no probe at all.
    openWindow();
    clickTool(kToolConnect);
    ASSERT_TRUE(waitUntilIdle());
    const auto messages = logMessages();
    const auto failed = std::find(messages.begin(), messages.end(), "Failed to connect with ZYN-Link!");
    ASSERT_NE(failed, messages.end());
    // Makes sure a message follows the failure line before it is dereferenced and compared.
    ASSERT_NE(failed + 1, messages.end());
    EXPECT_EQ(*(failed + 1),
              "no ZYN-Link probe is plugged in; `zynisp doctor --for probe` checks the probe's access");
    EXPECT_EQ(picture(), "failure");
    auto* bar = control<QProgressBar>(kCtlProgress);
    // The bar is filled to 100 even when the operation fails; only its colour tells failure from
    // success.
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(bar->palette().color(QPalette::Highlight), LinkWindow::failureBarColour());

    // The next operation that succeeds is green again.
    auto lab = startProbe();
    // The lab probe now exists, so the same connect succeeds, and the bar's colour must come back
    // from the failure colour.
    clickTool(kToolConnect);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(picture(), "success");
    EXPECT_EQ(bar->palette().color(QPalette::Highlight), LinkWindow::barColour());
}

TEST_F(LinkGuiTest, ExecuteWithEveryBoxCheckedLeavesTheFirmwareInTheLabTargetsFlash) {
    // All zeros, so that any byte the erase missed past the image shows as non-0xFF.
    presetFlash(Bytes(kFlashSize, 0x00));  // old contents the erase must clear
    auto probe = startProbe();
    const Bytes image = zyn::test::patternBytes(3000, 7);
    // The image is placed at 0x08000000, and the checks below compare it with flash.begin(), so
    // that address is offset 0 of probe->flash().
    const auto firmware = dir.write("app.hex", zyn::test::hexImage(image, 0x08000000));
    openWindow();

    pressAltF(1);  // Open Firmware
    answerFileDialog(QString::fromStdString(firmware.string()));
    EXPECT_EQ(text(kCtlFirmware).toStdString(), firmware.string());
    click(kCtlDisableProtect);  // with Program checked: nothing after the reset
    clickTool(kToolExecute);
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_TRUE(logged("Choose Firmware:" + firmware.string()));
    for (const char* step : {"Begin to Erase...", "Begin to Program & Verify...", "Begin to Reset...",
                             "Operation is Succeesful"}) {
        EXPECT_TRUE(logged(step)) << step;
    }
    EXPECT_FALSE(logged("Begin to enable chip read-protect..."));
    EXPECT_EQ(text(kCtlResultCollect), QStringLiteral("Succ:1 | Toatal:1"));
    EXPECT_EQ(picture(), "success");

    const Bytes flash = probe->flash();
    ASSERT_EQ(flash.size(), kFlashSize);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    // The check starts at 3072, not at 3000, so bytes 3000..3071 are left unchecked.
    EXPECT_TRUE(allErased(Bytes(flash.begin() + 3072, flash.end())));
}

TEST_F(LinkGuiTest, ReadChipFlashShowsTheBytesAtTheChosenAddressAndWidth) {
    const Bytes contents = zyn::test::patternBytes(kFlashSize, 3);
    presetFlash(contents);
    auto probe = startProbe();
    openWindow();

    chooseComboItem(kCtlDataWidth, QStringLiteral("8bytes"));
    // Typed as hex: 8000102 is 0x08000102, offset 0x102 from the flash start at 0x08000000.
    typeInto(control<QComboBox>(kCtlReadAddress)->lineEdit(), QStringLiteral("8000102"));
    // 0x1F is 31 bytes, so the view should hold contents[0x102 .. 0x121).
    typeInto(control<QLineEdit>(kCtlReadSize), QStringLiteral("1F"));
    click(kCtlShowAscii);
    pressAltF(8);
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_TRUE(logged("Begin to read chip memory...")) << testing::PrintToString(logMessages());
    EXPECT_TRUE(logged("Succeed!"));
    EXPECT_EQ(picture(), "success");
    auto* hex = control<isp::editors::HexEdit>(kCtlChipFlash);
    EXPECT_EQ(hex->data(), Bytes(contents.begin() + 0x102, contents.begin() + 0x102 + 0x1F));
    EXPECT_EQ(hex->model().bytesPerRow(), 8);
    EXPECT_EQ(hex->width(), 714);
    EXPECT_TRUE(hex->model().showAscii());
    const auto rows = hex->model().visibleRows();
    ASSERT_GE(rows.size(), 2u);
    // Rows are 8 bytes wide: 0x08000102 + 8 = 0x0800010A for the second row.
    EXPECT_EQ(rows[0].address, "08000102:");
    EXPECT_EQ(rows[1].address, "0800010A:");

    // Emptying the view first lets the refusal below prove that no read happened.
    click(kCtlClearFlash);
    EXPECT_FALSE(hex->model().hasData());
    // Refused before the probe is asked: the view stays empty.
    typeInto(control<QLineEdit>(kCtlReadSize), QStringLiteral("FFFF"));
    clickMenu(kCmdReadChipFlash);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(logged("The memory size should between 0x01~0xfefe!"))
        << testing::PrintToString(logMessages());
    EXPECT_EQ(picture(), "failure");
    EXPECT_FALSE(hex->model().hasData());
}

TEST_F(LinkGuiTest, ReadProtectRowShowsEnableOnGreenAndDisableOnRedAndDisablingErasesTheTarget) {
    const Bytes contents = zyn::test::patternBytes(kFlashSize, 5);
    presetFlash(contents);
    auto probe = startProbe();
    openWindow();
    auto* info = control<QTableWidget>(kCtlChipInfo);
    const int row = static_cast<int>(InfoRow::readProtect);
    // Both columns must have the given background and white text; only column 1 carries the value
    // text.
    const auto rowIs = [&](const char* value, QColor background) {
        for (int column = 0; column < 2; ++column) {
            const QTableWidgetItem* item = info->item(row, column);
            if (item->background().color() != background || item->foreground().color() != QColor(Qt::white)) {
                return false;
            }
        }
        return info->item(row, 1)->text() == QString::fromLatin1(value);
    };

    clickMenu(kCmdEnableProtect);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(rowIs("Enable", QColor(0x24, 0xC2, 0x50))) << info->item(row, 1)->text().toStdString();
    EXPECT_EQ(picture(), "success");

    // With read protection on, reading flash is refused with a message and the failure picture.
    clickTool(kToolReadChipFlash);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(logged("Please disable read-protect before read chip flash!"));
    EXPECT_EQ(picture(), "failure");

    clickTool(kToolQueryProtect);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(logged("Succeed,the read-protect is Enable!"));

    // Disabling protection should leave the whole flash erased, which is checked at the end after
    // the row test.
    clickTool(kToolDisableProtect);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(rowIs("Disable", QColor(255, 0, 0))) << info->item(row, 1)->text().toStdString();

    // Connect clears the row and its colour.
    clickTool(kToolConnect);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(info->item(row, 1)->text().isEmpty());
    EXPECT_EQ(info->item(row, 1)->background().style(), Qt::NoBrush);

    // The whole preset pattern must be gone: every byte is 0xFF after the disable.
    const Bytes flash = probe->flash();
    ASSERT_EQ(flash.size(), kFlashSize);
    EXPECT_TRUE(allErased(flash));
}

TEST_F(LinkGuiTest, ExitWhileAnOperationRunsWaitsForItThenCloses) {
    auto probe = startProbe();
    const Bytes image = zyn::test::patternBytes(8192, 11);
    // A raw .bin of 8192 bytes, given to openWindow so no file dialog is needed.
    const auto firmware = dir.write("app.bin", image);
    openWindow(QString::fromStdString(firmware.string()));
    click(kCtlDisableProtect);
    clickTool(kToolExecute);
    // The operation is still running right after the click, so Exit arrives in the middle of it.
    ASSERT_TRUE(window->busy());
    clickMenu(kCmdExit);

    // Exit does not close at once; the window stays up until the operation ends.
    EXPECT_TRUE(window->isVisible());
    // Waits up to 60000 ms for the window to hide.
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }, 60000));
    EXPECT_FALSE(window->busy());
    EXPECT_TRUE(logged("Closing when the running operation ends..."));
    EXPECT_TRUE(logged("Operation is Succeesful")) << testing::PrintToString(logMessages());
    const Bytes flash = probe->flash();
    ASSERT_EQ(flash.size(), kFlashSize);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

}  // namespace
}  // namespace zyn::linkutility::gui::test
