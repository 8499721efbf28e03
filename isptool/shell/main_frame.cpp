/*
 * Builds the main window around the IspApp model. The model reports through port_, whose batches
 * reach apply, which updates the log list, the view, the DataFlash editor and the production
 * window, and queues message boxes. Menus, toolbar and status bar are built from command numbers
 * with texts from uiText, so retranslate can relabel them all in place. File commands open
 * window-modal DialogFolders dialogs and act in their fileSelected handlers.
 */
#include "isptool/shell/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTranslator>

#include "isptool/core/app_profile.h"
#include "isptool/editors/dataflash_editor.h"
#include "isptool/editors/sha1_dialog.h"
#include "isptool/keil/keil_location.h"
#include "isptool/shell/about_dialog.h"
#include "isptool/shell/file_dialogs.h"
#include "isptool/shell/main_view_widget.h"
#include "isptool/shell/production_window.h"
#include "isptool/shell/ui_texts.h"
#include "isptool/shell/usb_notifier.h"
#include "platform/gui/window_geometry.h"

// The icon lives in this static library's resources, which a program
// linking it must register; Q_INIT_RESOURCE works only outside namespaces.
static void initShellResources() {
    // This registers the library's resources so ":/zynisptool.svg" resolves; the constructor calls
    // it before setting the window icon.
    Q_INIT_RESOURCE(shell);
}

namespace zyn::isp::shell {
namespace {

// These are written in the Windows filter form and converted by qtFilter. The INI filter has no
// '|', so it passes through unchanged.
constexpr const char* kProgramFilter = "(*.HEX)|*.HEX|(*.BIN)|*.BIN||";
constexpr const char* kLogFilter = "(*.log)|*.log||";
constexpr const char* kConfigFilter = "*.INI";

// The maker's pages; the profile may name others.
constexpr const char* kDefaultContactUrl = "https://zyn.example/";
constexpr const char* kDefaultUpdateUrl = "https://zyn.example/search?q=ISP";

// The commands with a status prompt of their own.
constexpr int kPromptCommands[] = {kCmdOpen,   kCmdSaveLog,       kCmdDownload,
                                   kCmdVerify, kCmdEditDataFlash, kCmdAbout};

struct ToolButton {
    int command;
    QStyle::StandardPixmap icon;
};
// Their order is the toolbar's order. Each command must already have an action from createMenus,
// since createToolBar uses the looked-up action without a null check.
constexpr ToolButton kToolButtons[] = {
    {kCmdOpen, QStyle::SP_DialogOpenButton},
    {kCmdSaveLog, QStyle::SP_DialogSaveButton},
    {kCmdDownload, QStyle::SP_ArrowDown},
    {kCmdVerify, QStyle::SP_DialogApplyButton},
    {kCmdEditDataFlash, QStyle::SP_FileDialogContentsView},
    {kCmdClearLog, QStyle::SP_DialogResetButton},
    {kCmdAbout, QStyle::SP_MessageBoxInformation},
    {kCmdCheckUpdate, QStyle::SP_BrowserReload},
};

// kError, and any value not listed, gives Critical.
QMessageBox::Icon boxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::kInformation:
            return QMessageBox::Information;
        case MessageIcon::kWarning:
            return QMessageBox::Warning;
        case MessageIcon::kError:
            break;
    }
    return QMessageBox::Critical;
}

}  // namespace

MainFrame::MainFrame(bool chinese, QWidget* parent)
    : QMainWindow(parent),
      app_(std::make_unique<IspApp>(
          port_, linkedIspLibrary(),
          platform::UserProfile::forApplication(kProfileCompany, kProfileApplication).file())),
      recent_(std::make_unique<RecentFiles>(app_->profile())),
      folders_(std::make_unique<DialogFolders>(app_->profile())) {
    setObjectName(QStringLiteral("mainFrame"));
    initShellResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/zynisptool.svg")));
    // flush is a queued call, so batches recorded while the constructor runs are applied only once
    // the event loop turns. By then view_, editor_ and production_ exist.
    port_.setSink([this](const GuiAppPort::Batch& batch) { apply(batch); });
    // Probing a chip can take seconds: the window stays responsive meanwhile.
    app_->setListingInBackground(true);
    app_->setLanguage(chinese);
    applyQtLanguage(chinese);
    // The catalogue is loaded after the language is set.
    app_->loadCatalogue();

    createMenus();
    createToolBar();
    createStatusBar();

    // The view scrolls on screens smaller than its layout.
    view_ = new MainViewWidget(*app_, *folders_);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("mainViewScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(view_);
    setCentralWidget(scroll);

    // The DataFlash editor lives as long as the frame, hidden until asked for.
    editor_ = new editors::DataFlashEditor(
        *app_,
        [this](QWidget* owner, const char* filter, bool save) {
            // The editor's file dialogs start where DataFlash files were last chosen.
            return folders_->fileDialog(DialogKind::kDataFlashFile, owner, QString(), filter, save);
        },
        this);

    // The production view too lives as long as the frame, and hears every batch.
    production_ = new ProductionWindow(*app_, this);

    notifier_ = std::make_unique<UsbNotifier>(*app_);
    // retranslate and refresh need every widget above, so they come last, followed by sizing.
    retranslate();
    refresh();
    if (!platform::restoreWindowGeometry(*this, app_->profile(), kSectionWindow, kKeyGeometry)) {
        // With no saved geometry, the first window size is derived from contentSize().
        resize(platform::firstStartSize(*this, contentSize()));
    }
}

MainFrame::~MainFrame() {
    // The notifier is destroyed before the model it was given. The chip type is written before
    // app_ goes, because the profile belongs to app_.
    notifier_.reset();
    // The series of the current chip is kept for the next run.
    if (const ChipDesc* chip = app_->currentChip()) {
        app_->profile().writeInt(kSectionAppPara, kKeyChipType, chip->McuType);
    }
    app_.reset();
}

void MainFrame::closeEvent(QCloseEvent* event) {
    // Geometry is saved on every close, before the default close handling.
    platform::saveWindowGeometry(*this, app_->profile(), kSectionWindow, kKeyGeometry);
    QMainWindow::closeEvent(event);
}

// The whole view unscrolled, with the menu, toolbar and status bar around it.
QSize MainFrame::contentSize() const {
    const QSize frame = sizeHint();
    const QSize central = centralWidget()->sizeHint();
    const QSize view = view_->sizeHint();
    // If the frame hint is 600 high with a 400-high central area and a 700-high view, the result
    // is 900 high; the width is the larger of frame and view.
    return {std::max(frame.width(), view.width()), frame.height() - central.height() + view.height()};
}

QAction* MainFrame::action(int command) const {
    const auto it = actions_.find(command);
    // An unknown command gives null.
    return it != actions_.end() ? it->second : nullptr;
}

QAction* MainFrame::makeAction(int command, bool checkable) {
    auto* a = new QAction(this);
    a->setObjectName(commandName(command));
    a->setCheckable(checkable);
    // A command made twice would replace its earlier entry in actions_.
    actions_[command] = a;
    return a;
}

void MainFrame::createMenus() {
    const auto menu = [this](int popup, QMenu* parentMenu) {
        // Menus start with empty titles; retranslate fills them in from the popup numbers.
        QMenu* m = parentMenu != nullptr ? parentMenu->addMenu(QString()) : menuBar()->addMenu(QString());
        m->setObjectName(QStringLiteral("menu%1").arg(popup));
        menus_[popup] = m;
        return m;
    };
    QMenu* file = menu(kPopupFile, nullptr);
    file->addAction(makeAction(kCmdOpen));
    file->addAction(makeAction(kCmdSaveLog));
    file->addAction(makeAction(kCmdClearLog));
    file->addAction(makeAction(kCmdImportConfig));
    file->addAction(makeAction(kCmdSaveConfig));
    file->addAction(makeAction(kCmdRestoreConfig));
    // Recent-file actions are inserted before recentSeparator_, and the second separator stays
    // before Exit.
    recentSeparator_ = file->addSeparator();
    file->addSeparator();
    file->addAction(makeAction(kCmdExit));

    QMenu* function = menu(kPopupFunction, nullptr);
    function->addAction(makeAction(kCmdEditDataFlash));
    // The Flash submenu holds only Download.
    menu(kPopupFlash, function)->addAction(makeAction(kCmdDownload));
    function->addAction(makeAction(kCmdVerify));
    function->addAction(makeAction(kCmdSha1));
    function->addAction(makeAction(kCmdRouting, true));
    function->addAction(makeAction(kCmdKeil));
    function->addAction(makeAction(kCmdProduction));

    QMenu* view = menu(kPopupView, nullptr);
    view->addAction(makeAction(kCmdStatusBar, true));
    QMenu* language = menu(kPopupLanguage, view);
    language->addAction(makeAction(kCmdChinese, true));
    language->addAction(makeAction(kCmdEnglish, true));

    QMenu* help = menu(kPopupHelp, nullptr);
    help->addAction(makeAction(kCmdAbout));
    help->addAction(makeAction(kCmdCheckUpdate));

    action(kCmdOpen)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    action(kCmdSaveLog)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));

    connect(action(kCmdOpen), &QAction::triggered, this, &MainFrame::openFile);
    connect(action(kCmdSaveLog), &QAction::triggered, this, &MainFrame::saveLog);
    connect(action(kCmdClearLog), &QAction::triggered, this, [this] { app_->clearLog(); });
    connect(action(kCmdImportConfig), &QAction::triggered, this, &MainFrame::importConfig);
    connect(action(kCmdSaveConfig), &QAction::triggered, this, &MainFrame::saveConfig);
    connect(action(kCmdRestoreConfig), &QAction::triggered, this, [this] { app_->restoreUiConfig(); });
    connect(action(kCmdExit), &QAction::triggered, this, &QWidget::close);
    connect(action(kCmdEditDataFlash), &QAction::triggered, this, [this] { editor_->openForCurrentChip(); });
    // A new dialog each time, so its list starts empty.
    connect(action(kCmdSha1), &QAction::triggered, this, [this] {
        auto* sha1 = new editors::Sha1Dialog(
            app_->chinese(),
            [](QWidget* owner, const char* filter) {
                return makeFileDialog(owner, QString(), dialogStartFolder(), filter, false);
            },
            this);
        sha1->setAttribute(Qt::WA_DeleteOnClose);
        sha1->open();
    });
    connect(action(kCmdDownload), &QAction::triggered, this, [this] { app_->download(); });
    connect(action(kCmdVerify), &QAction::triggered, this, [this] { app_->verify(); });
    connect(action(kCmdRouting), &QAction::triggered, this, [this] { app_->toggleRouting(); });
    connect(action(kCmdKeil), &QAction::triggered, this, &MainFrame::installKeil);
    connect(action(kCmdProduction), &QAction::triggered, this, [this] {
        production_->show();
        production_->raise();
        production_->activateWindow();
    });
    connect(action(kCmdStatusBar), &QAction::triggered, this,
            [this](bool shown) { statusBar()->setVisible(shown); });
    connect(action(kCmdChinese), &QAction::triggered, this, [this] { setLanguage(true); });
    connect(action(kCmdEnglish), &QAction::triggered, this, [this] { setLanguage(false); });
    connect(action(kCmdAbout), &QAction::triggered, this, &MainFrame::about);
    connect(action(kCmdCheckUpdate), &QAction::triggered, this,
            [this] { QDesktopServices::openUrl(profileUrl(kKeyUpdateUrl, kDefaultUpdateUrl)); });
    // updateRecentMenu needs menus_[kPopupFile] and recentSeparator_, both set above.
    updateRecentMenu();
}

void MainFrame::createToolBar() {
    toolBar_ = addToolBar(QString());
    toolBar_->setObjectName(QStringLiteral("mainToolBar"));
    toolBar_->setIconSize(QSize(32, 32));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar_->setMovable(false);
    for (const ToolButton& b : kToolButtons) {
        QAction* a = action(b.command);
        a->setIcon(style()->standardIcon(b.icon));
        toolBar_->addAction(a);
        // Each tool button is named "tool" plus its command number.
        toolBar_->widgetForAction(a)->setObjectName(QStringLiteral("tool%1").arg(b.command));
    }
}

void MainFrame::createStatusBar() {
    statusMessage_ = new QLabel(this);
    statusMessage_->setObjectName(QStringLiteral("statusMessage"));
    statusMode_ = new QLabel(this);
    statusMode_->setObjectName(QStringLiteral("statusMode"));
    statusMode_->setMinimumWidth(100);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("statusProgress"));
    progress_->setRange(0, 100);
    progress_->setFixedWidth(300);
    // The message label stretches; the mode text and progress bar are permanent widgets on the
    // right.
    statusBar()->addWidget(statusMessage_, 1);
    statusBar()->addPermanentWidget(statusMode_);
    statusBar()->addPermanentWidget(progress_);
}

void MainFrame::retranslate() {
    const bool zh = app_->chinese();
    for (const auto& [popup, m] : menus_) {
        m->setTitle(uiText(TextPlace::kMenuPopup, popup, zh));
    }
    for (const auto& [command, a] : actions_) {
        a->setText(uiText(TextPlace::kMenu, command, zh));
    }
    for (const ToolButton& b : kToolButtons) {
        QAction* a = action(b.command);
        a->setIconText(uiText(TextPlace::kToolbar, b.command, zh));
        // The tool button's accessible name follows its icon text.
        toolBar_->widgetForAction(a)->setAccessibleName(a->iconText());
    }
    // Only the commands in kPromptCommands get status tips.
    for (int command : kPromptCommands) {
        action(command)->setStatusTip(uiText(TextPlace::kPrompt, command, zh));
    }
    progress_->setAccessibleName(uiText(TextPlace::kOther, kProgress, zh));
    // The view and the production window relabel after the frame's own texts.
    view_->retranslate();
    production_->retranslate();
}

void MainFrame::refresh() {
    // The view refreshes itself before the frame reads the model's view values.
    view_->refresh();
    const isp::MainView v = app_->view();
    setWindowTitle(QString::fromStdString(v.windowTitle));
    statusMessage_->setText(QString::fromStdString(v.statusText));
    statusMode_->setText(QString::fromStdString(v.modeText));
    statusMode_->setAccessibleName(statusMode_->text());
    progress_->setValue(v.progress);
    // Download and DataFlash editing are disabled while running; Verify is not touched here.
    action(kCmdDownload)->setEnabled(!v.running);
    action(kCmdEditDataFlash)->setEnabled(!v.running);
    action(kCmdRouting)->setEnabled(v.routingMenuEnabled);
    action(kCmdRouting)->setChecked(v.routingMenuChecked);
    action(kCmdChinese)->setChecked(app_->chinese());
    action(kCmdEnglish)->setChecked(!app_->chinese());
    // isHidden is used rather than isVisible, so the check is right even before the window is
    // shown.
    action(kCmdStatusBar)->setChecked(!statusBar()->isHidden());
}

void MainFrame::apply(const GuiAppPort::Batch& batch) {
    if (!batch.log.empty()) {
        view_->log()->apply(batch.log);
    }
    if (batch.viewChanged) {
        refresh();
        editor_->viewChanged();
    }
    // The production window gets every batch whole, whether or not the view changed.
    production_->apply(batch);
    for (const GuiAppPort::Finished& f : batch.finished) {
        // Finished operations reach the editor in the order they ended.
        editor_->operationFinished(f.operation, f.success);
    }
    if (!batch.messages.empty()) {
        for (const GuiAppPort::Message& m : batch.messages) {
            // Messages from the model carry no follow-up action.
            messages_.push_back({m, {}});
        }
        showNextMessage();
    }
}

// Message boxes appear one after the other, in the order they were asked for.
void MainFrame::showNextMessage() {
    // Only one box shows at a time; messageBox_ is non-null while a box is open.
    if (messageBox_ != nullptr || messages_.empty()) {
        return;
    }
    const QueuedMessage m = messages_.front();
    messages_.pop_front();
    auto* box = new QMessageBox(boxIcon(m.message.icon), QString::fromStdString(m.message.caption),
                                QString::fromStdString(m.message.text), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // When a box closes, the pointer is cleared first, then the follow-up runs, then the next
    // queued box is shown. A message the follow-up queues goes behind those already waiting.
    connect(box, &QMessageBox::finished, this, [this, then = m.then] {
        messageBox_ = nullptr;
        if (then) {
            then();
        }
        showNextMessage();
    });
    messageBox_ = box;
    box->open();
}

void MainFrame::showMessage(MessageIcon icon, const QString& text, std::function<void()> then) {
    // A message from the frame itself is captioned with the program name.
    messages_.push_back({{"ZYNISPTool", icon, text.toStdString()}, std::move(then)});
    showNextMessage();
}

// The language commands relabel everything in place: the panels are not
// started again, so nothing the user set is lost.
void MainFrame::setLanguage(bool chinese) {
    app_->setLanguage(chinese);
    applyQtLanguage(chinese);
    retranslate();
    refresh();
}

// Qt's own texts (standard buttons, file dialogs, edit menus) come from the
// system's Qt translations (Debian: qt6-translations-l10n); where they are
// missing those texts stay English.
void MainFrame::applyQtLanguage(bool chinese) {
    // The translator is loaded once. If loading fails, qtTexts_ stays empty and the next switch to
    // Chinese tries again.
    if (chinese && !qtTexts_) {
        auto texts = std::make_unique<QTranslator>();
        // This looks for the qtbase translation for zh_CN in Qt's translations folder, with "_"
        // joining name and locale.
        if (texts->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(texts.get());
            qtTexts_ = std::move(texts);
        }
    } else if (!chinese) {
        qtTexts_.reset();  // a translator leaves the application as it goes
    }
}

void MainFrame::updateRecentMenu() {
    QMenu* file = menus_[kPopupFile];
    // Deleting a QAction also removes it from the File menu.
    for (QAction* a : recentActions_) {
        delete a;
    }
    recentActions_.clear();
    const std::vector<std::string> files = recent_->list();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int command = kCmdRecentFile1 + static_cast<int>(i);
        auto* a = new QAction(this);
        a->setObjectName(commandName(command));
        const QString path = QString::fromStdString(files[i]);
        // The first entry reads "&1 /path/a.hex", so its number is its keyboard mnemonic.
        a->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(path));
        connect(a, &QAction::triggered, this, [this, path] { chooseUserFile(path); });
        file->insertAction(recentSeparator_, a);
        recentActions_.push_back(a);
    }
    // With no recent files, their separator is hidden.
    recentSeparator_->setVisible(!files.empty());
}

QUrl MainFrame::profileUrl(const char* key, const char* fallback) {
    // The URL comes from the kSectionAppPara section under `key`, or the fallback when the key is
    // missing.
    return QUrl(QString::fromStdString(app_->profile().getString(kSectionAppPara, key, fallback)));
}

void MainFrame::openFile() {
    QFileDialog* dialog = folders_->fileDialog(DialogKind::kUserFile, this, QString(), kProgramFilter, false);
    // Two handlers run on selection: DialogFolders remembers the folder, then chooseUserFile loads
    // the file.
    connect(dialog, &QFileDialog::fileSelected, this, &MainFrame::chooseUserFile);
    dialog->open();
}

void MainFrame::chooseUserFile(const QString& file) {
    // The open dialog and the recent entries share this path, so either one moves the file into
    // the recent list and rebuilds the menu.
    view_->setUserFile(file);
    recent_->add(file.toStdString());
    updateRecentMenu();
}

void MainFrame::saveLog() {
    QFileDialog* dialog = folders_->fileDialog(DialogKind::kLog, this, QString(), kLogFilter, true);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
        if (!app_->saveLog(file.toStdString())) {
            showMessage(MessageIcon::kWarning, uiText(TextPlace::kOther, kSaveFailed, app_->chinese()));
        }
    });
    dialog->open();
}

void MainFrame::importConfig() {
    QFileDialog* dialog = folders_->fileDialog(DialogKind::kUiConfig, this,
                                               uiText(TextPlace::kOther, kImportConfigTitle, app_->chinese()),
                                               kConfigFilter, false);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& file) { app_->loadUiConfig(file.toStdString()); });
    // A cancelled import is reported as a failed one: the model says so
    // for a file it cannot read.
    connect(dialog, &QFileDialog::rejected, this, [this] { app_->loadUiConfig({}); });
    dialog->open();
}

void MainFrame::saveConfig() {
    QFileDialog* dialog = folders_->fileDialog(DialogKind::kUiConfig, this,
                                               uiText(TextPlace::kOther, kSaveConfigTitle, app_->chinese()),
                                               kConfigFilter, true);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
        if (!app_->saveUiConfig(file.toStdString())) {
            showMessage(MessageIcon::kWarning, uiText(TextPlace::kOther, kSaveFailed, app_->chinese()));
        }
    });
    dialog->open();
}

// The Keil folder from the Wine prefix; else, as the registry lookup failed
// on Windows, the user is told and picks the folder.
void MainFrame::installKeil() {
    const std::filesystem::path prefix = keil::winePrefix();
    // When a Keil folder is found under the Wine prefix, the database is installed without asking.
    if (const std::optional<std::filesystem::path> folder = keil::findKeilFolder(prefix)) {
        app_->installKeilDatabase(*folder);
        return;
    }
    const bool zh = app_->chinese();
    showMessage(MessageIcon::kWarning, QString::fromStdString(keil::keilFolderUnknownMessage(zh)),
                [this, prefix, zh] {
                    // The picker's start is the prefix's drive_c when it exists, else home.
                    // DialogFolders still prefers the folder last chosen for Keil.
                    const std::filesystem::path driveC = prefix / "drive_c";
                    const QString start = std::filesystem::is_directory(driveC)
                                              ? QString::fromStdString(driveC.string())
                                              : QDir::homePath();
                    QFileDialog* dialog = folders_->folderDialog(
                        DialogKind::kKeilFolder, this,
                        QString::fromStdString(keil::keilFolderDialogTitle(zh)), start);
                    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
                        app_->installKeilDatabase(folder.toStdString());
                    });
                    dialog->open();
                });
}

void MainFrame::about() {
    // The contact address comes from the profile, or the built-in default.
    auto* dialog = new AboutDialog(app_->chinese(), profileUrl(kKeyContactUrl, kDefaultContactUrl), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

}  // namespace zyn::isp::shell
