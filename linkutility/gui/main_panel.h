#pragma once
// The controls of the utility's window below its menu and toolbar: the
// target choices, the chip information list, the operation boxes, the
// firmware path, the Chip Flash view with its read choices, the result
// picture, progress, counters and log. It shows what operations report and
// hands out what the user chose; it runs nothing itself.

#include <QWidget>
#include <cstdint>
#include <vector>

#include "linkutility/core/operation_port.h"
#include "linkutility/core/probe_operations.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace zyn::isp::editors {
class HexEdit;
}

namespace zyn::linkutility::gui {

class MainPanel : public QWidget {
    Q_OBJECT
  public:
    explicit MainPanel(const QString& firmwarePath, QWidget* parent = nullptr);

    // What an operation takes when it starts.
    OperationSettings settings() const;
    int checkedFlags() const;  // kFlagErase | kFlagProgram | ... from the four boxes
    std::string readAddressText() const;
    std::string readSizeText() const;
    QString firmwarePath() const;
    // The path goes into the Firmware box with the caret at its end.
    void setFirmwarePath(const QString& path);

    // What operations report.
    void appendLog(const QString& line);
    void showPicture(ResultPicture picture);
    void setResultCollect(const QString& text);
    void setInfoValue(InfoRow row, const QString& value);
    void setProtectState(ProtectState state);
    void showMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
    void clearMemory();
    void clearLog();

    QProgressBar* progressBar() const { return progress_; }
    QPlainTextEdit* log() const { return log_; }

    // The Chip Flash view's width for 8, 16 and 32 bytes a row.
    static int chipFlashWidth(int bytesPerRow) { return bytesPerRow == 32 ? 1000 : 714; }

  signals:
    void clearLogClicked();
    void showAsciiToggled(bool shown);

  private:
    QWidget* targetBox();
    QWidget* infoBox();
    QWidget* operationBox();
    QWidget* flashBox();
    QWidget* resultBox();
    void setDataWidth(int index);
    void choosePreset(int index);

    QComboBox* series_ = nullptr;
    QComboBox* startAddress_ = nullptr;
    QComboBox* speed_ = nullptr;
    QTableWidget* info_ = nullptr;
    QCheckBox* erase_ = nullptr;
    QCheckBox* program_ = nullptr;
    QCheckBox* verify_ = nullptr;
    QCheckBox* reset_ = nullptr;
    QRadioButton* enableProtect_ = nullptr;
    QRadioButton* disableProtect_ = nullptr;
    QLineEdit* firmware_ = nullptr;
    QComboBox* readAddress_ = nullptr;
    QLineEdit* readSize_ = nullptr;
    QComboBox* dataWidth_ = nullptr;
    QCheckBox* showAscii_ = nullptr;
    isp::editors::HexEdit* hex_ = nullptr;
    QLabel* picture_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLineEdit* collect_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

}  // namespace zyn::linkutility::gui
