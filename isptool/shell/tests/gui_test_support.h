#pragma once
// The desktop program under test: a main frame in a fresh profile and
// runtime folder, driven with real mouse and key events, and the lab chips
// whose memory tells whether a download really happened.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "isptool/shell/main_frame.h"
#include "isptool/shell/main_view_widget.h"
#include "isptool/shell/series_panel.h"
#include "isptool/shell/ui_texts.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

class QFileDialog;

namespace zyn::isp::shell::test {

// Receives the addresses the program asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    std::vector<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

using Bytes = std::vector<std::uint8_t>;

class GuiTest : public ::testing::Test {
  protected:
    GuiTest();
    ~GuiTest() override;

    // A new main frame, shown, its first changes applied.
    MainFrame& openFrame(bool chinese = false);
    // Closes and destroys the frame (the program's exit).
    void closeFrame();

    // A control of the main window by name (the DataFlash editor, a window
    // of its own, numbers its controls in its own range).
    template <class W>
    W* widget(const QString& name) const {
        W* w = nullptr;
        for (W* candidate : frame->findChildren<W*>(name)) {
            if (candidate->window() == frame.get()) {
                w = candidate;
            }
        }
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QString text(const QString& name) const;
    // A control of a series' panel (the panels share control numbers).
    template <class W = QWidget>
    W* panelControl(std::int32_t series, int id) const {
        W* w = frame->view().panel(series)->findChild<W*>(controlName(id));
        EXPECT_NE(w, nullptr) << series << " " << id;
        return w;
    }

    // Real input: a mouse click on a control, text typed into a box.
    void click(QWidget* w);
    void click(const QString& name) { click(widget<QWidget>(name)); }
    void typeInto(const QString& name, const QString& text);
    // Opens the menu bar's popups with the mouse down to the command and
    // clicks it.
    void clickMenu(int command) { clickMenu(frame->action(command)); }
    void clickMenu(QAction* action);
    // Clicks the series tab with the mouse.
    void clickTab(int series);
    // Picks the entry with this text from a drop-down list with the mouse.
    void chooseComboItem(const QString& name, const QString& item) {
        chooseComboItem(widget<QComboBox>(name), item);
    }
    void chooseComboItem(QComboBox* combo, const QString& item);

    // The file dialog the frame opened: the path goes into its file name box
    // and Enter is pressed, or the dialog is cancelled.
    void answerFileDialog(const QString& path);
    void cancelFileDialog();
    // The folder the file dialog the frame opened shows.
    QString fileDialogFolder();
    // The message box shown now: its text, after which OK is clicked.
    QString acknowledgeMessage();

    // Lets the event loop run until the condition holds; false when it
    // never did.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000);
    // Until the operation running now has ended and the view shows its end.
    bool waitUntilIdle();
    // The window lists devices off its thread after a tab, chip, interface
    // or language change: waits until that listing has ended and is shown.
    void settleListing();

    // Lab chips keeping their memory in dir/flash.bin; a serial chip's
    // line is dir/tty, the port ZYN_SERIAL_PORTS lists.
    // `stem` names the memory files of a second chip.
    std::unique_ptr<zyn::test::LabChip> usbChip(const std::string& name, std::vector<std::string> extra = {},
                                                std::string stem = {});
    std::unique_ptr<zyn::test::LabChip> serialChip(const std::string& name,
                                                   std::vector<std::string> extra = {});
    static bool holds(const Bytes& flash, const Bytes& image);
    // A KX56x image whose header word already has every option bit set, so
    // the chip's memory equals it after the tool ORs its option word in.
    static Bytes headerWordSet(std::size_t size, std::uint32_t seed);

    std::vector<std::string> logLines() const;
    QStringList counters() const;

    zyn::test::TempDir dir;
    std::unique_ptr<MainFrame> frame;
};

}  // namespace zyn::isp::shell::test
