#pragma once
// The utility's window under test in a private runtime folder, driven with
// real mouse and key events, and the lab probe whose target's flash tells
// whether an operation really happened.

#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "linkutility/gui/ids.h"
#include "linkutility/gui/link_window.h"
#include "linkutility/gui/main_panel.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

class QLineEdit;

namespace zyn::linkutility::gui::test {

using Bytes = std::vector<std::uint8_t>;

class LinkGuiTest : public ::testing::Test {
  protected:
    LinkGuiTest();
    ~LinkGuiTest() override;

    // A new window, shown and active; firmware as the program's first argument.
    LinkWindow& openWindow(const QString& firmware = {});

    // The lab probe with its target's flash in dir/flash.bin.
    std::unique_ptr<zyn::test::LabChip> startProbe(std::vector<std::string> extra = {});
    // dir/flash.bin holding these 64 KiB before the probe starts.
    void presetFlash(const Bytes& flash);

    template <class W>
    W* control(int id) const {
        W* w = window->findChild<W*>(controlName(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    QString text(int id) const;

    // Real input.
    void click(QWidget* w);
    void click(int id) { click(control<QWidget>(id)); }
    void clickTool(int id);
    void clickMenu(int command) { clickMenu(window->action(command)); }
    void clickMenu(QAction* action);
    void typeInto(QLineEdit* edit, const QString& text);
    void chooseComboItem(int id, const QString& item);
    void pressAltF(int number);
    // The open file dialog: the path goes into its name box and Enter is pressed.
    void answerFileDialog(const QString& path);

    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000);
    // Until the running operation has ended and the window shows its end.
    bool waitUntilIdle();

    // The log's messages, without their time stamps.
    std::vector<std::string> logMessages() const;
    bool logged(const std::string& message) const;
    // "busy", "success" or "failure".
    std::string picture() const;

    zyn::test::TempDir dir;
    std::unique_ptr<LinkWindow> window;
};

}  // namespace zyn::linkutility::gui::test
