// The DataFlash editor driven with the mouse and the keyboard over the
// application model: a lab chip's DataFlash read, edited and written back,
// and the editor's own files, Goto and Fill.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <cstdlib>

#include "isptool/editors/dataflash_editor.h"
#include "isptool/editors/hex_edit.h"
#include "tests/support/child_process.h"
#include "tests/support/intel_hex.h"
#include "tests/support/recording_app_port.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp::editors {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what the model reports and hands the end of an operation to the
// editor on the UI thread, as the main window does.
class ForwardingPort : public test::RecordingAppPort {
  public:
    void operationFinished(Operation operation, bool success) override {
        test::RecordingAppPort::operationFinished(operation, success);
        QMetaObject::invokeMethod(
            editor, [e = editor, operation, success] { e->operationFinished(operation, success); },
            Qt::QueuedConnection);
    }
    DataFlashEditor* editor = nullptr;
};

class DataFlashEditorGui : public ::testing::Test {
  protected:
    DataFlashEditorGui() {
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        ::setenv("ZYN_RUNTIME_DIR", (dir / "run").c_str(), 1);
        ::setenv("ZYN_SERIAL_PORTS", (dir / "tty").c_str(), 1);
        app = std::make_unique<IspApp>(port, linkedIspLibrary(), dir / "profile.ini");
        app->setLanguage(false);
    }
    ~DataFlashEditorGui() override {
        app.reset();  // waits for an operation, whose end may still be posted to the editor
        editor.reset();
        ::unsetenv("ZYN_SERIAL_PORTS");
    }

    void selectChip(const char* name) {
        ASSERT_TRUE(app->loadCatalogue());
        app->setRouting(false);
        ASSERT_TRUE(app->selectChip(*findChip(app->catalogue(), name), kInterfaceSerial));
    }
    void openEditor() {
        editor = std::make_unique<DataFlashEditor>(*app, [](QWidget* parent, const char*, bool save) {
            auto* dialog = new QFileDialog(parent);
            dialog->setOption(QFileDialog::DontUseNativeDialog);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            return dialog;
        });
        port.editor = editor.get();
        editor->openForCurrentChip();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }

    template <class W = QWidget>
    W* control(int id) const {
        W* w = editor->findChild<W*>(QStringLiteral("ctl%1").arg(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    QString pane(int i) const {
        return editor->findChild<QLabel*>(QStringLiteral("statusPane%1").arg(i))->text();
    }
    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    // Types a masked field's whole text over its old one.
    static void typeHex(QLineEdit* field, const char* text) {
        click(field);
        QTest::keyClick(field, Qt::Key_Home);
        QTest::keyClicks(field, text);
    }
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 60000); }
    // Types the path into the file dialog shown now and presses Enter.
    void answerFileDialog(const std::filesystem::path& path) {
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(waitFor([&] { return (dialog = editor->findChild<QFileDialog*>()) != nullptr; }));
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // Pasted whole: typed a character at a time, the dialog would walk
        // into each folder as its '/' arrives.
        QGuiApplication::clipboard()->setText(QString::fromStdString(path.string()));
        QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(name, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return editor->findChild<QFileDialog*>() == nullptr; }));
    }
    // The message box shown now: its text, after which OK is clicked.
    QString acknowledgeMessage() {
        QMessageBox* box = nullptr;
        if (!waitFor(
                [&] { return (box = editor->findChild<QMessageBox*>()) != nullptr && box->isVisible(); })) {
            ADD_FAILURE() << "no message box";
            return {};
        }
        QString text = box->text();
        click(box->button(QMessageBox::Ok));
        waitFor([&] { return editor->findChild<QMessageBox*>() == nullptr; });
        return text;
    }

    test::TempDir dir;
    ForwardingPort port;
    std::unique_ptr<IspApp> app;
    std::unique_ptr<DataFlashEditor> editor;
};

TEST_F(DataFlashEditorGui, ReadEditAndWriteReachTheChip) {
    const Bytes held = test::patternBytes(1024, 9);
    dir.write("dataflash.bin", held);
    test::BackgroundProcess lab({test::programPath("zynsim").string(), "serial", "--chip", "KX552", "--link",
                                 (dir / "tty").string(), "--dataflash-file",
                                 (dir / "dataflash.bin").string()});
    ASSERT_TRUE(lab.waitForOutput("ready")) << lab.output();
    selectChip("KX552");
    ASSERT_TRUE(app->selectSerialPort((dir / "tty").string()));
    openEditor();
    EXPECT_EQ(pane(0), "Serial download Mode");
    EXPECT_EQ(pane(2), "Volume 1K, addr: 0000H ~ 3FFH");
    HexEdit& grid = editor->grid();
    EXPECT_EQ(grid.data(), Bytes(1024, 0xFF));

    click(control(1020));
    EXPECT_FALSE(control(1020)->isEnabled());
    ASSERT_TRUE(waitFor([&] { return grid.data() == held; })) << port.logText();
    EXPECT_TRUE(control(1020)->isEnabled());

    // Byte 0x15: its row after 8 bytes a row and a Goto, then its high digit.
    click(control(1012));
    typeHex(control<QLineEdit>(1014), "0x0015");
    click(control(1015));
    EXPECT_EQ(grid.model().topIndex(), 0x10);
    EXPECT_EQ(pane(1), "Addr: 0x15");
    const QPoint digit = grid.cellRect({grid.model().hexColumn() + 3 * 5, 0}).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, digit);
    QTest::keyClicks(&grid, "a5");
    Bytes edited = held;
    edited[0x15] = 0xA5;
    EXPECT_EQ(grid.data(), edited);

    click(control(1019));
    ASSERT_TRUE(waitFor([&] { return port.finished().size() == 2 && control(1019)->isEnabled(); }));
    EXPECT_TRUE(port.finished().back().success);
    EXPECT_EQ(port.messages().back(), "Write EEPROM succ");
    ASSERT_EQ(lab.stop(), 0);
    EXPECT_EQ(test::readBytes(dir / "dataflash.bin"), edited);
}

TEST_F(DataFlashEditorGui, FilesAndFill) {
    selectChip("KX552");
    openEditor();
    HexEdit& grid = editor->grid();

    // A short .BIN file: its bytes, then erased ones.
    const Bytes file = test::patternBytes(100, 3);
    dir.write("short.bin", file);
    click(control(1016));
    answerFileDialog(dir / "short.bin");
    EXPECT_EQ(pane(1), "File: short.bin     Length:100 Bytes");
    Bytes expected = file;
    expected.resize(1024, 0xFF);
    EXPECT_EQ(grid.data(), expected);

    // A fill whose end lies before its start stays open with the message.
    click(control(1018));
    QWidget* fill = editor->findChild<QWidget*>(QStringLiteral("dialog312"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fill));
    typeHex(control<QLineEdit>(1030), "0x0010");
    typeHex(control<QLineEdit>(1031), "0x000F");
    typeHex(control<QLineEdit>(1033), "0x5A");
    click(control(1));
    EXPECT_EQ(acknowledgeMessage(), "Start must less than End");
    EXPECT_EQ(pane(1), "Start must less than end");
    EXPECT_TRUE(fill->isVisible());
    typeHex(control<QLineEdit>(1031), "0x0012");
    click(control(1));
    EXPECT_FALSE(fill->isVisible());
    std::fill(expected.begin() + 0x10, expected.begin() + 0x13, 0x5A);
    EXPECT_EQ(grid.data(), expected);
    EXPECT_EQ(grid.model().caret(), 0x10);

    // Saved under a name without extension: .BIN appended, the whole block.
    click(control(1017));
    answerFileDialog(dir / "saved");
    EXPECT_EQ(pane(1), "Save succeed");
    EXPECT_EQ(test::readBytes(dir / "saved.BIN"), expected);

    // Closing forgets the data; showing again starts from erased bytes.
    editor->close();
    editor->openForCurrentChip();
    EXPECT_EQ(grid.data(), Bytes(1024, 0xFF));
}

TEST_F(DataFlashEditorGui, WithoutAChipTheEditorIsDisabled) {
    openEditor();
    EXPECT_EQ(editor->size(), 0u);
    for (int id : {1011, 1014, 1015, 1016, 1017, 1018, 1019, 1020}) {
        EXPECT_FALSE(control(id)->isEnabled()) << id;
    }
    EXPECT_EQ(pane(2), "");
}

}  // namespace
}  // namespace zyn::isp::editors
