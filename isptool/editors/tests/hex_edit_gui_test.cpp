// The hex edit widget under real key and mouse events: what the user types
// and pastes ends up in the bytes, and the clipboard carries both forms.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "isptool/editors/hex_edit.h"

namespace zyn::isp::editors {
namespace {

using Bytes = std::vector<std::uint8_t>;

class HexEditGui : public ::testing::Test {
  protected:
    HexEdit& makeEdit(const Bytes& bytes, HexEditVariant variant = HexEditVariant::kIspTool) {
        edit = std::make_unique<HexEdit>(variant);
        edit->resize(edit->sizeHint());
        edit->setData(bytes, HexEditModel::kNoBound);
        edit->show();
        edit->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(edit.get()));
        edited = std::make_unique<QSignalSpy>(edit.get(), &HexEdit::edited);
        return *edit;
    }
    // The centre of a character cell, where the user clicks.
    QPoint cell(int column, int row) const { return edit->cellRect({column, row}).center(); }
    QPoint hexDigit(int byte, int digit = 0) const {
        const HexEditModel& m = edit->model();
        return cell(m.hexColumn() + 3 * (byte % m.bytesPerRow()) + digit, byte / m.bytesPerRow());
    }
    QPoint character(int byte) const {
        const HexEditModel& m = edit->model();
        return cell(m.asciiColumn() + byte % m.bytesPerRow(), byte / m.bytesPerRow());
    }
    void click(QPoint point, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(edit->viewport(), Qt::LeftButton, modifiers, point);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(edit.get(), key, modifiers);
    }
    static void setClipboardText(const QString& text) { QGuiApplication::clipboard()->setText(text); }
    static Bytes clipboardBytes() {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        const QByteArray raw = mime->data(HexEdit::kMimeType);
        return {raw.begin(), raw.end()};
    }
    static QString clipboardText() { return QGuiApplication::clipboard()->text(); }

    std::unique_ptr<HexEdit> edit;
    std::unique_ptr<QSignalSpy> edited;
};

TEST_F(HexEditGui, TypingHexDigitsAndCharactersEditsTheBytes) {
    makeEdit({0x00, 0x00, 0x00, 0x00});
    click(hexDigit(1));
    QTest::keyClicks(edit.get(), "a5");
    EXPECT_EQ(edit->data(), (Bytes{0x00, 0xA5, 0x00, 0x00}));
    // The low digit of byte 3, then on into a new byte at the end.
    click(hexDigit(3, 1));
    QTest::keyClicks(edit.get(), "7F");
    EXPECT_EQ(edit->data(), (Bytes{0x00, 0xA5, 0x00, 0x07, 0xF0}));
    // Tab to the characters; Backspace removes the one before the caret.
    key(Qt::Key_Left);
    key(Qt::Key_Tab);
    QTest::keyClicks(edit.get(), "Z");
    EXPECT_EQ(edit->data(), (Bytes{0x00, 0xA5, 0x00, 0x07, 'Z'}));
    key(Qt::Key_Left);
    key(Qt::Key_Backspace);
    EXPECT_EQ(edit->data(), (Bytes{0x00, 0xA5, 0x00, 'Z'}));
    EXPECT_EQ(edited->count(), 6);
    EXPECT_TRUE(edit->hasFocus());
}

TEST_F(HexEditGui, SelectionCopiesAndPastesInBothForms) {
    makeEdit({0x41, 0x00, 0x42, 0x43});
    // Drag over the first three characters.
    QTest::mousePress(edit->viewport(), Qt::LeftButton, {}, character(0));
    QTest::mouseMove(edit->viewport(), character(3));
    QTest::mouseRelease(edit->viewport(), Qt::LeftButton, {}, character(3));
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardBytes(), (Bytes{0x41, 0x00, 0x42}));
    EXPECT_EQ(clipboardText(), "A.B");

    // The own form goes back byte for byte, zero included.
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->data(), (Bytes{0x41, 0x00, 0x42, 0x43, 0x41, 0x00, 0x42}));

    // In the hex column the text is the hex pairs.
    click(hexDigit(1));
    key(Qt::Key_Right, Qt::ShiftModifier);
    key(Qt::Key_Right, Qt::ShiftModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), "00 42 ");

    // Text from another program, pasted through the context menu.
    setClipboardText("xy");
    click(character(0));
    // QTest delivers the right click to the widget itself, so the context
    // menu request the window would make from it is sent here.
    QTest::mouseClick(edit->viewport(), Qt::RightButton, {}, character(0));
    QContextMenuEvent request(QContextMenuEvent::Mouse, character(0),
                              edit->viewport()->mapToGlobal(character(0)));
    QApplication::sendEvent(edit->viewport(), &request);
    auto* menu = edit->findChild<QMenu*>("menu119");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }));
    QAction* paste = menu->findChild<QAction*>("cmd57637");
    ASSERT_NE(paste, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paste).center());
    EXPECT_EQ(edit->data(), (Bytes{'x', 'y', 0x41, 0x00, 0x42, 0x43, 0x41, 0x00, 0x42}));
    EXPECT_EQ(edited->count(), 2);
}

// The ISP tool's edit menu speaks the chosen language.
TEST_F(HexEditGui, TheEditMenuFollowsTheLanguage) {
    makeEdit({1, 2});
    auto* menu = edit->findChild<QMenu*>("menu119");
    ASSERT_NE(menu, nullptr);
    auto texts = [menu] {
        QStringList all{menu->title()};
        for (const QAction* action : menu->actions()) {
            all << action->text();
        }
        return all;
    };
    EXPECT_EQ(texts(), (QStringList{"编辑", "剪切(&T)\tCtrl+X", "复制(&C)\tCtrl+C", "粘贴(&P)\tCtrl+V"}));
    edit->setChinese(false);
    EXPECT_EQ(texts(), (QStringList{"Edit", "Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V"}));
    edit->setChinese(true);
    EXPECT_EQ(texts().front(), QStringLiteral("编辑"));
}

TEST_F(HexEditGui, ReadOnlyRefusesEditsButCopies) {
    makeEdit({1, 2, 3});
    edit->setReadOnly(true);
    setClipboardText("zz");
    click(hexDigit(1));
    QTest::keyClicks(edit.get(), "ff");
    for (Qt::Key k : {Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_Insert}) {
        key(k);
    }
    key(Qt::Key_V, Qt::ControlModifier);
    key(Qt::Key_Right, Qt::ShiftModifier);
    key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit->data(), (Bytes{1, 2, 3}));
    EXPECT_EQ(edited->count(), 0);
    EXPECT_EQ(clipboardText(), "zz");
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardBytes(), (Bytes{2}));
}

TEST_F(HexEditGui, ProbeUtilityPastesHexTextAndHasNoMenu) {
    makeEdit({1, 2}, HexEditVariant::kProbeUtility);
    EXPECT_EQ(edit->findChild<QMenu*>(), nullptr);
    setClipboardText("de ad-b");
    click(hexDigit(0));
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->data(), (Bytes{0xDE, 0xAD, 0x0B, 1, 2}));
}

}  // namespace
}  // namespace zyn::isp::editors
