// The SHA-1 dialog with real clicks: picked files get a row each in pick
// order with their digests, a file that cannot be read an empty digest, and
// a right click on a row copies exactly its 40 digits.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "isptool/editors/sha1_dialog.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp::editors {
namespace {

TEST(Sha1DialogGui, PickedFilesGetTheirDigestsAndARightClickCopiesOne) {
    test::TempDir dir;
    QFileDialog* shown = nullptr;
    Sha1Dialog dialog(false, [&](QWidget* parent, const char* filter) {
        shown = new QFileDialog(parent, QString(), dir.path().c_str(), filter);
        shown->setOption(QFileDialog::DontUseNativeDialog);
        return shown;
    });
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    QTest::mouseClick(dialog.findChild<QPushButton*>("ctl1047"), Qt::LeftButton);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->fileMode(), QFileDialog::ExistingFiles);
    const QString abc = QString::fromStdString(dir.write("abc.bin", "abc").string());
    const QString empty = QString::fromStdString(dir.write("empty.hex", "").string());
    const QString missing = QString::fromStdString((dir / "gone.bin").string());
    emit shown->filesSelected({abc, empty, missing});
    // A second pick appends; the same file again gets its own row.
    emit shown->filesSelected({abc});

    auto* list = dialog.findChild<QTreeWidget*>("ctl1100");
    ASSERT_EQ(list->topLevelItemCount(), 4);
    const QStringList names{"abc.bin", "empty.hex", "gone.bin", "abc.bin"};
    const QStringList digests{"A9993E364706816ABA3E25717850C26C9CD0D89D",
                              "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", "",
                              "A9993E364706816ABA3E25717850C26C9CD0D89D"};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(list->topLevelItem(row)->text(0), names[row]) << row;
        EXPECT_EQ(list->topLevelItem(row)->text(1), digests[row]) << row;
    }

    QGuiApplication::clipboard()->clear();
    // The copy menu runs its own loop: choose its item from inside it.
    bool menuShown = false;
    QTimer::singleShot(0, [&] {
        if (auto* menu = dialog.findChild<QMenu*>("sha1CopyMenu")) {
            menuShown = true;
            menu->actions().front()->trigger();
            menu->close();
        }
    });
    const QPoint second = list->visualItemRect(list->topLevelItem(1)).center();
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, second);
    emit list->customContextMenuRequested(second);
    EXPECT_TRUE(menuShown);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), digests[1]);
}

}  // namespace
}  // namespace zyn::isp::editors
