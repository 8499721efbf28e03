#pragma once
// The main frame: menu, toolbar and status bar around the main view, the
// commands that open dialogs, the language commands, and the model with
// its port and USB notifications. Owns the model; closing the frame during
// a download stops it (the model's destructor raises Stop and waits).

#include <QMainWindow>
#include <QPointer>
#include <QUrl>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "isptool/app/isp_app.h"
#include "isptool/shell/file_dialogs.h"
#include "isptool/shell/gui_app_port.h"
#include "isptool/shell/recent_files.h"

class QCloseEvent;
class QLabel;
class QMenu;
class QMessageBox;
class QProgressBar;
class QToolBar;
class QTranslator;

namespace zyn::isp::editors {
class DataFlashEditor;
}

namespace zyn::isp::shell {

class MainViewWidget;
class ProductionWindow;
class UsbNotifier;

class MainFrame : public QMainWindow {
    Q_OBJECT
  public:
    // chinese: the language at start (from the locale).
    explicit MainFrame(bool chinese, QWidget* parent = nullptr);
    ~MainFrame() override;

    IspApp& app() { return *app_; }
    MainViewWidget& view() { return *view_; }
    editors::DataFlashEditor& dataFlashEditor() { return *editor_; }
    ProductionWindow& productionWindow() { return *production_; }
    QAction* action(int command) const;

    // The profile keys of the addresses Contact us and Check update open.
    static constexpr const char* kKeyContactUrl = "ContactUrl";
    static constexpr const char* kKeyUpdateUrl = "UpdateUrl";
    // Where the window's geometry is kept from run to run.
    static constexpr const char* kSectionWindow = "Window";
    static constexpr const char* kKeyGeometry = "Geometry";

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QSize contentSize() const;
    QAction* makeAction(int command, bool checkable = false);
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void retranslate();
    void refresh();
    void apply(const GuiAppPort::Batch& batch);
    void showNextMessage();
    // then: runs when the box is closed.
    void showMessage(MessageIcon icon, const QString& text, std::function<void()> then = {});
    void setLanguage(bool chinese);
    void applyQtLanguage(bool chinese);
    void updateRecentMenu();
    QUrl profileUrl(const char* key, const char* fallback);

    void openFile();
    void chooseUserFile(const QString& file);
    void saveLog();
    void importConfig();
    void saveConfig();
    void installKeil();
    void about();

    GuiAppPort port_;
    std::unique_ptr<IspApp> app_;
    std::unique_ptr<RecentFiles> recent_;
    std::unique_ptr<DialogFolders> folders_;
    MainViewWidget* view_ = nullptr;
    editors::DataFlashEditor* editor_ = nullptr;  // hidden until Edit DataFlash
    ProductionWindow* production_ = nullptr;      // hidden until Production view
    std::unique_ptr<UsbNotifier> notifier_;
    std::unique_ptr<QTranslator> qtTexts_;  // Qt's own texts in Chinese, while Chinese is chosen

    std::map<int, QAction*> actions_;
    std::map<int, QMenu*> menus_;  // by MenuPopup
    QAction* recentSeparator_ = nullptr;
    std::vector<QAction*> recentActions_;
    QToolBar* toolBar_ = nullptr;
    QLabel* statusMessage_ = nullptr;
    QLabel* statusMode_ = nullptr;
    QProgressBar* progress_ = nullptr;

    struct QueuedMessage {
        GuiAppPort::Message message;
        std::function<void()> then;
    };
    std::deque<QueuedMessage> messages_;
    QPointer<QMessageBox> messageBox_;
};

}  // namespace zyn::isp::shell
