#pragma once
// The utility's window: menu, toolbar and Alt+F1 ... Alt+F8 around the main
// panel, and the worker frame. Every probe operation runs on a worker of
// the operation runner inside the frame (menus and toolbar off except Open
// Firmware and Exit, the progress bar paced, the end state once the worker
// has ended), so the window never waits on the probe. Closing while an
// operation runs waits for it to end and then closes.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>

#include "linkutility/core/operation_runner.h"
#include "linkutility/core/probe_api.h"
#include "linkutility/core/probe_operations.h"
#include "linkutility/gui/gui_operation_port.h"
#include "platform/profile/user_profile.h"

class QFileDialog;
class QToolBar;

namespace zyn::linkutility::gui {

class MainPanel;

class LinkWindow : public QMainWindow {
    Q_OBJECT
  public:
    // firmwarePath: the program's first argument, or empty.
    LinkWindow(ProbeApi& api, const QString& firmwarePath, QWidget* parent = nullptr);
    ~LinkWindow() override;

    MainPanel& panel() { return *panel_; }
    // A menu command or toolbar button by its identifier.
    QAction* action(int id) const;
    QToolBar* toolBar() const { return toolBar_; }
    bool busy() const { return runner_.busy(); }

    // The profile that keeps the window's geometry from run to run.
    static constexpr const char* kProfileCompany = "ZYN";
    static constexpr const char* kProfileApplication = "ZYN-LinkUtility";
    static constexpr const char* kSectionWindow = "Window";
    static constexpr const char* kKeyGeometry = "Geometry";

    // The worker frame's bar colour.
    static QColor barColour() { return QColor(0x24, 0xC2, 0x50); }
    // The bar's colour after a failed operation.
    static QColor failureBarColour() { return QColor(255, 0, 0); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    using Operation = std::function<ResultPicture(ProbeOperations&)>;

    QAction* makeAction(int id, const QString& text, const QString& name);
    void createMenus();
    void createToolBar();
    void createKeys();
    void connectCommands();
    void functionKey(int index);
    void run(Operation operation);
    void beginFrame();
    void endFrame(ResultPicture picture);
    void setFrameEnabled(bool enabled);
    void setBarColour(const QColor& colour);
    void openFirmware();
    void about();

    ProbeApi& api_;
    MainPanel* panel_;
    platform::UserProfile profile_;
    GuiOperationPort port_;
    ProbeOperations operations_;
    std::map<int, QAction*> actions_;
    QToolBar* toolBar_ = nullptr;
    QTimer progressTimer_;
    QElapsedTimer progressClock_;
    QPointer<QFileDialog> fileDialog_;
    bool closeWhenIdle_ = false;
    // Last, so that it is the first to go: it waits for a running worker.
    OperationRunner runner_;
};

}  // namespace zyn::linkutility::gui
