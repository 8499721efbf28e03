#include "isptool/shell/tests/gui_test_support.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <cstdlib>

#include "tests/support/intel_hex.h"

namespace zyn::isp::shell::test {

GuiTest::GuiTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    ::setenv("ZYN_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::setenv("ZYN_SERIAL_PORTS", (dir / "tty").c_str(), 1);
}

GuiTest::~GuiTest() {
    closeFrame();
    ::unsetenv("ZYN_SERIAL_PORTS");
}

MainFrame& GuiTest::openFrame(bool chinese) {
    frame = std::make_unique<MainFrame>(chinese);
    frame->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    QCoreApplication::processEvents();
    return *frame;
}

void GuiTest::closeFrame() {
    if (frame) {
        frame->close();
        frame.reset();
        QCoreApplication::processEvents();
    }
}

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
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible() && w->isEnabled()) << w->objectName().toStdString();
    // A check box or radio stretched across its row takes clicks only on its
    // mark and caption: aim at the mark.
    QPoint at = w->rect().center();
    if (qobject_cast<QCheckBox*>(w) != nullptr || qobject_cast<QRadioButton*>(w) != nullptr) {
        at.setX(std::min(at.x(), 8));
    }
    QTest::mouseMove(w, at);
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

void GuiTest::typeInto(const QString& name, const QString& text) {
    auto* edit = widget<QLineEdit>(name);
    ASSERT_NE(edit, nullptr);
    click(edit);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void GuiTest::clickTab(int series) {
    auto* tabs = widget<QTabWidget>(controlName(1046));
    ASSERT_NE(tabs, nullptr);
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(series).center());
    QCoreApplication::processEvents();
}

void GuiTest::clickMenu(QAction* action) {
    ASSERT_NE(action, nullptr);
    const std::string command = action->objectName().toStdString();
    ASSERT_TRUE(action->isEnabled()) << command;
    // The chain of popups from the menu bar down to the command.
    QMenuBar* bar = frame->menuBar();
    std::vector<QMenu*> chain;
    QAction* item = action;
    while (!bar->actions().contains(item)) {
        QMenu* owner = nullptr;
        for (QObject* o : item->associatedObjects()) {
            // The frame's own popups, not the bars' overflow menus.
            if (auto* m = qobject_cast<QMenu*>(o); m != nullptr && m->objectName().startsWith(u"menu")) {
                owner = m;
            }
        }
        ASSERT_NE(owner, nullptr) << command;
        chain.insert(chain.begin(), owner);
        item = owner->menuAction();
    }
    ASSERT_FALSE(chain.empty()) << command;
    // As a hand would, the mouse moves to each item before it clicks.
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
    ASSERT_TRUE(waitFor([&] { return !chain.front()->isVisible(); })) << command;
}

void GuiTest::chooseComboItem(QComboBox* combo, const QString& item) {
    ASSERT_NE(combo, nullptr);
    const int index = combo->findText(item);
    ASSERT_GE(index, 0) << item.toStdString();
    click(combo);
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
    const QModelIndex at = list->model()->index(index, 0);
    list->scrollTo(at);
    const QPoint point = list->visualRect(at).center();
    QTest::mouseMove(list->viewport(), point);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
    ASSERT_TRUE(waitFor([&] { return !list->isVisible(); }));
}

namespace {

QFileDialog* shownFileDialog(MainFrame& frame) {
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
    ASSERT_TRUE(waitFor([&] { return (dialog = shownFileDialog(*frame)) != nullptr; }));
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    // Pasted as a whole: typed a letter at a time, the open dialog walks
    // into each folder of the path as its '/' arrives.
    QGuiApplication::clipboard()->setText(path);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return shownFileDialog(*frame) == nullptr; }));
}

void GuiTest::cancelFileDialog() {
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] { return (dialog = shownFileDialog(*frame)) != nullptr; }));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return shownFileDialog(*frame) == nullptr; }));
}

QString GuiTest::acknowledgeMessage() {
    QMessageBox* box = nullptr;
    const bool shown = waitFor([&] {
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
    QCoreApplication::processEvents();
    return message;
}

bool GuiTest::waitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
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

std::unique_ptr<zyn::test::LabChip> GuiTest::usbChip(const std::string& name) {
    auto lab = std::make_unique<zyn::test::LabChip>(zyn::test::LabLink::kUsb, name, dir.path());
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
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

Bytes GuiTest::headerWordSet(std::size_t size, std::uint32_t seed) {
    Bytes image = zyn::test::patternBytes(size, seed);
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
    for (int id : {1006, 1007, 1008, 1009}) {
        values << text(controlName(id));
    }
    return values;
}

}  // namespace zyn::isp::shell::test
