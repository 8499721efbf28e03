/*
 * Builds the utility's main window around MainPanel and drives every probe operation through the
 * OperationRunner. Menu items and toolbar buttons become QActions held in one map by id, and Alt+F
 * keys trigger the toolbar ones. connectCommands wires each action to a handler, most of which
 * call run with one ProbeOperations member. run snapshots the panel's settings, greys the
 * commands, starts the paced bar and hands the operation to the worker. The worker's end is queued
 * back to endFrame, which colours the bar by the result and re-enables the commands. A close asked
 * for mid-operation is put off until endFrame.
 */
#include "linkutility/gui/link_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollArea>
#include <QShortcut>
#include <QToolBar>
#include <algorithm>
#include <memory>
#include <vector>

#include "linkutility/core/progress_pacing.h"
#include "linkutility/gui/about_dialog.h"
#include "linkutility/gui/ids.h"
#include "linkutility/gui/main_panel.h"
#include "platform/gui/window_geometry.h"

// The icons live in this static library's resources, which a program linking
// it must register; Q_INIT_RESOURCE works only outside namespaces.
static void initLinkResources() {
    Q_INIT_RESOURCE(linkutility);
}

namespace zyn::linkutility::gui {
namespace {

// A toolbar entry: its id and its tooltip, from which the button's text is cut.
struct ToolText {
    int id;
    const char* tip;
};
// The toolbar in order (Alt+F1 ... Alt+F8); the buttons read the tip
// without its key.
const ToolText kTools[] = {
    {kToolOpenFirmware, "Open Firmware (Alt + F1)"},
    {kToolConnect, "Connect  ZYN-Link (Alt + F2)"},
    {kToolQueryChipInfo, "Query Chip Info (Alt + F3)"},
    {kToolExecute, "Execute Checked Operation (Alt + F4)"},
    {kToolQueryProtect, "Query R-Protect Status (Alt + F5)"},
    {kToolEnableProtect, "Enable R-Protect (Alt + F6)"},
    {kToolDisableProtect, " Disable R-Protect (Alt + F7)"},
    {kToolReadChipFlash, "Read Chip Flash (Alt + F8)"},
};

// Greyed while a worker runs.
const int kFrameCommands[] = {kCmdConnect,       kCmdDisconnect,     kCmdQueryChipInfo, kCmdEraseChip,
                              kCmdProgram,       kCmdVerify,         kCmdReset,         kCmdQueryProtect,
                              kCmdEnableProtect, kCmdDisableProtect, kCmdReadChipFlash};

}  // namespace

// Members initialise in declaration order: panel_ before port_, which binds to it, and port_
// before operations_ and runner_, which take it. panel_ starts without a parent; setWidget below
// gives it the scroll area as parent, and with it its deletion.
LinkWindow::LinkWindow(ProbeApi& api, const QString& firmwarePath, QWidget* parent)
    : QMainWindow(parent),
      api_(api),
      panel_(new MainPanel(firmwarePath)),
      profile_(platform::UserProfile::forApplication(kProfileCompany, kProfileApplication)),
      port_(*panel_),
      operations_(api, port_),
      runner_(port_) {
    // Registered before the icon path below is read from the resources.
    initLinkResources();
    setObjectName(QStringLiteral("dlg102"));
    setWindowTitle(QStringLiteral("ZYN-LinkUtility"));
    setWindowIcon(QIcon(QStringLiteral(":/zyn-linkutility.svg")));
    // The panel scrolls in a window smaller than its layout.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("panelScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(panel_);
    setCentralWidget(scroll);
    // Menus and toolbar must exist before connectCommands, which looks each action up by id and
    // would otherwise get nullptr from action().
    createMenus();
    createToolBar();
    createKeys();
    connectCommands();
    // With no saved geometry, the first size shows the whole panel without scrolling. The width is
    // the larger of the window's and the panel's, and the height is the window's with the scroll
    // area's hint swapped for the panel's.
    if (!platform::restoreWindowGeometry(*this, profile_, kSectionWindow, kKeyGeometry)) {
        const QSize frame = sizeHint();
        resize(platform::firstStartSize(
            *this, {std::max(frame.width(), panel_->sizeHint().width()),
                    frame.height() - scroll->sizeHint().height() + panel_->sizeHint().height()}));
    }
    // Each tick reads the clock that beginFrame started and sets the paced position, which stays
    // at or below 98 until endFrame sets 100.
    progressTimer_.setInterval(kProgressTick);
    connect(&progressTimer_, &QTimer::timeout, this, [this] {
        panel_->progressBar()->setValue(pacedProgress(std::chrono::milliseconds(progressClock_.elapsed())));
    });
}

LinkWindow::~LinkWindow() {
    // Destroyed without a close (the program's end): the worker still may
    // not lose its probe.
    runner_.finish();
}

// Null for an id that makeAction never made; the callers here use only ids the menus and toolbar
// create.
QAction* LinkWindow::action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

QAction* LinkWindow::makeAction(int id, const QString& text, const QString& name) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    // A duplicate id would replace the earlier action in the map, leaving that one unreachable by
    // action().
    actions_[id] = a;
    return a;
}

void LinkWindow::createMenus() {
    struct Item {
        int id;  // 0: a separator
        const char* text;
    };
    struct Menu {
        const char* title;
        const char* name;
        std::vector<Item> items;
    };
    const Menu menus[] = {
        {"&File", "menuFile", {{kCmdOpenFirmware, "Open Firmware"}, {kCmdExit, "Exit"}}},
        {"&Target",
         "menuTarget",
         {{kCmdConnect, "Connect  ZYN-Link"},
          {kCmdDisconnect, "Disconnect"},
          {0, nullptr},
          {kCmdQueryChipInfo, "Query Chip Info"},
          {0, nullptr},
          {kCmdEraseChip, "Erase Chip"},
          {kCmdProgram, "Program"},
          {kCmdVerify, "Verify"},
          {kCmdReset, "Reset"},
          {0, nullptr},
          {kCmdQueryProtect, "Query Chip R-Protect Status"},
          {kCmdEnableProtect, "Enable Chip R-Protect"},
          {kCmdDisableProtect, "Disable Chip R-Protect"}}},
        {"&View", "menuView", {{kCmdReadChipFlash, "Read Chip Flash"}}},
    };
    // Items become actions named cmd<id> and are kept in actions_, so connectCommands can find
    // them by id.
    for (const Menu& m : menus) {
        QMenu* menu = menuBar()->addMenu(QString::fromLatin1(m.title));
        menu->setObjectName(QString::fromLatin1(m.name));
        for (const Item& item : m.items) {
            if (item.id == 0) {
                menu->addSeparator();
            } else {
                menu->addAction(makeAction(item.id, QString::fromLatin1(item.text), commandName(item.id)));
            }
        }
    }
    // The About entry of the window's system menu, which Qt cannot extend.
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("menuHelp"));
    QAction* aboutAction = help->addAction(QStringLiteral("关于 ZYN-LinkUtility(&A)..."));
    aboutAction->setObjectName(QStringLiteral("cmdAbout"));
    connect(aboutAction, &QAction::triggered, this, &LinkWindow::about);
}

void LinkWindow::createToolBar() {
    // Text-only buttons fixed in place, each one after the first preceded by a separator.
    toolBar_ = addToolBar(QStringLiteral("Toolbar"));
    toolBar_->setObjectName(QStringLiteral("toolBar135"));
    toolBar_->setMovable(false);
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (const ToolText& tool : kTools) {
        const QString tip = QString::fromLatin1(tool.tip);
        // The text is the tip before " (Alt", trimmed; for example, " Disable R-Protect (Alt +
        // F7)" gives "Disable R-Protect". A tip without that marker keeps its whole text, since
        // indexOf returns -1 and left(-1) returns everything.
        const QString text = tip.left(tip.indexOf(QStringLiteral(" (Alt"))).trimmed();
        QAction* a = makeAction(tool.id, text, toolName(tool.id));
        a->setToolTip(tip);
        if (tool.id != kToolOpenFirmware) {
            toolBar_->addSeparator();
        }
        toolBar_->addAction(a);
        // The button widget gets the action's object name and an accessible name of its own, so it
        // can be found and announced apart from the action.
        QWidget* button = toolBar_->widgetForAction(a);
        button->setObjectName(toolName(tool.id));
        button->setAccessibleName(text);
    }
}

void LinkWindow::createKeys() {
    // Window managers may take some of these for themselves (Alt+F4 closes a
    // window on most desktops); the bindings stay as the tool always had them.
    for (int i = 0; i < 8; ++i) {
        // Key_F1 + i relies on F1 to F8 being consecutive values in Qt::Key; i runs 0 to 7,
        // matching kToolOrder's eight entries.
        auto* key = new QShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_F1 + i)), this);
        key->setObjectName(QStringLiteral("keyAltF%1").arg(i + 1));
        connect(key, &QShortcut::activated, this, [this, i] { functionKey(i); });
    }
}

void LinkWindow::functionKey(int index) {
    // setFrameEnabled greys the toolbar widget but leaves the tool actions enabled, so trigger()
    // would still run them. This check turns a key away while an operation runs, Alt+F1 included.
    if (runner_.refuseWhileBusy()) {
        return;
    }
    action(kToolOrder[index])->trigger();
}

void LinkWindow::connectCommands() {
    // Connects every listed id's action to one handler, so a menu command and its toolbar twin
    // behave alike.
    const auto on = [this](std::initializer_list<int> ids, const std::function<void()>& handler) {
        for (int id : ids) {
            connect(action(id), &QAction::triggered, this, handler);
        }
    };
    // Wraps a ProbeOperations call so that triggering it goes through run and its frame.
    const auto operation = [this](Operation op) { return [this, op] { run(op); }; };

    on({kCmdOpenFirmware, kToolOpenFirmware}, [this] { openFirmware(); });
    on({kCmdExit}, [this] { close(); });
    on({kCmdConnect, kToolConnect}, operation([](ProbeOperations& o) { return o.connect(); }));
    on({kCmdDisconnect}, operation([](ProbeOperations& o) { return o.disconnect(); }));
    on({kCmdQueryChipInfo, kToolQueryChipInfo},
       operation([](ProbeOperations& o) { return o.queryChipInfo(); }));
    on({kCmdEraseChip}, operation([](ProbeOperations& o) { return o.eraseChip(); }));
    on({kCmdProgram}, operation([](ProbeOperations& o) { return o.program(); }));
    on({kCmdVerify}, operation([](ProbeOperations& o) { return o.verify(); }));
    on({kCmdReset}, operation([](ProbeOperations& o) { return o.resetChip(); }));
    // The checked boxes are read when the button is pressed, not when the worker starts.
    on({kToolExecute}, [this] {
        const int flags = panel_->checkedFlags();
        run([flags](ProbeOperations& o) { return o.executeChecked(flags); });
    });
    on({kCmdQueryProtect, kToolQueryProtect},
       operation([](ProbeOperations& o) { return o.queryReadProtection(); }));
    on({kCmdEnableProtect, kToolEnableProtect},
       operation([](ProbeOperations& o) { return o.enableReadProtection(); }));
    on({kCmdDisableProtect, kToolDisableProtect},
       operation([](ProbeOperations& o) { return o.disableReadProtection(); }));
    on({kCmdReadChipFlash, kToolReadChipFlash}, [this] {
        // Address and size are captured as the text stands now and passed unparsed to
        // readChipFlash on the worker.
        run([address = panel_->readAddressText(), size = panel_->readSizeText()](ProbeOperations& o) {
            return o.readChipFlash(address, size);
        });
    });

    // Clears both the operations' log and the panel's box, so neither holds lines the other lacks.
    connect(panel_, &MainPanel::clearLogClicked, this, [this] {
        operations_.clearLog();
        panel_->clearLog();
    });
    // The choice is only logged here; MainPanel::showMemory reads the box at the next read.
    connect(panel_, &MainPanel::showAsciiToggled, this, [this](bool shown) {
        port_.log(shown ? "Show ASCII,the change will take effect when read chip flash!"
                        : "Dont`t show ASCII,the change will take effect when read chip flash!");
    });
}

void LinkWindow::run(Operation operation) {
    // A request while an operation runs is dropped without a message.
    if (runner_.busy()) {
        return;
    }
    // The operation reads the choices as they stand now, never the controls.
    operations_.settings = panel_->settings();
    beginFrame();
    // Written by the worker before it reports its end.
    auto picture = std::make_shared<ResultPicture>(ResultPicture::busy);
    // The first function runs on the worker and stores the result. The second, called when the
    // worker ends, queues endFrame to this window's thread, where widgets may be touched. The
    // shared_ptr keeps the picture alive across both threads.
    runner_.start([this, operation, picture] { *picture = operation(operations_); },
                  [this, picture] {
                      QMetaObject::invokeMethod(
                          this, [this, picture] { endFrame(*picture); }, Qt::QueuedConnection);
                  });
}

// Open Firmware and Exit are not in kFrameCommands and stay usable; the toolbar goes off as a
// whole.
void LinkWindow::setFrameEnabled(bool enabled) {
    toolBar_->setEnabled(enabled);
    for (int id : kFrameCommands) {
        action(id)->setEnabled(enabled);
    }
}

void LinkWindow::setBarColour(const QColor& colour) {
    QProgressBar* bar = panel_->progressBar();
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Highlight, colour);
    bar->setPalette(palette);
}

void LinkWindow::beginFrame() {
    setFrameEnabled(false);
    progressTimer_.stop();
    // A red bar left by a failed run returns to the normal colour before the bar restarts at 0.
    setBarColour(barColour());
    panel_->progressBar()->setValue(0);
    progressClock_.start();
    progressTimer_.start();
}

// A failed operation's full bar is red, as its picture is: green would
// read as success.
void LinkWindow::endFrame(ResultPicture picture) {
    runner_.finish();
    setBarColour(picture == ResultPicture::failure ? failureBarColour() : barColour());
    progressTimer_.stop();
    panel_->progressBar()->setValue(100);
    setFrameEnabled(true);
    // A close asked for during the operation is carried out now that the frame has ended.
    if (closeWhenIdle_) {
        close();
    }
}

void LinkWindow::closeEvent(QCloseEvent* event) {
    if (runner_.busy()) {
        // The probe stays open under the running operation; the window
        // closes when it ends.
        if (!closeWhenIdle_) {
            // Logged only on the first close request, however many follow.
            port_.log("Closing when the running operation ends...");
        }
        closeWhenIdle_ = true;
        event->ignore();
        return;
    }
    progressTimer_.stop();
    // The probe is closed only when no worker can be using it.
    api_.closeDevice();
    platform::saveWindowGeometry(*this, profile_, kSectionWindow, kKeyGeometry);
    event->accept();
}

void LinkWindow::openFirmware() {
    // A second Open Firmware brings the open dialog forward instead of making another. QPointer
    // turns null once the dialog deletes itself on close.
    if (fileDialog_) {
        fileDialog_->raise();
        fileDialog_->activateWindow();
        return;
    }
    const QString current = panel_->firmwarePath();
    // Starts in the current file's folder, or the home folder when the box is empty.
    const QString folder = current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath();
    auto* dialog = new QFileDialog(this, QStringLiteral("Open Firmware"), folder,
                                   QStringLiteral("Firmware (*.hex);;(*.bin)"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal and shown with open(), so the event loop keeps running and the choice arrives
    // through fileSelected.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!current.isEmpty()) {
        dialog->selectFile(current);
    }
    // Cancelled, the Firmware box keeps what it holds.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
        panel_->setFirmwarePath(file);
        port_.log("Choose Firmware:" + file.toStdString());
    });
    fileDialog_ = dialog;
    dialog->open();
}

// A new box each time, deleted when closed; open() shows it window-modal without blocking.
void LinkWindow::about() {
    auto* box = new AboutDialog(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace zyn::linkutility::gui
