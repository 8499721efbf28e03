#include "linkutility/gui/tests/link_gui_test.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QToolBar>
#include <algorithm>
#include <cstdlib>

namespace zyn::linkutility::gui::test {

LinkGuiTest::LinkGuiTest() {
    ::setenv("ZYN_RUNTIME_DIR", dir.path().c_str(), 1);
}

LinkGuiTest::~LinkGuiTest() {
    if (window) {
        window->close();
        window.reset();
        QCoreApplication::processEvents();
    }
}

LinkWindow& LinkGuiTest::openWindow(const QString& firmware) {
    window = std::make_unique<LinkWindow>(probixApi(), firmware);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    return *window;
}

std::unique_ptr<zyn::test::LabChip> LinkGuiTest::startProbe(std::vector<std::string> extra) {
    auto lab = std::make_unique<zyn::test::LabChip>(zyn::test::LabLink::kProbe, "", dir.path(),
                                                    zyn::test::LabChipOptions{std::move(extra)});
    EXPECT_TRUE(lab->ready()) << lab->output();
    return lab;
}

void LinkGuiTest::presetFlash(const Bytes& flash) {
    dir.write("flash.bin", flash);
}

QString LinkGuiTest::text(int id) const {
    QWidget* w = control<QWidget>(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        return edit->text();
    }
    return w != nullptr ? w->property("text").toString() : QString();
}

void LinkGuiTest::click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible() && w->isEnabled()) << w->objectName().toStdString();
    QTest::mouseMove(w, w->rect().center());
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

void LinkGuiTest::clickTool(int id) {
    click(window->toolBar()->widgetForAction(window->action(id)));
}

void LinkGuiTest::clickMenu(QAction* action) {
    ASSERT_NE(action, nullptr);
    const std::string command = action->objectName().toStdString();
    ASSERT_TRUE(action->isEnabled()) << command;
    QMenuBar* bar = window->menuBar();
    QMenu* menu = nullptr;
    for (QMenu* m : bar->findChildren<QMenu*>()) {
        if (m->actions().contains(action)) {
            menu = m;
        }
    }
    ASSERT_NE(menu, nullptr) << command;
    const QPoint title = bar->actionGeometry(menu->menuAction()).center();
    QTest::mouseMove(bar, title);
    QTest::mouseClick(bar, Qt::LeftButton, {}, title);
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); })) << command;
    const QPoint at = menu->actionGeometry(action).center();
    QTest::mouseMove(menu, at);
    QTest::mouseClick(menu, Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); })) << command;
}

void LinkGuiTest::typeInto(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    click(edit);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void LinkGuiTest::chooseComboItem(int id, const QString& item) {
    auto* combo = control<QComboBox>(id);
    ASSERT_NE(combo, nullptr);
    const int index = combo->findText(item);
    ASSERT_GE(index, 0) << item.toStdString();
    if (combo->isEditable()) {
        // The arrow, not the text box, opens an editable list.
        const QPoint arrow(combo->width() - 6, combo->height() / 2);
        QTest::mouseClick(combo, Qt::LeftButton, {}, arrow);
    } else {
        click(combo);
    }
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
    const QModelIndex at = list->model()->index(index, 0);
    list->scrollTo(at);
    const QPoint point = list->visualRect(at).center();
    QTest::mouseMove(list->viewport(), point);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
    ASSERT_TRUE(waitFor([&] { return !list->isVisible(); }));
}

void LinkGuiTest::pressAltF(int number) {
    QWidget* focus = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window.get();
    QTest::keyClick(focus, static_cast<Qt::Key>(Qt::Key_F1 + number - 1), Qt::AltModifier);
}

void LinkGuiTest::answerFileDialog(const QString& path) {
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = window->findChild<QFileDialog*>();
        return dialog != nullptr && dialog->isVisible();
    }));
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    // Pasted whole: typed a letter at a time, the dialog walks into each
    // folder of the path as its '/' arrives.
    QGuiApplication::clipboard()->setText(path);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return window->findChild<QFileDialog*>() == nullptr; }));
}

bool LinkGuiTest::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

bool LinkGuiTest::waitUntilIdle() {
    // The end state is applied after everything the worker reported.
    const bool idle = waitFor([&] { return !window->busy(); }, 60000);
    QCoreApplication::processEvents();
    return idle;
}

std::vector<std::string> LinkGuiTest::logMessages() const {
    std::vector<std::string> messages;
    const QStringList lines = window->panel().log()->toPlainText().split(u'\n');
    for (const QString& line : lines) {
        const qsizetype at = line.indexOf(QStringLiteral(">> "));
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
