#pragma once
// The DataFlash editor: a modeless window showing the current chip's
// DataFlash in a hex edit control, with Goto, 8 or 16 bytes a row, .BIN
// files, Fill, and Read / Write through the application model. The model
// runs the transfer as an operation and tells its port when it ends; the
// main window forwards that to operationFinished().
//
// The main window opens it with openForCurrentChip() (Edit DataFlash,
// command 32775). Without a chip, or for a chip without DataFlash, the
// editor shows disabled.

#include <QDialog>
#include <functional>

#include "isptool/app/isp_app.h"

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zyn::isp::editors {

class FillDialog;
class HexEdit;

class DataFlashEditor : public QDialog {
    Q_OBJECT
  public:
    // Makes the dialog Open or Save shows for files of the filter, written
    // as the tool writes filters ("(*.BIN)|*.BIN||"); the editor connects
    // fileSelected and rejected and calls open(). The dialog deletes itself
    // when closed.
    using FileDialogMaker = std::function<QFileDialog*(QWidget* parent, const char* filter, bool save)>;

    DataFlashEditor(IspApp& app, FileDialogMaker fileDialogs, QWidget* parent = nullptr);
    ~DataFlashEditor() override;

    // Edit DataFlash: takes the current chip's DataFlash size and shows the
    // editor (a fresh block of erased bytes).
    void openForCurrentChip();
    std::size_t size() const { return size_; }
    HexEdit& grid() { return *grid_; }

    // The close box and Escape: hidden, the data forgotten.
    void done(int result) override;

  public slots:
    // The model's port: an operation ended (call on this thread).
    void operationFinished(zyn::isp::Operation operation, bool success);
    // The model's port: the main view changed; the interface pane follows.
    void viewChanged();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    enum class Transfer { kNone, kRead, kWrite };

    void applyShow();
    void retranslate();
    void setBytesPerRow(int bytesPerRow);
    void gotoAddress();
    void openFile();
    void saveFile();
    void loadFile(const QString& path);
    void writeFile(const QString& path);
    void openFill();
    void fillConfirmed();
    void readData();
    void writeData();
    void setTransfer(Transfer transfer);
    void setStatus(const std::string& text);
    void showMessage(QWidget* parent, const std::string& text);
    bool chinese() const { return app_.chinese(); }

    IspApp& app_;
    FileDialogMaker fileDialogs_;
    std::size_t size_ = 0;
    Transfer transfer_ = Transfer::kNone;

    QLabel* header_;
    HexEdit* grid_;
    QLabel* addressLabel_;
    QLineEdit* address_;
    QPushButton* goto_;
    QRadioButton* eightBit_;
    QRadioButton* sixteenBit_;
    QPushButton* open_;
    QPushButton* save_;
    QPushButton* fill_;
    QPushButton* write_;
    QPushButton* read_;
    QLabel* panes_[3];
    FillDialog* fillDialog_;
};

}  // namespace zyn::isp::editors
