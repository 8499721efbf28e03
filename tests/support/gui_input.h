#pragma once
// Real input for the desktop programs' tests, as a hand would give it: the
// mouse moves to a control before it clicks, text is typed, a drop-down
// list is opened and its entry clicked, menus are opened from the bar down.

#include <QString>
#include <functional>

class QAction;
class QComboBox;
class QFileDialog;
class QLineEdit;
class QMenuBar;
class QWidget;

namespace zyn::test::gui {

// Lets the event loop run until the condition holds; false when it never did.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000);

// A click on a visible, enabled control (a check box or radio on its mark).
void click(QWidget* widget);
// The box's text replaced by typing.
void typeInto(QLineEdit* edit, const QString& text);
// Opens the list (by its arrow when editable) and clicks the entry.
void chooseComboItem(QComboBox* combo, const QString& item);
// Opens the bar's popups down to the command and clicks it.
void clickMenu(QMenuBar* bar, QAction* action);
// The path goes into the dialog's file name box (pasted whole, so the
// dialog does not walk into each folder as a '/' arrives) and Enter is pressed.
void answerFileDialog(QFileDialog* dialog, const QString& path);

}  // namespace zyn::test::gui
