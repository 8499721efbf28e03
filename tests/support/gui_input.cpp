/*
 * Sends QTest mouse and key events to Qt widgets as a user would. Whenever a popup must open or
 * close before the next step, it waits on the event loop through waitFor. Failures use gtest's
 * ASSERT macros, which return only from the helper, so a test that goes on after a failed step
 * should check HasFatalFailure.
 */
#include "tests/support/gui_input.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <vector>

namespace zyn::test::gui {

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible() && widget->isEnabled()) << widget->objectName().toStdString();
    // A check box or radio stretched across its row takes clicks only on its
    // mark and caption: aim at the mark.
    QPoint at = widget->rect().center();
    if (qobject_cast<QCheckBox*>(widget) != nullptr || qobject_cast<QRadioButton*>(widget) != nullptr) {
        // The x is capped at 8: a box 300 pixels wide is clicked at x 8 instead of 150.
        at.setX(std::min(at.x(), 8));
    }
    // Moving first gives the widget hover and enter events before the press.
    QTest::mouseMove(widget, at);
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

void typeInto(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    click(edit);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void chooseComboItem(QComboBox* combo, const QString& item) {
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
    // The list shows only after the event loop runs, so it is waited for before its entry is aimed
    // at.
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
    const QModelIndex at = list->model()->index(index, 0);
    // Scrolling first brings the entry into the viewport, so visualRect gives a point that can be
    // clicked.
    list->scrollTo(at);
    const QPoint point = list->visualRect(at).center();
    QTest::mouseMove(list->viewport(), point);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
    ASSERT_TRUE(waitFor([&] { return !list->isVisible(); }));
}

void clickMenu(QMenuBar* bar, QAction* action) {
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(action, nullptr);
    const std::string command = action->objectName().toStdString();
    ASSERT_TRUE(action->isEnabled()) << command;
    // The chain of popups from the menu bar down to the command.
    std::vector<QMenu*> chain;
    QAction* item = action;
    // Walks up from the command. Each step finds the QMenu holding item and moves to that menu's
    // own action, until it reaches an action on the bar. Inserting at the front orders the chain
    // from bar to command.
    while (!bar->actions().contains(item)) {
        QMenu* owner = nullptr;
        for (QObject* o : item->associatedObjects()) {
            // The window's own popups, not the bars' overflow menus.
            if (auto* m = qobject_cast<QMenu*>(o); m != nullptr && m->objectName().startsWith(u"menu")) {
                owner = m;
            }
        }
        ASSERT_NE(owner, nullptr) << command;
        chain.insert(chain.begin(), owner);
        item = owner->menuAction();
    }
    // A command placed directly on the bar leaves the chain empty and fails here.
    ASSERT_FALSE(chain.empty()) << command;
    const QPoint title = bar->actionGeometry(chain.front()->menuAction()).center();
    QTest::mouseMove(bar, title);
    QTest::mouseClick(bar, Qt::LeftButton, {}, title);
    ASSERT_TRUE(waitFor([&] { return chain.front()->isVisible(); })) << command;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        QMenu* parent = chain[i - 1];
        const QPoint at = parent->actionGeometry(chain[i]->menuAction()).center();
        QTest::mouseMove(parent, at);
        QTest::mouseClick(parent, Qt::LeftButton, {}, at);
        ASSERT_TRUE(waitFor([&] { return chain[i]->isVisible(); })) << command;
    }
    const QPoint at = chain.back()->actionGeometry(action).center();
    QTest::mouseMove(chain.back(), at);
    QTest::mouseClick(chain.back(), Qt::LeftButton, {}, at);
    // Choosing the command closes every popup, so the top menu hiding confirms that the click
    // took.
    ASSERT_TRUE(waitFor([&] { return !chain.front()->isVisible(); })) << command;
}

void answerFileDialog(QFileDialog* dialog, const QString& path) {
    ASSERT_NE(dialog, nullptr);
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    // Keys reach the box only once the dialog's window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    // This replaces the application clipboard's text.
    QGuiApplication::clipboard()->setText(path);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace zyn::test::gui
