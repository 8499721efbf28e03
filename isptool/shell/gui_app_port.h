#pragma once
// The application model's port in the desktop program. Calls come from
// workers, device notifications and the UI thread alike; each is recorded
// under a short lock and one queued call per event-loop turn hands the
// batch to the UI thread, which then reads the model's values. No caller
// ever waits for the UI thread, and a burst of log lines costs one update.

#include <QObject>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "isptool/app/app_port.h"
#include "isptool/shell/record_log_list.h"

namespace zyn::isp::shell {

class GuiAppPort : public QObject, public AppPort {
    Q_OBJECT
  public:
    struct Message {
        std::string caption;
        MessageIcon icon = MessageIcon::kInformation;
        std::string text;
    };
    struct Finished {
        Operation operation = Operation::kNone;
        bool success = false;
    };
    // What changed since the last batch.
    struct Batch {
        std::vector<LogChange> log;
        bool viewChanged = false;  // read the model's view values again
        std::vector<Message> messages;
        std::vector<Finished> finished;  // operations that ended, in order
        // A round of several devices: each device's latest progress, and
        // the devices that ended, in order.
        std::vector<std::pair<std::uint32_t, int>> deviceProgress;
        std::vector<DeviceResult> deviceResults;
    };
    using Sink = std::function<void(const Batch&)>;

    // The sink runs on the thread this port lives on.
    void setSink(Sink sink) { sink_ = std::move(sink); }

    void logLineAdded(std::size_t index, const LogLine& line) override;
    void logLineReplaced(std::size_t index, const LogLine& line) override;
    void logSelectionChanged(int index) override;
    void logCleared() override;
    void countersChanged(const CounterValues& counters) override;
    void progressChanged(int percent) override;
    void statusTextChanged(const std::string& text) override;
    void runningChanged(bool running) override;
    void messageRequested(const std::string& caption, MessageIcon icon, const std::string& text) override;
    void deviceListChanged() override;
    void viewChanged() override;
    void panelChanged(std::int32_t series) override;
    void operationFinished(Operation operation, bool success) override;
    void deviceProgressChanged(std::uint32_t number, int percent) override;
    void deviceFinished(const DeviceResult& result) override;

  private:
    void record(const std::function<void(Batch&)>& change);
    void flush();

    std::mutex mutex_;
    Batch pending_;
    bool posted_ = false;
    Sink sink_;
};

}  // namespace zyn::isp::shell
