#pragma once
// The main view: the series tabs with their panels, the device list, the
// file boxes, the download buttons, the record log and the counters. Every
// widget shows a value of the model's main view and every user action is a
// model call; the model decides what follows.

#include <QWidget>
#include <array>
#include <vector>

#include "isptool/app/isp_app.h"
#include "isptool/shell/record_log_list.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace zyn::isp::shell {

class DialogFolders;
class FileBrowseEdit;
class SeriesPanel;

class MainViewWidget : public QWidget {
    Q_OBJECT
  public:
    // Runs the view's first update: the boxes from the profile, the tabs,
    // the first series applied. The file boxes' dialogs open where
    // `folders` says.
    MainViewWidget(IspApp& app, DialogFolders& folders, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // Shows the model's current values.
    void refresh();
    // Sets every text of the view in the model's language; what the user
    // set stays as it is.
    void retranslate();
    RecordLogList* log() const { return log_; }
    SeriesPanel* panel(std::int32_t series) const { return panels_.at(static_cast<std::size_t>(series)); }
    // The Open command's file goes into the user program file box.
    void setUserFile(const QString& file);

  private:
    void buildTabs();
    void filesEdited();

    IspApp& app_;
    QTabWidget* tabs_;
    std::array<SeriesPanel*, kSeriesCount> panels_{};
    QGroupBox* downloadGroup_;
    QLabel* deviceCaption_;
    QComboBox* devices_;
    std::vector<DeviceListEntry> shownDevices_;
    QPushButton* search_;
    QCheckBox* autoDownload_;
    QLabel* userCaption_;
    QLabel* iapCaption_;
    QLabel* dataFlashCaption_;
    FileBrowseEdit* userFile_;
    FileBrowseEdit* iapFile_;
    FileBrowseEdit* dataFlashFile_;
    QPushButton* download_;
    QPushButton* stop_;
    QGroupBox* logGroup_;
    RecordLogList* log_;
    std::array<QLabel*, 4> counterCaptions_{};
    std::array<QLineEdit*, 4> counters_{};
    QPushButton* clearRecord_;
    QPushButton* resetCount_;
};

}  // namespace zyn::isp::shell
