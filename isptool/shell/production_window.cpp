/*
 * Runs the production station's window: one tile per listed USB device, the round counters, and
 * Start, Stop and auto-start controls over IspApp, plus a lot yield chart drawn off the UI thread.
 * refresh() rebuilds the tiles from app_.listedUsbDevices() while the model is idle. startRound()
 * hands device numbers to app_.downloadDevices and marks their tiles running. apply() then routes
 * each batch's log lines, progress and results to tiles by device number. Tiles are keyed by
 * interface path in tiles_ and are placed in the grid by number. The chart result comes back
 * through chartWatcher_.
 */
#include "isptool/shell/production_window.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>

#include "isptool/core/text_format.h"
#include "isptool/production/lot_report.h"
#include "isptool/production/plot/lot_plot.h"
#include "platform/devif/device_interface.h"

namespace zyn::isp::shell {
namespace {

// Tiles per grid row; layoutTiles puts tile i at row i / 4, column i % 4.
constexpr int kTileColumns = 4;
constexpr int kTileWidth = 200;
// The chart label's minimum size, and the box the chart image is scaled into with its aspect ratio
// kept.
constexpr QSize kChartSize(480, 270);
const QColor kSuccessColour(0, 128, 0);
const QColor kFailureColour(Qt::red);

// Returns ZYN_TR's text for the language flag, decoded from UTF-8, so every caller can pass both
// literals in one call.
QString tr2(bool chinese, const char* en, const char* zh) {
    return QString::fromUtf8(ZYN_TR(chinese, en, zh));
}

// Formats the UID as upper-case two-digit hex bytes joined by '-', so bytes 0x0A, 0xFF give
// "0A-FF". When every byte is zero, the device's interface path is shown instead.
QString uidText(const api::UsbDevice& device) {
    QStringList bytes;
    bool any = false;
    for (const std::uint8_t b : device.uid) {
        bytes << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        any = any || b != 0;
    }
    return any ? bytes.join(QLatin1Char('-')) : QString::fromStdString(device.path);
}

// Only WindowText is changed, which is the role a QLabel draws its text with, so the result text
// is recoloured without touching its background.
void setColour(QWidget* w, const QColor& colour) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, colour);
    w->setPalette(palette);
}

}  // namespace

// Every child widget is created before the layouts are built. The tile area has no parent until
// the scroll area takes it, and the tile grid is installed on it at construction.
ProductionWindow::ProductionWindow(IspApp& app, QWidget* parent)
    : QWidget(parent, Qt::Window),
      app_(app),
      image_(new QLabel(this)),
      start_(new QPushButton(this)),
      stop_(new QPushButton(this)),
      autoStart_(new QCheckBox(this)),
      tileArea_(new QWidget),
      tileGrid_(new QGridLayout(tileArea_)),
      lotCaption_(new QLabel(this)),
      lotSource_(new QLineEdit(this)),
      showChart_(new QPushButton(this)),
      chart_(new QLabel(this)) {
    setObjectName(QStringLiteral("productionWindow"));
    image_->setObjectName(QStringLiteral("productionImage"));
    start_->setObjectName(QStringLiteral("productionStart"));
    stop_->setObjectName(QStringLiteral("productionStop"));
    autoStart_->setObjectName(QStringLiteral("productionAutoStart"));
    tileArea_->setObjectName(QStringLiteral("productionTiles"));
    lotSource_->setObjectName(QStringLiteral("productionLotSource"));
    showChart_->setObjectName(QStringLiteral("productionShowChart"));
    chart_->setObjectName(QStringLiteral("productionChart"));
    chart_->setMinimumSize(kChartSize);
    chart_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    chart_->setWordWrap(true);
    // The buddy link lets the caption's mnemonic focus the lot source field.
    lotCaption_->setBuddy(lotSource_);

    auto* commands = new QHBoxLayout;
    commands->addWidget(start_);
    commands->addWidget(stop_);
    commands->addWidget(autoStart_);
    commands->addStretch(1);
    // One object name per counter, in the same order as the model's total, success and failure
    // counters read in refresh().
    const char* counterNames[] = {"productionTotal", "productionSuccess", "productionFailure"};
    for (std::size_t i = 0; i < counters_.size(); ++i) {
        counterCaptions_[i] = new QLabel(this);
        // Counters are read-only but take click focus, so their value can be selected and copied,
        // yet tabbing skips them.
        counters_[i] = new QLineEdit(QStringLiteral("0"), this);
        counters_[i]->setObjectName(QString::fromLatin1(counterNames[i]));
        counters_[i]->setReadOnly(true);
        counters_[i]->setFocusPolicy(Qt::ClickFocus);
        counters_[i]->setMaximumWidth(70);
        counterCaptions_[i]->setBuddy(counters_[i]);
        commands->addWidget(counterCaptions_[i]);
        commands->addWidget(counters_[i]);
    }
    // Keeps a few tiles packed in the top-left corner instead of spreading them over the scroll
    // area.
    tileGrid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("productionTileScroll"));
    // Lets the tile area grow with the scroll area, so scroll bars appear only once the grid is
    // larger than the view.
    scroll->setWidgetResizable(true);
    scroll->setWidget(tileArea_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(image_);
    layout->addLayout(commands);
    layout->addWidget(scroll, 1);
    auto* lotRow = new QHBoxLayout;
    lotRow->addWidget(lotCaption_);
    lotRow->addWidget(lotSource_, 1);
    lotRow->addWidget(showChart_);
    layout->addLayout(lotRow);
    layout->addWidget(chart_);
    resize(900, 680);

    // Start runs a round over every device listed at the moment of the click, not only over the
    // tiles shown.
    connect(start_, &QPushButton::clicked, this, [this] { startRound(app_.listedUsbDevices()); });
    connect(stop_, &QPushButton::clicked, this, [this] { app_.stop(); });
    // Ticking auto start refreshes at once, so devices already waiting can start a round without a
    // new arrival.
    connect(autoStart_, &QCheckBox::clicked, this, [this] { refresh(); });
    connect(showChart_, &QPushButton::clicked, this, &ProductionWindow::showChart);
    // Runs on the UI thread when the pool thread finishes. An empty error means the image is
    // valid; otherwise the error text replaces the chart.
    connect(&chartWatcher_, &QFutureWatcher<Chart>::finished, this, [this] {
        const Chart chart = chartWatcher_.result();
        if (chart.error.isEmpty()) {
            chart_->setPixmap(QPixmap::fromImage(
                chart.image.scaled(kChartSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        } else {
            chart_->setText(chart.error);
        }
        // A drawn chart is named after the button that asked for it; a failed read is named by its
        // error.
        chart_->setAccessibleName(chart.error.isEmpty() ? showChart_->text() : chart.error);
        // Re-enables the button that showChart() disabled, so only one chart read runs at a time.
        showChart_->setEnabled(true);
    });
    // retranslate() ends in refresh(), so the first tiles and counters are shown before the window
    // opens.
    retranslate();
}

// While the model is busy, only the texts, counters and Stop state are updated. Tiles and Start
// are left as they are so a running round is not disturbed.
void ProductionWindow::refresh() {
    const isp::MainView v = app_.view();
    image_->setText(tr2(app_.chinese(), "Image: %1", "程序文件: %1").arg(QString::fromStdString(v.userFile)));
    image_->setAccessibleName(image_->text());
    const std::uint32_t values[] = {v.counters.total, v.counters.succ, v.counters.failure};
    for (std::size_t i = 0; i < counters_.size(); ++i) {
        counters_[i]->setText(QString::number(values[i]));
    }
    // Stop follows the model's running flag and Start follows busy, so the two can be disabled
    // together between states.
    const bool busy = app_.busy();
    stop_->setEnabled(v.running);
    if (busy) {
        start_->setEnabled(false);
        return;
    }
    // Idle: a tile for every device listed now; a device gone keeps its
    // tile only while it shows a result.
    const std::vector<api::UsbDevice> listed = app_.listedUsbDevices();
    std::vector<std::string> gone;
    for (const auto& entry : tiles_) {
        const std::string& path = entry.first;
        const bool shown = std::ranges::any_of(listed, [&path](const auto& d) { return d.path == path; });
        if (!shown && entry.second.state == Tile::State::kReady) {
            gone.push_back(path);
        }
    }
    // Removal happens after the scan, because erasing from tiles_ inside the loop above would
    // invalidate its iterator.
    for (const std::string& path : gone) {
        removeTile(path);
    }
    // Creates tiles for new devices and updates existing ones, relabelling any whose number
    // changed.
    for (const api::UsbDevice& device : listed) {
        tileFor(device);
    }
    layoutTiles();
    // Start needs at least one listed device; startRound() also returns early on an empty list.
    start_->setEnabled(!listed.empty());
    if (autoStart_->isChecked()) {
        // Only the devices that StationArrivals::fresh picks from the listed devices and the
        // current interface list start a round; one call to startRound covers them all.
        const std::vector<api::UsbDevice> fresh = arrivals_.fresh(listed, platform::listDeviceInterfaces());
        if (!fresh.empty()) {
            startRound(fresh);
        }
    }
}

// Returns without change when there are no devices or the model is busy. The tiles turn to running
// only when the model reports kStarted.
void ProductionWindow::startRound(const std::vector<api::UsbDevice>& devices) {
    if (devices.empty() || app_.busy()) {
        return;
    }
    std::vector<std::uint32_t> numbers;
    for (const api::UsbDevice& device : devices) {
        numbers.push_back(device.number);
        // Each device is passed to arrivals_.done before the start result is known, whether or not
        // the round then starts.
        arrivals_.done(device.path);
    }
    // A refused start leaves every tile in its previous state.
    if (app_.downloadDevices(numbers) != DownloadSession::StartResult::kStarted) {
        return;  // the log says why
    }
    // Resets each tile for the new round: the previous failure step, step text and progress are
    // cleared and "Downloading" is shown.
    for (const api::UsbDevice& device : devices) {
        Tile& tile = tileFor(device);
        tile.state = Tile::State::kRunning;
        tile.failedStep.clear();
        tile.step->clear();
        tile.progress->setValue(0);
        showResult(tile);
    }
    // Running tiles are placed again, because tileFor may have added tiles for devices that had
    // none.
    layoutTiles();
    start_->setEnabled(false);
}

// Changes are applied in three passes: log lines, then progress, then results. When a result
// arrives in the same batch as a last log line, the result's time text is written last and wins.
void ProductionWindow::apply(const GuiAppPort::Batch& batch) {
    for (const LogChange& change : batch.log) {
        // Clears, selection moves and lines with device 0 belong to the main log, not to any tile.
        if (change.kind == LogChange::Kind::kCleared || change.kind == LogChange::Kind::kSelected ||
            change.line.device == 0) {
            continue;
        }
        // A log line updates a tile's step text only while the tile is running, so a finished tile
        // keeps its time-used text.
        if (Tile* tile = tileOf(change.line.device);
            tile != nullptr && tile->state == Tile::State::kRunning) {
            tile->step->setText(QString::fromStdString(change.line.text));
        }
    }
    // Progress goes to any tile with that number, whatever its state.
    for (const auto& [number, percent] : batch.deviceProgress) {
        if (Tile* tile = tileOf(number)) {
            tile->progress->setValue(percent);
        }
    }
    // A result's duration count is divided by 1000 and shown with three decimals; a count of 1234
    // shows as "1.234 s".
    for (const DeviceResult& result : batch.deviceResults) {
        if (Tile* tile = tileOf(result.number)) {
            tile->state = result.success ? Tile::State::kSuccess : Tile::State::kFailure;
            tile->failedStep = QString::fromStdString(result.failedStep);
            tile->step->setText(tr2(app_.chinese(), "Time used: %1 s", "用时: %1 s")
                                    .arg(static_cast<double>(result.duration.count()) / 1000.0, 0, 'f', 3));
            showResult(*tile);
        }
    }
    // A changed view refreshes counters, buttons and tiles; when idle, this can also start an auto
    // round.
    if (batch.viewChanged) {
        refresh();
    }
}

// Finds or creates the tile for the device's interface path. The stored device is replaced on
// every call, so its number and UID follow the latest listing.
ProductionWindow::Tile& ProductionWindow::tileFor(const api::UsbDevice& device) {
    // try_emplace constructs a default Tile only for a new path; an existing tile keeps its
    // widgets and state.
    auto [it, added] = tiles_.try_emplace(device.path);
    Tile& tile = it->second;
    // Renumbering is checked before the device is overwritten, while the old number is still
    // stored.
    const bool renumbered = !added && tile.device.number != device.number;
    tile.device = device;
    if (added) {
        // The frame is a child of the tile area, so its child widgets are deleted with it in
        // removeTile.
        tile.frame = new QFrame(tileArea_);
        tile.frame->setFrameShape(QFrame::StyledPanel);
        tile.frame->setFixedWidth(kTileWidth);
        tile.title = new QLabel(tile.frame);
        tile.step = new QLabel(tile.frame);
        tile.step->setWordWrap(true);
        tile.progress = new QProgressBar(tile.frame);
        tile.progress->setRange(0, 100);
        tile.result = new QLabel(tile.frame);
        tile.result->setWordWrap(true);
        auto* box = new QVBoxLayout(tile.frame);
        box->addWidget(tile.title);
        box->addWidget(tile.step);
        box->addWidget(tile.progress);
        box->addWidget(tile.result);
        tile.frame->show();
    }
    // Labelling, including object names, is redone only for a new or renumbered tile.
    if (added || renumbered) {
        labelTile(tile);
    }
    return tile;
}

// Names the tile's widgets after its device number: number 3 gives "productionTile3",
// "productionTile3Step" and so on. It then sets the two-line title and the result text.
void ProductionWindow::labelTile(Tile& tile) {
    const QString name = QStringLiteral("productionTile%1").arg(tile.device.number);
    tile.frame->setObjectName(name);
    tile.title->setObjectName(name + QStringLiteral("Title"));
    tile.step->setObjectName(name + QStringLiteral("Step"));
    tile.progress->setObjectName(name + QStringLiteral("Progress"));
    tile.result->setObjectName(name + QStringLiteral("Result"));
    const bool zh = app_.chinese();
    const QString device = tr2(zh, "%1# device", "%1号设备").arg(tile.device.number);
    tile.title->setText(device + QStringLiteral("\nUID ") + uidText(tile.device));
    tile.frame->setAccessibleName(device);
    tile.progress->setAccessibleName(device);
    showResult(tile);
}

// Linear search by device number. The first match in path order wins, and nullptr means no tile,
// which every caller skips.
ProductionWindow::Tile* ProductionWindow::tileOf(std::uint32_t number) {
    for (auto& [path, tile] : tiles_) {
        if (tile.device.number == number) {
            return &tile;
        }
    }
    return nullptr;
}

// The path must be in tiles_, because the result of find is dereferenced. refresh() only passes
// paths it collected from tiles_.
void ProductionWindow::removeTile(const std::string& path) {
    const auto it = tiles_.find(path);
    // Deleting the frame also deletes the title, step, progress bar and result label parented to
    // it.
    delete it->second.frame;
    tiles_.erase(it);
}

// Sets the result text and colour from the tile's state. The step text is not changed here, but
// both accessible names are refreshed at the end.
void ProductionWindow::showResult(Tile& tile) {
    const bool zh = app_.chinese();
    switch (tile.state) {
        case Tile::State::kReady:
            tile.result->setText(tr2(zh, "Ready", "就绪"));
            // Ready and running reset the label to the window's palette, clearing a green or red
            // left by a previous result.
            tile.result->setPalette(palette());
            break;
        case Tile::State::kRunning:
            tile.result->setText(tr2(zh, "Downloading", "下载中"));
            tile.result->setPalette(palette());
            break;
        case Tile::State::kSuccess:
            tile.result->setText(tr2(zh, "Success", "成功"));
            setColour(tile.result, kSuccessColour);
            break;
        case Tile::State::kFailure:
            tile.result->setText(tr2(zh, "Failure: %1", "失败: %1").arg(tile.failedStep));
            setColour(tile.result, kFailureColour);
            break;
    }
    // Accessible names copy the texts shown, so screen readers follow each state change.
    tile.result->setAccessibleName(tile.result->text());
    tile.step->setAccessibleName(tile.step->text());
}

// Tiles in the device list's order, a row of four after another.
void ProductionWindow::layoutTiles() {
    // Every frame is taken out of the grid first, so removed tiles leave no gaps and renumbered
    // ones can move.
    std::vector<Tile*> ordered;
    for (auto& [path, tile] : tiles_) {
        tileGrid_->removeWidget(tile.frame);
        ordered.push_back(&tile);
    }
    // Sorted by device number; six tiles put the sixth, index 5, at row 1, column 1.
    std::ranges::sort(ordered, {}, [](const Tile* t) { return t->device.number; });
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        tileGrid_->addWidget(ordered[i]->frame, static_cast<int>(i / kTileColumns),
                             static_cast<int>(i % kTileColumns));
    }
}

// The lot's records are read and drawn on a pool thread: a database on
// another host may take its time to answer.
void ProductionWindow::showChart() {
    // The source text and language are copied into the task, so the pool thread never touches a
    // widget.
    const std::string source = lotSource_->text().toStdString();
    const bool zh = app_.chinese();
    showChart_->setEnabled(false);
    // The watcher takes the new future; its finished handler in the constructor shows the result.
    chartWatcher_.setFuture(QtConcurrent::run([source, zh] {
        production::LotSourceRead read = production::readLotSource(source, std::string(), zh);
        if (!read.error.empty()) {
            // A read error produces a null image with the error text, which the finished handler
            // shows in place of a chart.
            return Chart{QImage(), QString::fromStdString(read.error)};
        }
        return Chart{production::plotImage(production::makeReport(std::move(read.records))), QString()};
    }));
}

// Rewrites every caption in the model's language, relabels each tile, then refreshes the values.
void ProductionWindow::retranslate() {
    const bool zh = app_.chinese();
    setWindowTitle(tr2(zh, "Production", "生产"));
    // Each button's accessible name is kept equal to its caption.
    const auto caption = [](QAbstractButton* b, const QString& text) {
        b->setText(text);
        b->setAccessibleName(text);
    };
    caption(start_, tr2(zh, "Start", "开始"));
    caption(stop_, tr2(zh, "Stop", "停止"));
    caption(autoStart_, tr2(zh, "Auto start on arrival", "设备接入时自动开始"));
    caption(showChart_, tr2(zh, "Show yield chart", "显示良率图表"));
    lotCaption_->setText(tr2(zh, "Lot database or log:", "批次数据库或记录:"));
    lotSource_->setAccessibleName(tr2(zh, "Lot database or log", "批次数据库或记录"));
    const QString counterTexts[] = {tr2(zh, "Total", "总数"), tr2(zh, "Success", "成功"),
                                    tr2(zh, "Failure", "失败")};
    for (std::size_t i = 0; i < counters_.size(); ++i) {
        counterCaptions_[i]->setText(counterTexts[i]);
        counters_[i]->setAccessibleName(counterTexts[i]);
    }
    // Tile titles and result texts carry language-dependent words, so every tile is relabelled.
    for (auto& [path, tile] : tiles_) {
        labelTile(tile);
    }
    // Also covers the image line, whose prefix is translated inside refresh().
    refresh();
}

}  // namespace zyn::isp::shell
