/*
 * Builds the panel's boxes: target choices, chip information table, operation checks and firmware
 * path, result and log, and the chip flash hex view. Every control gets its ctl<id> object name
 * and a spoken caption. LinkWindow reads the choices through settings, checkedFlags and the read
 * texts before an operation. The operation port's queued calls land in the setters that fill the
 * table, picture, counts, log and hex view. The hex view's width follows the chosen data width.
 */
#include "linkutility/gui/main_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "isptool/editors/hex_edit.h"
#include "linkutility/gui/ids.h"

namespace zyn::linkutility::gui {
namespace {

// Row captions in table row order. setInfoValue and setProtectState turn an InfoRow into a row by
// casting it to int, so this order must match InfoRow.
const char* const kInfoRows[] = {"UID", "Version", "Flash Size", "Read-Protect"};
// Size for each Addr preset, in the list's order.
const char* const kPresetSizes[] = {"10000", "800", "100", "700"};
// Bytes per row for each Data Width choice, indexed by the combo's current index.
const int kDataWidths[] = {8, 16, 32};

// A control's accessible name: the caption, without the colon that leads to
// the control beside it.
QString spokenCaption(const QString& caption) {
    // For example, "Chip Series:" gives "Chip Series", while "Addr: 0x" stays as it is, since it
    // does not end in a colon.
    QString spoken = caption.trimmed();
    if (spoken.endsWith(u':')) {
        spoken.chop(1);
    }
    return spoken;
}

// Sets the object name ctl<id> and the accessible name, and returns the widget so a control is
// built and named in one expression.
template <class W>
W* named(W* w, int id, const QString& caption) {
    w->setObjectName(controlName(id));
    w->setAccessibleName(spokenCaption(caption));
    return w;
}

// A caption beside its control, which it names.
QLabel* captionFor(QWidget* control, const QString& caption, QWidget* parent) {
    auto* label = new QLabel(caption, parent);
    // The buddy ties the caption to its control for focus and accessibility.
    label->setBuddy(control);
    return label;
}

QComboBox* dropDown(int id, const QString& caption, const QStringList& items, int selected, QWidget* parent) {
    auto* combo = named(new QComboBox(parent), id, caption);
    combo->addItems(items);
    combo->setCurrentIndex(selected);
    return combo;
}

QCheckBox* checkBox(int id, const QString& caption, bool checked, QWidget* parent) {
    auto* box = named(new QCheckBox(caption, parent), id, caption);
    box->setChecked(checked);
    return box;
}

}  // namespace

MainPanel::MainPanel(const QString& firmwarePath, QWidget* parent) : QWidget(parent) {
    auto* left = new QVBoxLayout;
    left->addWidget(targetBox());
    left->addWidget(infoBox());
    left->addWidget(operationBox());
    left->addWidget(resultBox(), 1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 0);
    // flashBox comes after infoBox because its setDataWidth call updates info_, which must exist
    // by then. The firmware text and picture below need their boxes built first.
    layout->addWidget(flashBox(), 1);
    firmware_->setText(firmwarePath);
    showPicture(ResultPicture::busy);
}

QWidget* MainPanel::targetBox() {
    auto* box = new QGroupBox(QStringLiteral("Target"), this);
    series_ = dropDown(kCtlChipSeries, QStringLiteral("Chip Series:"), {QStringLiteral("KX32F103")}, 0, box);
    startAddress_ =
        dropDown(kCtlStartAddress, QStringLiteral("Address:"), {QStringLiteral("0x08000000")}, 0, box);
    speed_ = dropDown(kCtlClockSpeed, QStringLiteral("CLK Speed:"),
                      {QStringLiteral("High"), QStringLiteral("Middle"), QStringLiteral("Low")}, 0, box);
    auto* grid = new QGridLayout(box);
    int row = 0;
    for (QComboBox* combo : {series_, startAddress_, speed_}) {
        // The visible caption is rebuilt from the accessible name; for example, "Chip Series" plus
        // ':' gives "Chip Series:".
        grid->addWidget(captionFor(combo, combo->accessibleName() + u':', box), row, 0);
        grid->addWidget(combo, row++, 1);
    }
    return box;
}

QWidget* MainPanel::infoBox() {
    // Four fixed rows of name and value. The values start as empty items, so setInfoValue and
    // setProtectState always find an item.
    info_ = named(new QTableWidget(4, 2, this), kCtlChipInfo, QStringLiteral("Chip Information"));
    info_->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    info_->verticalHeader()->hide();
    info_->setSelectionBehavior(QAbstractItemView::SelectRows);
    info_->setSelectionMode(QAbstractItemView::SingleSelection);
    info_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the next box instead of walking its cells.
    info_->setTabKeyNavigation(false);
    info_->setShowGrid(true);
    info_->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < 4; ++row) {
        info_->setItem(row, 0, new QTableWidgetItem(QString::fromLatin1(kInfoRows[row])));
        info_->setItem(row, 1, new QTableWidgetItem);
    }
    info_->resizeColumnToContents(0);
    // Leaves 24 pixels of room beyond the widest name.
    info_->setColumnWidth(0, info_->columnWidth(0) + 24);
    // The height fits the header, both frame edges and all four rows exactly, so with scroll bars
    // off the table shows everything and never scrolls.
    int height = info_->horizontalHeader()->sizeHint().height() + 2 * info_->frameWidth();
    for (int row = 0; row < 4; ++row) {
        height += info_->rowHeight(row);
    }
    info_->setFixedHeight(height);
    info_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    info_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return info_;
}

QWidget* MainPanel::operationBox() {
    auto* box = new QGroupBox(QStringLiteral("Operation"), this);
    erase_ = checkBox(kCtlEraseAll, QStringLiteral("Erase All"), true, box);
    program_ = checkBox(kCtlProgram, QStringLiteral("Program"), true, box);
    verify_ = checkBox(kCtlVerify, QStringLiteral("Verify"), true, box);
    reset_ = checkBox(kCtlResetRun, QStringLiteral("Reset and Run"), true, box);
    enableProtect_ = named(new QRadioButton(QStringLiteral("Enable  R-Protect"), box), kCtlEnableProtect,
                           QStringLiteral("Enable  R-Protect"));
    disableProtect_ = named(new QRadioButton(QStringLiteral("Disable  R-Protect"), box), kCtlDisableProtect,
                            QStringLiteral("Disable  R-Protect"));
    enableProtect_->setChecked(true);
    // The group makes the two radio buttons exclusive, so exactly one stays checked.
    auto* radios = new QButtonGroup(box);
    radios->addButton(enableProtect_);
    radios->addButton(disableProtect_);
    firmware_ = named(new QLineEdit(box), kCtlFirmware, QStringLiteral("Firmware:"));
    firmware_->setMinimumWidth(260);

    auto* grid = new QGridLayout(box);
    grid->addWidget(erase_, 0, 0);
    grid->addWidget(program_, 0, 1);
    grid->addWidget(verify_, 1, 0);
    grid->addWidget(reset_, 1, 1);
    grid->addWidget(enableProtect_, 2, 0);
    grid->addWidget(disableProtect_, 2, 1);
    auto* path = new QHBoxLayout;
    path->addWidget(captionFor(firmware_, QStringLiteral("Firmware:"), box));
    path->addWidget(firmware_, 1);
    grid->addLayout(path, 3, 0, 1, 2);
    return box;
}

QWidget* MainPanel::flashBox() {
    auto* box = new QGroupBox(QStringLiteral("Chip Flash"), this);
    readAddress_ = dropDown(kCtlReadAddress, QStringLiteral("Addr: 0x"),
                            {QStringLiteral("8000000"), QStringLiteral("1FFFF000"),
                             QStringLiteral("1FFFF800"), QStringLiteral("1FFFF900")},
                            0, box);
    // Editable for any address, but typed text is not added as an item, so the four presets stay
    // at indexes 0 to 3 for choosePreset.
    readAddress_->setEditable(true);
    readAddress_->setInsertPolicy(QComboBox::NoInsert);
    readAddress_->lineEdit()->setAccessibleName(readAddress_->accessibleName());
    // Choosing a preset fills in its size from kPresetSizes; choosePreset ignores any index
    // outside the four presets.
    connect(readAddress_, &QComboBox::activated, this, &MainPanel::choosePreset);
    readSize_ = named(new QLineEdit(QStringLiteral("10000"), box), kCtlReadSize, QStringLiteral("Size: 0x"));
    // The size box takes at most six characters.
    readSize_->setMaxLength(6);
    readSize_->setMaximumWidth(90);
    dataWidth_ =
        dropDown(kCtlDataWidth, QStringLiteral("Data Width: "),
                 {QStringLiteral("8bytes"), QStringLiteral("16bytes"), QStringLiteral("32bytes")}, 1, box);
    connect(dataWidth_, &QComboBox::currentIndexChanged, this, &MainPanel::setDataWidth);
    showAscii_ = checkBox(kCtlShowAscii, QStringLiteral("Show ASCII"), false, box);
    // Forwarded as the panel's own signal; LinkWindow logs the change.
    connect(showAscii_, &QCheckBox::toggled, this, &MainPanel::showAsciiToggled);
    auto* clear = named(new QPushButton(QStringLiteral("Clear"), box), kCtlClearFlash,
                        QStringLiteral("Clear Chip Flash"));
    connect(clear, &QPushButton::clicked, this, &MainPanel::clearMemory);

    hex_ = named(new isp::editors::HexEdit(isp::editors::HexEditVariant::kProbeUtility, box), kCtlChipFlash,
                 QStringLiteral("Chip Flash"));
    // The third column flag is the one showMemory sets from Show ASCII, and it starts off, as that
    // box does.
    hex_->model().setColumns(true, true, false);
    // Applies the starting width now that hex_ exists.
    setDataWidth(dataWidth_->currentIndex());

    auto* choices = new QHBoxLayout;
    choices->addWidget(captionFor(readAddress_, QStringLiteral("Addr: 0x"), box));
    choices->addWidget(readAddress_);
    choices->addWidget(captionFor(readSize_, QStringLiteral("Size: 0x"), box));
    choices->addWidget(readSize_);
    choices->addWidget(captionFor(dataWidth_, QStringLiteral("Data Width: "), box));
    choices->addWidget(dataWidth_);
    choices->addWidget(showAscii_);
    choices->addStretch(1);
    choices->addWidget(clear);
    auto* layout = new QVBoxLayout(box);
    layout->addLayout(choices);
    layout->addWidget(hex_, 1, Qt::AlignLeft);
    return box;
}

QWidget* MainPanel::resultBox() {
    auto* box = new QGroupBox(QStringLiteral("Result"), this);
    picture_ = named(new QLabel(box), kCtlResultPicture, QStringLiteral("Operation Result:"));
    picture_->setFixedSize(48, 48);
    progress_ = named(new QProgressBar(box), kCtlProgress, QStringLiteral("Progress"));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    collect_ = named(new QLineEdit(QStringLiteral("Succ:0 | Total:0"), box), kCtlResultCollect,
                     QStringLiteral("Result Collect:"));
    collect_->setReadOnly(true);
    auto* clear =
        named(new QPushButton(QStringLiteral("Clear"), box), kCtlClearLog, QStringLiteral("Clear Log"));
    connect(clear, &QPushButton::clicked, this, &MainPanel::clearLogClicked);
    log_ = named(new QPlainTextEdit(box), kCtlLog, QStringLiteral("Log"));
    log_->setReadOnly(true);
    log_->setMinimumHeight(160);

    auto* grid = new QGridLayout(box);
    grid->addWidget(captionFor(picture_, QStringLiteral("Operation Result:"), box), 0, 0);
    grid->addWidget(picture_, 0, 1);
    grid->addWidget(progress_, 0, 2, 1, 2);
    grid->addWidget(captionFor(collect_, QStringLiteral("Result Collect:"), box), 1, 0);
    grid->addWidget(collect_, 1, 1, 1, 2);
    grid->addWidget(clear, 1, 3);
    grid->addWidget(log_, 2, 0, 1, 4);
    // The log takes the spare height and the progress bar's column takes the spare width.
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(2, 1);
    return box;
}

void MainPanel::setDataWidth(int index) {
    // Clamped, so index -1 (a combo with no current item) reads as 8 bytes per row and anything
    // above 2 as 32.
    const int bytesPerRow = kDataWidths[std::clamp(index, 0, 2)];
    hex_->model().setBytesPerRow(bytesPerRow);
    // The view's fixed width is recomputed for the new row length, then the view is laid out
    // again.
    hex_->setFixedWidth(chipFlashWidth(bytesPerRow));
    hex_->relayout();
    info_->viewport()->update();
}

void MainPanel::choosePreset(int index) {
    // Only the four presets change the size; index -1 or a typed address leaves it as it is.
    if (index >= 0 && index < 4) {
        readSize_->setText(QString::fromLatin1(kPresetSizes[index]));
    }
}

// A copy of the choices, by index except for the path. run takes it on the window's thread, so the
// worker never reads widgets.
OperationSettings MainPanel::settings() const {
    OperationSettings s;
    s.chipSeriesIndex = series_->currentIndex();
    s.clockSpeedIndex = speed_->currentIndex();
    s.addressIndex = startAddress_->currentIndex();
    s.firmwarePath = firmware_->text().toStdString();
    s.enableProtectAfterwards = enableProtect_->isChecked();
    return s;
}

int MainPanel::checkedFlags() const {
    // For example, Erase All and Verify checked give kFlagErase | kFlagVerify.
    return (erase_->isChecked() ? kFlagErase : 0) | (program_->isChecked() ? kFlagProgram : 0) |
           (verify_->isChecked() ? kFlagVerify : 0) | (reset_->isChecked() ? kFlagReset : 0);
}

std::string MainPanel::readAddressText() const {
    // The combo's text, preset or typed, passed on unparsed.
    return readAddress_->currentText().toStdString();
}

std::string MainPanel::readSizeText() const {
    return readSize_->text().toStdString();
}

QString MainPanel::firmwarePath() const {
    return firmware_->text();
}

void MainPanel::setFirmwarePath(const QString& path) {
    firmware_->setText(path);
    // Moves the cursor to the end, so a long path shows its file name.
    firmware_->setCursorPosition(static_cast<int>(path.size()));
}

void MainPanel::appendLog(const QString& line) {
    log_->appendPlainText(line);
    // Keeps the newest line in view.
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void MainPanel::showPicture(ResultPicture picture) {
    // Indexed by the enum's value, so busy, success and failure must be 0, 1 and 2 in that order.
    static const char* const names[] = {"busy", "success", "failure"};
    const QString name = QString::fromLatin1(names[static_cast<int>(picture)]);
    // For example, failure loads ":/images/failure.svg", drawn at the label's 48 by 48.
    picture_->setPixmap(QIcon(QStringLiteral(":/images/%1.svg").arg(name)).pixmap(picture_->size()));
    // Said to screen readers, and read by the tests.
    picture_->setAccessibleDescription(name);
}

void MainPanel::setResultCollect(const QString& text) {
    collect_->setText(text);
}

void MainPanel::setInfoValue(InfoRow row, const QString& value) {
    // Column 1 holds the value, in the item infoBox created for each row.
    info_->item(static_cast<int>(row), 1)->setText(value);
}

void MainPanel::setProtectState(ProtectState state) {
    const int row = static_cast<int>(InfoRow::readProtect);
    for (int column = 0; column < 2; ++column) {
        QTableWidgetItem* item = info_->item(row, column);
        // plain clears both roles so the row takes the table's own colours again. disabled is red
        // and any other state green, both with white text, across both columns.
        if (state == ProtectState::plain) {
            item->setData(Qt::BackgroundRole, QVariant());
            item->setData(Qt::ForegroundRole, QVariant());
        } else {
            item->setBackground(state == ProtectState::disabled ? QColor(255, 0, 0)
                                                                : QColor(0x24, 0xC2, 0x50));
            item->setForeground(QColor(Qt::white));
        }
    }
}

void MainPanel::showMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    // Show ASCII takes effect here, as its log line tells the user.
    hex_->model().setColumns(true, true, showAscii_->isChecked());
    // Rows are labelled from the read's start address, not from 0.
    hex_->model().setAddressBase(address);
    hex_->setData(bytes, isp::editors::HexEditModel::kNoBound);
}

void MainPanel::clearMemory() {
    // Empty data leaves the view blank.
    hex_->setData({}, isp::editors::HexEditModel::kNoBound);
}

void MainPanel::clearLog() {
    log_->clear();
}

}  // namespace zyn::linkutility::gui
