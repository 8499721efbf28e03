/*
 * Test fixture that drives a real MainFrame. The constructor points the configuration, runtime and
 * serial-port variables into the fixture's temporary folder, so every frame starts from an empty
 * profile there. Input helpers send real mouse and key events; the ones that switch a tab, menu
 * command or drop-down entry then call settleListing, because such changes start a device listing
 * off the UI thread. Dialog helpers poll the frame's children for a visible QFileDialog or
 * QMessageBox. The remaining helpers make lab chips in the same folder and read back logs,
 * counters and memory images.
 */
#include "isptool/shell/tests/gui_test_support.h"

#include <QFileDialog>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <cstdlib>

#include "tests/support/gui_input.h"
#include "tests/support/intel_hex.h"

namespace zyn::isp::shell::test {

// The variables are set before any frame exists, so the profile and runtime files it opens land in
// dir.
GuiTest::GuiTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    ::setenv("ZYN_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::setenv("ZYN_SERIAL_PORTS", (dir / "tty").c_str(), 1);
}

GuiTest::~GuiTest() {
    // The frame is closed while the variables still point into dir, so whatever it saves on exit
    // goes to the temporary profile.
    closeFrame();
    ::unsetenv("ZYN_SERIAL_PORTS");
}

MainFrame& GuiTest::openFrame(bool chinese) {
    frame = std::make_unique<MainFrame>(chinese);
    frame->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    // Showing the frame starts its first listing; waiting here lets the caller see controls in
    // their settled state.
    settleListing();
    return *frame;
}

void GuiTest::closeFrame() {
    if (frame) {
        frame->close();
        frame.reset();
        QCoreApplication::processEvents();
    }
}

// Buttons and line edits give their own text; any other widget gives its "text" property. A
// missing widget gives an empty string, and widget() has already recorded the failure.
QString GuiTest::text(const QString& name) const {
    QWidget* w = widget<QWidget>(name);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        return b->text();
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        return e->text();
    }
    return w != nullptr ? w->property("text").toString() : QString();
}

void GuiTest::click(QWidget* w) {
    zyn::test::gui::click(w);
}

void GuiTest::typeInto(const QString& name, const QString& text) {
    zyn::test::gui::typeInto(widget<QLineEdit>(name), text);
}

void GuiTest::clickTab(int series) {
    auto* tabs = widget<QTabWidget>(controlName(1046));
    ASSERT_NE(tabs, nullptr);
    QTabBar* bar = tabs->tabBar();
    // The series number is used directly as the tab index, and the click lands on the centre of
    // that tab.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(series).center());
    settleListing();
}

void GuiTest::settleListing() {
    // A listing may take up to 60 s to end.
    EXPECT_TRUE(waitFor([&] { return frame->app().operation() != Operation::kListing; }, 60000));
    if (!frame->app().busy()) {
        // The listing's last reports are posted once its thread has ended.
        frame->app().waitForIdle();
    }
    // Delivers what the listing posted, so the view shows its results before the test reads it.
    QCoreApplication::processEvents();
}

void GuiTest::clickMenu(QAction* action) {
    zyn::test::gui::clickMenu(frame->menuBar(), action);
    settleListing();
}

void GuiTest::chooseComboItem(QComboBox* combo, const QString& item) {
    zyn::test::gui::chooseComboItem(combo, item);
    settleListing();
}

namespace {

QFileDialog* shownFileDialog(MainFrame& frame) {
    // Hidden dialogs left from earlier calls are skipped; the first visible one is returned.
    for (QFileDialog* d : frame.findChildren<QFileDialog*>()) {
        if (d->isVisible()) {
            return d;
        }
    }
    return nullptr;
}

}  // namespace

void GuiTest::answerFileDialog(const QString& path) {
    QFileDialog* dialog = nullptr;
    // The dialog is captured inside the condition, so the one found is the one answered.
    ASSERT_TRUE(waitFor([&] { return (dialog = shownFileDialog(*frame)) != nullptr; }));
    zyn::test::gui::answerFileDialog(dialog, path);
    // Waiting until no dialog is visible keeps the next step from running before the frame has
    // handled the answer.
    ASSERT_TRUE(waitFor([&] { return shownFileDialog(*frame) == nullptr; }));
}

void GuiTest::cancelFileDialog() {
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] { return (dialog = shownFileDialog(*frame)) != nullptr; }));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return shownFileDialog(*frame) == nullptr; }));
}

QString GuiTest::fileDialogFolder() {
    QFileDialog* dialog = nullptr;
    // This returns a value, so gtest's ASSERT macros cannot be used; a missing dialog is recorded
    // with ADD_FAILURE and yields an empty path.
    if (!waitFor([&] { return (dialog = shownFileDialog(*frame)) != nullptr; })) {
        ADD_FAILURE() << "no file dialog";
        return {};
    }
    return dialog->directory().absolutePath();
}

QString GuiTest::acknowledgeMessage() {
    QMessageBox* box = nullptr;
    const bool shown = waitFor([&] {
        // Cleared on every poll, so only a box visible at that moment counts; with several, the
        // last one found wins.
        box = nullptr;
        for (QMessageBox* b : frame->findChildren<QMessageBox*>()) {
            if (b->isVisible()) {
                box = b;
            }
        }
        return box != nullptr;
    });
    if (!shown) {
        ADD_FAILURE() << "no message box";
        return {};
    }
    const QString message = box->text();
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    // Lets the frame react to the closed box, for example by showing a queued next message.
    QCoreApplication::processEvents();
    return message;
}

bool GuiTest::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return zyn::test::gui::waitFor(condition, timeoutMs);
}

bool GuiTest::waitUntilIdle() {
    if (!waitFor([&] { return !frame->app().busy(); }, 60000)) {
        return false;
    }
    // Whatever the worker reported before it ended is posted by now.
    frame->app().waitForIdle();
    QCoreApplication::processEvents();
    return true;
}

std::unique_ptr<zyn::test::LabChip> GuiTest::usbChip(const std::string& name, std::vector<std::string> extra,
                                                     std::string stem) {
    auto lab = std::make_unique<zyn::test::LabChip>(
        zyn::test::LabLink::kUsb, name, dir.path(),
        zyn::test::LabChipOptions{std::move(extra), {}, std::move(stem)});
    EXPECT_TRUE(lab->ready()) << lab->output();
    return lab;
}

std::unique_ptr<zyn::test::LabChip> GuiTest::serialChip(const std::string& name,
                                                        std::vector<std::string> extra) {
    auto lab = std::make_unique<zyn::test::LabChip>(zyn::test::LabLink::kSerial, name, dir.path(),
                                                    zyn::test::LabChipOptions{std::move(extra)});
    EXPECT_TRUE(lab->ready()) << lab->output();
    return lab;
}

bool GuiTest::holds(const Bytes& flash, const Bytes& image) {
    // True when image is a prefix of flash. For example, flash {1,2,3,4} holds image {1,2,3}, but
    // a four-byte image can never match a three-byte flash.
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

Bytes GuiTest::headerWordSet(std::size_t size, std::uint32_t seed) {
    Bytes image = zyn::test::patternBytes(size, seed);
    // Bytes 20 to 23 of the pattern are forced to 0xFF.
    std::fill_n(image.begin() + 20, 4, std::uint8_t{0xFF});
    return image;
}

std::vector<std::string> GuiTest::logLines() const {
    std::vector<std::string> lines;
    QAbstractItemModel* model = frame->view().log()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        lines.push_back(model->index(row, 0).data().toString().toStdString());
    }
    return lines;
}

QStringList GuiTest::counters() const {
    QStringList values;
    // Controls 1006 to 1009 are the record's counters row, read left to right.
    for (int id : {1006, 1007, 1008, 1009}) {
        values << text(controlName(id));
    }
    return values;
}

}  // namespace zyn::isp::shell::test
