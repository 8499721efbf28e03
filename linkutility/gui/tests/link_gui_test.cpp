/*
 * Runs each test's window against a private temporary folder, with the runtime and configuration
 * folders pointed there before any window opens. Tests open one LinkWindow at a time, optionally
 * start the lab probe after writing its flash image, and drive the window through the shared
 * real-input helpers. They then wait on conditions instead of sleeping, and read results back from
 * the log text and from the result picture's accessible description. The destructor closes the
 * window and drains events so nothing from one test leaks into the next.
 */
#include "linkutility/gui/tests/link_gui_test.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QToolBar>
#include <algorithm>
#include <cstdlib>

#include "tests/support/gui_input.h"

namespace zyn::linkutility::gui::test {

// Set in the constructor so every window a test opens, including one reopened later, keeps its
// runtime files and settings under dir; the overwrite flag 1 replaces any value inherited from the
// environment.
LinkGuiTest::LinkGuiTest() {
    ::setenv("ZYN_RUNTIME_DIR", dir.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
}

LinkGuiTest::~LinkGuiTest() {
    // The window is closed, destroyed, and then the event queue is drained while dir still exists,
    // because dir is a member destroyed after this body.
    if (window) {
        window->close();
        window.reset();
        QCoreApplication::processEvents();
    }
}

LinkWindow& LinkGuiTest::openWindow(const QString& firmware) {
    // Assigning a new window destroys any window the test still holds, so only one is ever open.
    window = std::make_unique<LinkWindow>(probixApi(), firmware);
    window->show();
    // EXPECT rather than ASSERT, because the function must return a reference; a window that never
    // becomes active is recorded as a failure and the test goes on.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    return *window;
}

std::unique_ptr<zyn::test::LabChip> LinkGuiTest::startProbe(std::vector<std::string> extra) {
    auto lab = std::make_unique<zyn::test::LabChip>(zyn::test::LabLink::kProbe, "", dir.path(),
                                                    zyn::test::LabChipOptions{std::move(extra)});
    // On failure the probe's own output is printed, so a probe that did not start shows why.
    EXPECT_TRUE(lab->ready()) << lab->output();
    return lab;
}

void LinkGuiTest::presetFlash(const Bytes& flash) {
    // The probe reads this image only when it starts, so this must come before startProbe.
    dir.write("flash.bin", flash);
}

QString LinkGuiTest::text(int id) const {
    // Line edits are read directly; other widgets are read through their "text" property. A
    // missing control gives an empty string, after control() has already recorded the failure.
    QWidget* w = control<QWidget>(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        return edit->text();
    }
    return w != nullptr ? w->property("text").toString() : QString();
}

void LinkGuiTest::click(QWidget* w) {
    zyn::test::gui::click(w);
}

// A button the window's width leaves out is reached as a user does: the
// toolbar's extension button shows it first.
void LinkGuiTest::clickTool(int id) {
    QWidget* button = window->toolBar()->widgetForAction(window->action(id));
    if (!button->isVisible()) {
        click(window->toolBar()->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button")));
        // ASSERT returns from this void helper, so a button that never appears is not clicked
        // while hidden.
        ASSERT_TRUE(waitFor([button] { return button->isVisible(); }));
    }
    click(button);
}

void LinkGuiTest::clickMenu(QAction* action) {
    zyn::test::gui::clickMenu(window->menuBar(), action);
}

void LinkGuiTest::typeInto(QLineEdit* edit, const QString& text) {
    zyn::test::gui::typeInto(edit, text);
}

void LinkGuiTest::chooseComboItem(int id, const QString& item) {
    zyn::test::gui::chooseComboItem(control<QComboBox>(id), item);
}

void LinkGuiTest::pressAltF(int number) {
    // The key goes to the focused widget, as a user's keystroke would; the window itself takes it
    // when nothing has focus.
    QWidget* focus = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window.get();
    // Qt's F-key codes are consecutive, so number 3 gives Key_F1 + 2, which is Key_F3.
    QTest::keyClick(focus, static_cast<Qt::Key>(Qt::Key_F1 + number - 1), Qt::AltModifier);
}

void LinkGuiTest::answerFileDialog(const QString& path) {
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = window->findChild<QFileDialog*>();
        return dialog != nullptr && dialog->isVisible();
    }));
    zyn::test::gui::answerFileDialog(dialog, path);
    // Waiting until no dialog is left means the next step sees the window after the dialog has
    // been accepted.
    ASSERT_TRUE(waitFor([&] { return window->findChild<QFileDialog*>() == nullptr; }));
}

bool LinkGuiTest::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return zyn::test::gui::waitFor(condition, timeoutMs);
}

bool LinkGuiTest::waitUntilIdle() {
    // The end state is applied after everything the worker reported.
    const bool idle = waitFor([&] { return !window->busy(); }, 60000);
    // One more event pass applies the end state that is queued behind the busy flag clearing.
    QCoreApplication::processEvents();
    return idle;
}

std::vector<std::string> LinkGuiTest::logMessages() const {
    std::vector<std::string> messages;
    const QStringList lines = window->panel().log()->toPlainText().split(u'\n');
    for (const QString& line : lines) {
        const qsizetype at = line.indexOf(QStringLiteral(">> "));
        // Lines without the ">> " marker are skipped; for "[t] >> Done", at points at the marker
        // and mid(at + 3) gives "Done".
        if (at >= 0) {
            messages.push_back(line.mid(at + 3).toStdString());
        }
    }
    return messages;
}

bool LinkGuiTest::logged(const std::string& message) const {
    const auto messages = logMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

std::string LinkGuiTest::picture() const {
    return control<QLabel>(kCtlResultPicture)->accessibleDescription().toStdString();
}

}  // namespace zyn::linkutility::gui::test
