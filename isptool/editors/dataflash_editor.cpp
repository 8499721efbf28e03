/*
 * A non-modal DataFlash editor that shows a block the size of the current chip's MaxEepromSize in
 * a hex grid. openForCurrentChip sets size_ and shows the dialog; a program-initiated show then
 * runs applyShow, which fills the grid with erased 0xFF bytes and enables the controls when size_
 * is non-zero. The buttons open and save .BIN files through the dialogs made by fileDialogs_, fill
 * a range through FillDialog, and hand read and write requests to app_. transfer_ records the
 * request in flight until operationFinished clears it. Closing clears the grid, and texts follow
 * chinese().
 */
#include "isptool/editors/dataflash_editor.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QVBoxLayout>

#include "isptool/editors/dataflash_rules.h"
#include "isptool/editors/fill_dialog.h"
#include "isptool/editors/hex_edit.h"
#include "platform/files/file_io.h"

namespace zyn::isp::editors {
namespace {

// Handed unchanged to fileDialogs_ for both open and save.
constexpr const char* kBinFilter = "(*.BIN)|*.BIN||";

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Names each widget "ctl<id>", e.g. ctl1011 for the grid, and returns the same pointer so it can
// be used in the initializer list.
template <class W>
W* numbered(W* widget, int id) {
    widget->setObjectName(QStringLiteral("ctl%1").arg(id));
    return widget;
}

// encodeName gives the path in the local file-system encoding, so non-ASCII names reach
// std::filesystem as the system's bytes.
std::filesystem::path localPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

}  // namespace

// Every widget is created with this as parent, so Qt deletes it with the dialog. panes_ holds the
// three status-bar labels: mode, status and volume.
DataFlashEditor::DataFlashEditor(IspApp& app, FileDialogMaker fileDialogs, QWidget* parent)
    : QDialog(parent),
      app_(app),
      fileDialogs_(std::move(fileDialogs)),
      header_(numbered(new QLabel(this), 1029)),
      grid_(numbered(new HexEdit(HexEditVariant::kIspTool, this), 1011)),
      addressLabel_(numbered(new QLabel(this), 1021)),
      address_(makeHexField(1014, 4, QStringLiteral("0x0000"), this)),
      goto_(numbered(new QPushButton(this), 1015)),
      eightBit_(numbered(new QRadioButton(this), 1012)),
      sixteenBit_(numbered(new QRadioButton(this), 1013)),
      open_(numbered(new QPushButton(this), 1016)),
      save_(numbered(new QPushButton(this), 1017)),
      fill_(numbered(new QPushButton(this), 1018)),
      write_(numbered(new QPushButton(this), 1019)),
      read_(numbered(new QPushButton(this), 1020)),
      panes_{new QLabel(this), new QLabel(this), new QLabel(this)},
      fillDialog_(new FillDialog(this)) {
    setObjectName(QStringLiteral("dialog310"));
    setWindowTitle(QStringLiteral("DataFlash"));
    setModal(false);

    grid_->setAccessibleName(QStringLiteral("DataFlash"));
    header_->setFont(grid_->font());  // its words stand over the grid's columns
    addressLabel_->setBuddy(address_);
    // With autoDefault off, pressing Enter in the address field does not click one of these
    // buttons.
    for (QPushButton* button : {goto_, open_, save_, fill_, write_, read_}) {
        button->setAutoDefault(false);
    }
    // Starts at 16 bytes per row, with the matching radio button checked.
    setBytesPerRow(16);
    sixteenBit_->setChecked(true);

    auto* gotoRow = new QHBoxLayout;
    gotoRow->addWidget(addressLabel_);
    gotoRow->addWidget(address_);
    gotoRow->addWidget(goto_);
    gotoRow->addSpacing(16);
    gotoRow->addWidget(eightBit_);
    gotoRow->addWidget(sixteenBit_);
    gotoRow->addStretch();
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {open_, save_, fill_, write_, read_}) {
        buttons->addWidget(button);
    }
    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("statusBar"));
    status->setSizeGripEnabled(false);
    // Minimum widths for the three panes; only the middle (status) pane gets stretch 1 and grows.
    const int widths[] = {60, 40, 200};
    for (int i = 0; i < 3; ++i) {
        panes_[i]->setObjectName(QStringLiteral("statusPane%1").arg(i));
        panes_[i]->setMinimumWidth(widths[i]);
        status->addWidget(panes_[i], i == 1 ? 1 : 0);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header_);
    layout->addWidget(grid_, 1);
    layout->addLayout(gotoRow);
    layout->addLayout(buttons);
    layout->addWidget(status);

    connect(goto_, &QPushButton::clicked, this, &DataFlashEditor::gotoAddress);
    connect(eightBit_, &QRadioButton::clicked, this, [this] { setBytesPerRow(8); });
    connect(sixteenBit_, &QRadioButton::clicked, this, [this] { setBytesPerRow(16); });
    connect(open_, &QPushButton::clicked, this, &DataFlashEditor::openFile);
    connect(save_, &QPushButton::clicked, this, &DataFlashEditor::saveFile);
    connect(fill_, &QPushButton::clicked, this, &DataFlashEditor::openFill);
    connect(write_, &QPushButton::clicked, this, &DataFlashEditor::writeData);
    connect(read_, &QPushButton::clicked, this, &DataFlashEditor::readData);
    connect(fillDialog_, &FillDialog::confirmed, this, &DataFlashEditor::fillConfirmed);
    retranslate();
}

DataFlashEditor::~DataFlashEditor() = default;

// size is 0 when no chip is chosen, which later disables the controls.
void DataFlashEditor::openForCurrentChip() {
    const ChipDesc* chip = app_.currentChip();
    const std::size_t size = chip != nullptr ? chip->MaxEepromSize : 0;
    // Calling again with the same chip keeps the current edits and only brings the window forward.
    if (isVisible()) {
        // Already shown: a different chip needs a block of its own size.
        if (size != size_) {
            size_ = size;
            applyShow();
        }
        raise();
        activateWindow();
        return;
    }
    size_ = size;
    // show() triggers showEvent, which calls applyShow with the new size.
    show();
}

void DataFlashEditor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimized window;
    // only program-initiated shows reset the grid, so restoring keeps the edits.
    if (!event->spontaneous()) {
        applyShow();
    }
}

void DataFlashEditor::applyShow() {
    // With size_ 0 the grid is empty and every control below is disabled.
    const std::vector<std::uint8_t> erased(size_, 0xFF);
    grid_->setData(erased, static_cast<Index>(size_));
    const bool usable = size_ > 0;
    for (QWidget* w : std::initializer_list<QWidget*>{grid_, address_, goto_, eightBit_, sixteenBit_, open_,
                                                      save_, fill_}) {
        w->setEnabled(usable);
    }
    // Read and write also stay disabled while a transfer is still running.
    read_->setEnabled(usable && transfer_ == Transfer::kNone);
    write_->setEnabled(usable && transfer_ == Transfer::kNone);
    retranslate();
    viewChanged();
    panes_[1]->clear();
    panes_[2]->setText(qs(volumeText(size_, chinese())));
}

void DataFlashEditor::retranslate() {
    const bool zh = chinese();
    addressLabel_->setText(qs(gotoAddressLabel(size_, zh)));
    address_->setAccessibleName(addressLabel_->text());
    goto_->setText(qs(editorText(EditorText::kGoto, zh)));
    eightBit_->setText(qs(editorText(EditorText::kEightBit, zh)));
    sixteenBit_->setText(qs(editorText(EditorText::kSixteenBit, zh)));
    open_->setText(qs(editorText(EditorText::kOpenFile, zh)));
    save_->setText(qs(editorText(EditorText::kSaveToFile, zh)));
    fill_->setText(qs(editorText(EditorText::kFillData, zh)));
    write_->setText(qs(editorText(EditorText::kWriteData, zh)));
    read_->setText(qs(editorText(EditorText::kReadData, zh)));
    grid_->setChinese(zh);
}

void DataFlashEditor::viewChanged() {
    panes_[0]->setText(qs(interfaceModeText(app_.view().interface, chinese())));
}

// Runs after the dialog closes: it cancels an open fill dialog, drops the grid's bytes and resets
// the address field. transfer_ is left as it is.
void DataFlashEditor::done(int result) {
    QDialog::done(result);
    fillDialog_->reject();
    grid_->setData({}, static_cast<Index>(size_));
    address_->setText(QStringLiteral("0x0000"));
    // A transfer still running belongs to the model, which ends it and
    // closes its transport whether the editor shows or not.
}

void DataFlashEditor::setStatus(const std::string& text) {
    panes_[1]->setText(qs(text));
}

// The box deletes itself when closed, and open() shows it without blocking the caller.
void DataFlashEditor::showMessage(QWidget* parent, const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("ZYNISPTool"), qs(text), QMessageBox::Ok,
                                parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// The header row is rewritten for 8 or 16 columns to match the grid.
void DataFlashEditor::setBytesPerRow(int bytesPerRow) {
    grid_->model().setBytesPerRow(bytesPerRow);
    grid_->relayout();
    header_->setText(qs(columnHeader(bytesPerRow)));
}

void DataFlashEditor::gotoAddress() {
    // checkGoto compares the address with size_ and with the bytes the grid holds. Past size_ gets
    // both a box and a status line; past the loaded data gets only a status line.
    const std::uint32_t address = parseMaskedHex(address_->text().toStdString(), 4);
    switch (checkGoto(address, size_, grid_->data().size())) {
        case GotoCheck::kBeyondSize:
            showMessage(this, editorText(EditorText::kAddressBeyondSize, chinese()));
            setStatus(editorText(EditorText::kAddressBeyondSize, chinese()));
            return;
        case GotoCheck::kNotEnoughData:
            setStatus(editorText(EditorText::kNotEnoughData, chinese()));
            return;
        case GotoCheck::kOk:
            break;
    }
    grid_->model().scrollTo(address);
    grid_->relayout();
    grid_->setFocus();
    setStatus(gotoDoneText(address, chinese()));
}

// --- files --------------------------------------------------------------------------

void DataFlashEditor::openFile() {
    // The last argument is false here and true in saveFile. The dialog's signals are connected
    // before it opens, so a chosen file reaches loadFile.
    QFileDialog* dialog = fileDialogs_(this, kBinFilter, false);
    connect(dialog, &QFileDialog::fileSelected, this, &DataFlashEditor::loadFile);
    connect(dialog, &QDialog::rejected, this,
            [this] { setStatus(editorText(EditorText::kOpenCanceled, chinese())); });
    dialog->open();
}

void DataFlashEditor::loadFile(const QString& path) {
    // The file is loaded against size_; bytesRead is shown in the status text.
    const DataFlashFile file = loadDataFlashFile(localPath(path), size_);
    switch (file.status) {
        case DataFlashFile::Status::kNotBin:
            setStatus(editorText(EditorText::kNotBinFile, chinese()));
            return;
        case DataFlashFile::Status::kUnreadable:
            setStatus(editorText(EditorText::kOpenFailed, chinese()));
            return;
        case DataFlashFile::Status::kLoaded:
            break;
    }
    grid_->setData(file.block, static_cast<Index>(size_));
    setStatus(openedFileText(QFileInfo(path).fileName().toStdString(), file.bytesRead, chinese()));
}

void DataFlashEditor::saveFile() {
    QFileDialog* dialog = fileDialogs_(this, kBinFilter, true);
    connect(dialog, &QFileDialog::fileSelected, this, &DataFlashEditor::writeFile);
    connect(dialog, &QDialog::rejected, this,
            [this] { setStatus(editorText(EditorText::kSaveCanceled, chinese())); });
    dialog->open();
}

void DataFlashEditor::writeFile(const QString& path) {
    // An empty result means no usable name, and nothing is written.
    const auto name = dataFlashSaveName(QFile::encodeName(path).toStdString());
    if (!name) {
        setStatus(editorText(EditorText::kNoFileName, chinese()));
        return;
    }
    const auto& held = grid_->data();
    // Writes at most size_ bytes; e.g. with size_ 512 and 256 bytes held, 256 bytes are written.
    const std::span<const std::uint8_t> bytes(held.data(), std::min(held.size(), size_));
    setStatus(
        editorText(platform::writeFileAtomically(*name, bytes) ? EditorText::kSaved : EditorText::kSaveFailed,
                   chinese()));
}

// --- fill -----------------------------------------------------------------------------

void DataFlashEditor::openFill() {
    fillDialog_->openFor(size_, chinese());
}

void DataFlashEditor::fillConfirmed() {
    const std::uint32_t start = parseMaskedHex(fillDialog_->startText().toStdString(), 4);
    const std::uint32_t end = parseMaskedHex(fillDialog_->endText().toStdString(), 4);
    // The box is parented to the fill dialog, which stays open so the values can be corrected.
    const auto refuse = [this](EditorText box, EditorText status) {
        showMessage(fillDialog_, editorText(box, chinese()));
        setStatus(editorText(status, chinese()));
    };
    switch (checkFill(start, end, size_)) {
        case FillCheck::kStartBeyondSize:
            return refuse(EditorText::kStartBeyondSizeBox, EditorText::kStartBeyondSizeStatus);
        case FillCheck::kEndBeyondSize:
            return refuse(EditorText::kEndBeyondSizeBox, EditorText::kEndBeyondSizeStatus);
        case FillCheck::kEndBeforeStart:
            return refuse(EditorText::kEndBeforeStartBox, EditorText::kEndBeforeStartStatus);
        case FillCheck::kOk:
            break;
    }
    // The fill value is parsed with width 2, the start and end with width 4.
    const auto value = static_cast<std::uint8_t>(parseMaskedHex(fillDialog_->valueText().toStdString(), 2));
    // fillBlock builds the new block from the current one, and the view then scrolls to the fill's
    // start.
    grid_->setData(fillBlock(grid_->data(), size_, start, end, value), static_cast<Index>(size_));
    grid_->model().scrollTo(start);
    grid_->relayout();
    grid_->setFocus();
    // The fill dialog closes only after a fill that passed checkFill.
    fillDialog_->accept();
}

// --- transfers --------------------------------------------------------------------------

void DataFlashEditor::readData() {
    // The buttons are disabled only if app_ reports the read as started.
    if (app_.readDataFlash()) {
        setTransfer(Transfer::kRead);
    }
}

void DataFlashEditor::writeData() {
    // Sends the bytes the grid holds now.
    if (app_.writeDataFlash(grid_->data())) {
        setTransfer(Transfer::kWrite);
    }
}

void DataFlashEditor::setTransfer(Transfer transfer) {
    transfer_ = transfer;
    // Idle also requires a non-zero size, matching what applyShow enables.
    const bool idle = transfer == Transfer::kNone && size_ > 0;
    read_->setEnabled(idle);
    write_->setEnabled(idle);
}

void DataFlashEditor::operationFinished(Operation operation, bool success) {
    // Ignores other operations and any finish this editor did not start.
    if (operation != Operation::kDataFlash || transfer_ == Transfer::kNone) {
        return;
    }
    // The data read shows only in the editor that asked for it; closing it
    // meanwhile forgot the block the read was for.
    if (transfer_ == Transfer::kRead && success && isVisible()) {
        grid_->setData(app_.dataFlash(), static_cast<Index>(size_));
    }
    // The transfer ends whether it succeeded or not and whether the editor is visible or not, so
    // the buttons come back either way.
    setTransfer(Transfer::kNone);
}

}  // namespace zyn::isp::editors
