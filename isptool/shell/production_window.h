#pragma once
// The production view: a window with one tile per attached USB boot loader
// (its number, UID, step, progress and result), the counters, Start and
// Stop for one round over every listed device, the station's automatic
// round on each arrival, and a lot's yield chart. Every round is the model's downloadDevices; the
// tiles show what the port reported, batched onto the UI thread.

#include <QFutureWatcher>
#include <QImage>
#include <QWidget>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "isptool/app/isp_app.h"
#include "isptool/app/station_arrivals.h"
#include "isptool/shell/gui_app_port.h"

class QCheckBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace zyn::isp::shell {

class ProductionWindow : public QWidget {
    Q_OBJECT
  public:
    explicit ProductionWindow(IspApp& app, QWidget* parent = nullptr);

    // The model's values again: the image, the buttons, the counters, the
    // tiles of the devices listed now; with auto start, a round over the
    // devices that arrived.
    void refresh();
    // The devices' lines, progress and ends of a round.
    void apply(const GuiAppPort::Batch& batch);
    // The texts in the model's language, then refresh().
    void retranslate();

  private:
    struct Tile {
        api::UsbDevice device;
        QFrame* frame = nullptr;
        QLabel* title = nullptr;
        QLabel* step = nullptr;
        QProgressBar* progress = nullptr;
        QLabel* result = nullptr;
        enum class State { kReady, kRunning, kSuccess, kFailure } state = State::kReady;
        QString failedStep;
    };

    void startRound(const std::vector<api::UsbDevice>& devices);
    Tile& tileFor(const api::UsbDevice& device);
    Tile* tileOf(std::uint32_t number);
    void removeTile(const std::string& path);
    void labelTile(Tile& tile);
    void showResult(Tile& tile);
    void layoutTiles();
    void showChart();

    // The lot's chart, drawn off the UI thread, or why the lot could not be read.
    struct Chart {
        QImage image;
        QString error;
    };

    IspApp& app_;
    StationArrivals arrivals_;
    QLabel* image_;
    QPushButton* start_;
    QPushButton* stop_;
    QCheckBox* autoStart_;
    std::array<QLabel*, 3> counterCaptions_{};
    std::array<QLineEdit*, 3> counters_{};
    QWidget* tileArea_;
    QGridLayout* tileGrid_;
    QLabel* lotCaption_;
    QLineEdit* lotSource_;
    QPushButton* showChart_;
    QLabel* chart_;
    QFutureWatcher<Chart> chartWatcher_;
    std::map<std::string, Tile> tiles_;  // by device interface path
};

}  // namespace zyn::isp::shell
