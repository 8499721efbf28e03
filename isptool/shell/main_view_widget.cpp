/*
 * Builds the main view and keeps it in step with the IspApp model. The view holds a tab per chip
 * series, each with a SeriesPanel, then a download group with the device list, search, auto
 * download, three file boxes and Download and Stop, then a record group with the log and four
 * counters. Each user action calls an IspApp method directly. refresh() reads app_.view() and
 * writes it into the widgets with their signals blocked, and retranslate() sets every caption and
 * accessible name from uiText for the chosen language. The constructor builds the layout, seeds
 * the model from the profile, then retranslates and refreshes.
 */
#include "isptool/shell/main_view_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "isptool/core/app_profile.h"
#include "isptool/shell/file_browse_edit.h"
#include "isptool/shell/series_panel.h"
#include "isptool/shell/ui_texts.h"

namespace zyn::isp::shell {
namespace {

// Each filter is a caption and a pattern joined by bars, and the list ends with a double bar;
// FileBrowseEdit receives the string as given.
constexpr const char* kProgramFilter = "(*.HEX)|*.HEX|(*.BIN)|*.BIN||";
constexpr const char* kDataFlashFilter = "(*.BIN)|*.BIN|(*.LOG)|*.LOG||";
// Both arrays are indexed like counters_ and like the values in refresh(): total, remainder,
// success, failure. Their lengths must not be shorter than counters_.
constexpr int kCounterIds[] = {1006, 1007, 1008, 1009};
constexpr int kCounterCaptionIds[] = {1077, 1078, 1079, 1080};

// The widget gets only its object name here; its text is set later by retranslate().
QPushButton* button(int id, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(controlName(id));
    return b;
}

QLabel* label(int id, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(controlName(id));
    return l;
}

// The accessible name is plainCaption's form of the same caption, so a language change updates
// both together.
void setCaption(QAbstractButton* b, const QString& caption) {
    b->setText(caption);
    b->setAccessibleName(plainCaption(caption));
}

}  // namespace

// The children take downloadGroup_ or logGroup_ as parent, so each group must be declared before
// its children, because initializers run in declaration order.
MainViewWidget::MainViewWidget(IspApp& app, DialogFolders& folders, QWidget* parent)
    : QWidget(parent),
      app_(app),
      tabs_(new QTabWidget(this)),
      downloadGroup_(new QGroupBox(this)),
      deviceCaption_(label(1029, downloadGroup_)),
      devices_(new QComboBox(downloadGroup_)),
      search_(button(1048, downloadGroup_)),
      autoDownload_(new QCheckBox(downloadGroup_)),
      userCaption_(label(1075, downloadGroup_)),
      iapCaption_(label(1074, downloadGroup_)),
      dataFlashCaption_(label(1082, downloadGroup_)),
      userFile_(new FileBrowseEdit(1002, kProgramFilter, folders, DialogKind::kUserFile, downloadGroup_)),
      iapFile_(new FileBrowseEdit(1003, kProgramFilter, folders, DialogKind::kIapFile, downloadGroup_)),
      dataFlashFile_(
          new FileBrowseEdit(1004, kDataFlashFilter, folders, DialogKind::kDataFlashFile, downloadGroup_)),
      download_(button(1000, downloadGroup_)),
      stop_(button(1064, downloadGroup_)),
      logGroup_(new QGroupBox(this)),
      log_(new RecordLogList(logGroup_)),
      clearRecord_(button(1010, logGroup_)),
      resetCount_(button(1011, logGroup_)) {
    tabs_->setObjectName(controlName(1046));
    downloadGroup_->setObjectName(controlName(1081));
    devices_->setObjectName(controlName(1001));
    autoDownload_->setObjectName(controlName(1154));
    logGroup_->setObjectName(controlName(1076));
    log_->setObjectName(controlName(1005));

    // This runs after the download and record widgets exist, because buildTabs() places them in
    // the tab order.
    buildTabs();

    auto* grid = new QGridLayout(downloadGroup_);
    grid->addWidget(deviceCaption_, 0, 0);
    grid->addWidget(devices_, 0, 1);
    grid->addWidget(search_, 0, 2);
    grid->addWidget(autoDownload_, 0, 3);
    grid->addWidget(userCaption_, 1, 0);
    // Each file box spans columns 1 to 3, and column 1 takes all spare width, so the boxes and the
    // device list widen with the window.
    grid->addWidget(userFile_, 1, 1, 1, 3);
    grid->addWidget(iapCaption_, 2, 0);
    grid->addWidget(iapFile_, 2, 1, 1, 3);
    grid->addWidget(dataFlashCaption_, 3, 0);
    grid->addWidget(dataFlashFile_, 3, 1, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(download_);
    buttons->addWidget(stop_);
    grid->addLayout(buttons, 4, 0, 1, 4);
    grid->setColumnStretch(1, 1);

    auto* counterRow = new QHBoxLayout;
    for (std::size_t i = 0; i < counters_.size(); ++i) {
        counterCaptions_[i] = label(kCounterCaptionIds[i], logGroup_);
        counters_[i] = new QLineEdit(QStringLiteral("0"), logGroup_);
        counters_[i]->setObjectName(controlName(kCounterIds[i]));
        counters_[i]->setReadOnly(true);
        // Read by eye or by a screen reader, never typed into: no Tab stop.
        counters_[i]->setFocusPolicy(Qt::ClickFocus);
        counters_[i]->setMaximumWidth(90);
        counterCaptions_[i]->setBuddy(counters_[i]);
        counterRow->addWidget(counterCaptions_[i]);
        counterRow->addWidget(counters_[i]);
    }
    counterRow->addStretch(1);
    counterRow->addWidget(clearRecord_);
    counterRow->addWidget(resetCount_);
    auto* logLayout = new QVBoxLayout(logGroup_);
    logLayout->addWidget(log_, 1);
    logLayout->addLayout(counterRow);
    // Six lines at least: with the tallest panel above it the record's
    // counters stay in sight in a 1024 x 960 window in either language.
    log_->setMinimumHeight(log_->fontMetrics().lineSpacing() * 6 + 2 * log_->frameWidth());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(downloadGroup_);
    layout->addWidget(logGroup_, 1);

    // Only the user's changes reach the model: refresh() blocks the signal.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        app_.selectSeries(index);
        refresh();
    });
    // activated fires only on a user's choice, never on setCurrentIndex, so refresh() cannot call
    // selectDevice back.
    connect(devices_, &QComboBox::activated, this, [this](int index) { app_.selectDevice(index); });
    connect(search_, &QPushButton::clicked, this, [this] { app_.search(); });
    // clicked is used rather than toggled, so setChecked in refresh() does not reach the model.
    connect(autoDownload_, &QCheckBox::clicked, this, [this](bool ticked) { app_.setAutoDownload(ticked); });
    for (FileBrowseEdit* box : {userFile_, iapFile_, dataFlashFile_}) {
        connect(box, &FileBrowseEdit::edited, this, &MainViewWidget::filesEdited);
    }
    connect(download_, &QPushButton::clicked, this, [this] { app_.download(); });
    connect(stop_, &QPushButton::clicked, this, [this] { app_.stop(); });
    connect(clearRecord_, &QPushButton::clicked, this, [this] { app_.clearLog(); });
    connect(resetCount_, &QPushButton::clicked, this, [this] { app_.resetCount(); });

    // The view's first update: the user and IAP boxes take the files of the
    // last run, the tab of the last run's chip series is applied.
    platform::UserProfile& profile = app_.profile();
    // The DataFlash box always starts empty; only the user and IAP files come from the profile.
    app_.setFiles(profile.getString(kSectionAppPara, kKeyLastHexFile),
                  profile.getString(kSectionAppPara, kKeyLastIapHexFile), std::string());
    const std::int32_t lastSeries = profile.getInt(kSectionAppPara, kKeyChipType, kSeriesKX56x);
    // A stored value outside 0 to kSeriesCount - 1 falls back to kSeriesKX56x. For example, -1 or
    // kSeriesCount itself selects kSeriesKX56x.
    app_.selectSeries(lastSeries >= 0 && lastSeries < kSeriesCount ? lastSeries : kSeriesKX56x);
    retranslate();
    refresh();
}

// Every series tab in sight, not behind the tab bar's scroll buttons.
QSize MainViewWidget::sizeHint() const {
    QSize hint = QWidget::sizeHint();
    const QMargins margins = layout()->contentsMargins();
    // The tab widget's frame lies on both sides, hence twice the metric. For example, a tab bar of
    // 700, margins of 9 and 9 and a frame of 1 require at least 720.
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs_);
    hint.setWidth(std::max(hint.width(),
                           tabs_->tabBar()->sizeHint().width() + margins.left() + margins.right() + frame));
    return hint;
}

// Panel index, tab index and series number are the same value, which both refresh() and
// selectSeries rely on.
void MainViewWidget::buildTabs() {
    for (std::int32_t series = 0; series < kSeriesCount; ++series) {
        auto* panel = new SeriesPanel(app_, series, tabs_);
        panels_[static_cast<std::size_t>(series)] = panel;
        tabs_->addTab(panel, QString());
    }
    // The panels are made after the boxes below them; Tab goes through the
    // window from top to bottom: the panel, the download box, the record.
    QWidget* last = tabs_;
    // Walks the focus chain once round from tabs_ and keeps the last widget inside it, so devices_
    // follows the panel's last focusable child.
    for (QWidget* w = tabs_->nextInFocusChain(); w != tabs_; w = w->nextInFocusChain()) {
        last = tabs_->isAncestorOf(w) ? w : last;
    }
    for (QWidget* next :
         std::initializer_list<QWidget*>{devices_, search_, autoDownload_, userFile_, iapFile_,
                                         dataFlashFile_, download_, stop_, log_, clearRecord_, resetCount_}) {
        QWidget::setTabOrder(last, next);
        last = next;
    }
}

// All three texts are sent together, whichever box was edited.
void MainViewWidget::filesEdited() {
    app_.setFiles(userFile_->text().toStdString(), iapFile_->text().toStdString(),
                  dataFlashFile_->text().toStdString());
}

// showText alone does not emit edited, so the model is told explicitly.
void MainViewWidget::setUserFile(const QString& file) {
    userFile_->showText(file);
    filesEdited();
}

void MainViewWidget::refresh() {
    const isp::MainView v = app_.view();
    {
        // Without the blocker, currentChanged would call selectSeries and refresh() again from
        // inside refresh().
        const QSignalBlocker block(tabs_);
        tabs_->setCurrentIndex(app_.series());
    }
    tabs_->setEnabled(!v.running);
    // Only the visible panel refreshes here; retranslate() refreshes all of them.
    panels_[static_cast<std::size_t>(app_.series())]->refresh();

    deviceCaption_->setText(QString::fromStdString(v.deviceListCaption));
    devices_->setAccessibleName(QString::fromStdString(v.deviceListCaption));
    {
        const QSignalBlocker block(devices_);
        // The list is rebuilt only when the entries differ from the last ones shown, so an
        // unchanged list keeps its items from one refresh to the next.
        if (v.devices != shownDevices_) {
            devices_->clear();
            for (const DeviceListEntry& entry : v.devices) {
                devices_->addItem(QString::fromStdString(entry.text), entry.itemData);
            }
            shownDevices_ = v.devices;
        }
        // The selection is set on every refresh, even when the list is not rebuilt.
        devices_->setCurrentIndex(v.deviceSelection);
    }
    search_->setEnabled(!v.running);
    autoDownload_->setChecked(v.autoDownload);
    autoDownload_->setVisible(v.autoDownloadShown);

    userFile_->showText(QString::fromStdString(v.userFile));
    iapFile_->showText(QString::fromStdString(v.iapFile));
    dataFlashFile_->showText(QString::fromStdString(v.dataFlashFile));
    iapFile_->setEnabled(v.iapFileEnabled);
    dataFlashFile_->setEnabled(v.dataFlashFileEnabled);

    // Download needs the model's consent and an idle state, while Stop is enabled only during a
    // run.
    download_->setEnabled(v.downloadEnabled && !v.running);
    stop_->setEnabled(v.running);

    const std::uint32_t values[] = {v.counters.total, v.counters.remainder, v.counters.succ,
                                    v.counters.failure};
    for (std::size_t i = 0; i < counters_.size(); ++i) {
        // The unsigned count is shown as signed, so 4294967295 appears as -1.
        counters_[i]->setText(QString::number(static_cast<std::int32_t>(values[i])));  // "%d"
    }
}

void MainViewWidget::retranslate() {
    // The language comes from the model, so this must run again after every language change for
    // the texts to follow.
    const bool zh = app_.chinese();
    const auto text = [zh](int id) { return uiText(TextPlace::kView, id, zh); };
    for (std::int32_t series = 0; series < kSeriesCount; ++series) {
        const QString tab = uiText(TextPlace::kSeriesTab, series, zh);
        // The tab text is also the panel's accessible name, so a screen reader names the panel by
        // its series.
        tabs_->setTabText(series, tab);
        panels_[static_cast<std::size_t>(series)]->setAccessibleName(tab);
    }
    tabs_->setAccessibleName(uiText(TextPlace::kOther, kSeriesTabs, zh));
    // Every panel refreshes, including the hidden ones, so that a later tab switch shows texts in
    // the new language.
    for (SeriesPanel* panel : panels_) {
        panel->refresh();
    }
    downloadGroup_->setTitle(text(1081));
    logGroup_->setTitle(text(1076));
    log_->setAccessibleName(text(1076));
    setCaption(search_, text(1048));
    setCaption(autoDownload_, text(1154));
    setCaption(download_, text(1000));
    setCaption(stop_, text(1064));
    setCaption(clearRecord_, text(1010));
    setCaption(resetCount_, text(1011));
    const struct {
        int id;
        QLabel* caption;
        FileBrowseEdit* box;
    } boxes[] = {{1075, userCaption_, userFile_},
                 {1074, iapCaption_, iapFile_},
                 {1082, dataFlashCaption_, dataFlashFile_}};
    for (const auto& b : boxes) {
        const QString name = text(b.id);
        b.caption->setText(name);
        // The browse button's text is the kBrowseFile text with the box's name filled into its
        // placeholder.
        b.box->setCaption(name, uiText(TextPlace::kOther, kBrowseFile, zh).arg(name));
    }
    for (std::size_t i = 0; i < counters_.size(); ++i) {
        const QString name = text(kCounterCaptionIds[i]);
        counterCaptions_[i]->setText(name);
        // The counter's caption serves as its accessible name as well, because the read-only box
        // has no text of its own to name it.
        counters_[i]->setAccessibleName(name);
    }
}

}  // namespace zyn::isp::shell
