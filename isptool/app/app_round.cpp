// The application model's round of several USB devices at once: a session,
// a session port and a worker per device, counted together as one round and
// ended as one Download operation when the last worker is done.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>

#include "isptool/app/isp_app.h"
#include "isptool/core/text_format.h"

namespace zyn::isp {

#define TR(en, zh) ZYN_TR(log_.chinese(), en, zh)

class IspApp::DeviceRound {
  public:
    struct Device;

    // Each device's worker writes a log of its own, copied line by line into
    // the model's log: workers append to "the last line", which in one shared
    // log would be another device's.
    class LogCopy : public RecordLogObserver {
      public:
        explicit LogCopy(RecordLog& to) : to_(to) {}
        void lineAdded(std::size_t index, const LogLine& line) override {
            lines_[index] = {to_.AddLogLine(line.colour, "%s", line.text.c_str()), line.text};
        }
        void lineReplaced(std::size_t index, const LogLine& line) override {
            auto copied = lines_.find(index);
            if (copied == lines_.end() || !line.text.starts_with(copied->second.text)) {
                lineAdded(index, line);
                return;
            }
            to_.AppendToLogLine(copied->second.index, "%s",
                                line.text.substr(copied->second.text.size()).c_str());
            copied->second.text = line.text;
        }

      private:
        struct Copied {
            std::size_t index;
            std::string text;
        };
        RecordLog& to_;
        std::map<std::size_t, Copied> lines_;
    };

    // One device's session port: its own device list of one entry; counters
    // are the round's, progress and results go to the model's port by number.
    class DevicePort : public SessionPort {
      public:
        DevicePort(IspApp& app, DeviceRound& round, Device& device)
            : app_(app), round_(round), device_(device) {}
        // The run's values as the model's own session reads them, with this device alone listed.
        SessionViewState viewState() override {
            SessionViewState state = app_.sessionAdapter_->viewState();
            state.deviceItems = {device_.result.number};
            state.deviceSelection = 0;
            return state;
        }
        ImageSources imageSources() override { return app_.sessionAdapter_->imageSources(); }
        // Each session counts its one device; the round counts them all.
        void showCounter(Counter, std::uint32_t) override {}
        void setProgress(int percent) override { round_.progress(device_, percent); }
        void setStatusText(const std::string& text) override { app_.setStatus(text); }
        // Idle comes inside EndRound, before the round's counters are cleared.
        void setRunning(bool running) override {
            if (!running) {
                device_.succeeded = device_.session->counters().dwRoundSucc > 0;
            }
        }
        void showMessage(const std::string& text) override {
            app_.port_.messageRequested("ZYNISPTool", MessageIcon::kWarning, text);
        }

      private:
        IspApp& app_;
        DeviceRound& round_;
        Device& device_;
    };

    struct Device {
        DeviceResult result;
        int percent = 0;
        bool ended = false;
        std::atomic<bool> succeeded{false};
        std::chrono::steady_clock::time_point start;
        std::unique_ptr<RecordLog> log;
        std::unique_ptr<LogCopy> logCopy;
        std::unique_ptr<DevicePort> port;
        std::unique_ptr<DownloadSession> session;
    };

    DeviceRound(IspApp& app, DeviceRecorder record) : app_(app), record_(std::move(record)) {}
    // Every worker has ended (joined) before the devices go.
    ~DeviceRound() {
        for (auto& device : devices) {
            device->session.reset();
        }
    }

    void progress(Device& device, int percent) {
        int overall = 0;
        {
            std::lock_guard lock(mutex_);
            device.percent = percent;
            for (const auto& d : devices) {
                overall += d->percent;
            }
            overall /= static_cast<int>(devices.size());
        }
        app_.port_.deviceProgressChanged(device.result.number, percent);
        {
            std::lock_guard lock(app_.mutex_);
            app_.view_.progress = overall;
        }
        app_.port_.progressChanged(overall);
    }

    // A device's worker has ended (or its session never started one).
    void deviceEnded(Device& device) {
        DeviceResult result;
        {
            std::lock_guard lock(mutex_);
            device.result.success = device.succeeded;
            device.result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - device.start);
            result = device.result;
        }
        // Kept first, so a device whose record is lost is counted and reported failed.
        if (record_ && !record_(result)) {
            result.success = false;
        }
        bool last = false;
        std::uint32_t succ = 0, fail = 0;
        {
            std::lock_guard lock(mutex_);
            device.ended = true;
            device.result.success = result.success;
            last = --running_ == 0;
            for (const auto& d : devices) {
                succ += d->ended && d->result.success ? 1 : 0;
                fail += d->ended && !d->result.success ? 1 : 0;
            }
        }
        CounterValues counters;
        {
            std::lock_guard lock(app_.mutex_);
            CounterValues& c = app_.view_.counters;
            c.remainder = c.remainder > 0 ? c.remainder - 1 : 0;
            (result.success ? c.succ : c.failure) += 1;
            counters = c;
        }
        app_.port_.countersChanged(counters);
        app_.port_.deviceFinished(result);
        if (!last) {
            return;
        }
        app_.logRoundSummary(static_cast<std::uint32_t>(devices.size()), succ, fail, start_);
        app_.finishOperation(Operation::kDownload, fail == 0);
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
    }

    void started(std::size_t count) {
        std::lock_guard lock(mutex_);
        running_ = count;
        start_ = std::chrono::steady_clock::now();
    }

    void wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return done_; });
    }

    std::vector<std::unique_ptr<Device>> devices;

  private:
    IspApp& app_;
    DeviceRecorder record_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t running_ = 0;
    bool done_ = false;
    std::chrono::steady_clock::time_point start_;
};

void IspApp::logRoundSummary(std::uint32_t devices, std::uint32_t succ, std::uint32_t fail,
                             std::chrono::steady_clock::time_point start) {
    log_.AddLogLine(kLogDefault,
                    TR("Total download:%d, %d succeed, %d failed", "本次下载总数:%d,成功数:%d,失败数:%d"),
                    static_cast<int>(devices), static_cast<int>(succ), static_cast<int>(fail));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    log_.AddLogLine(kLogDefault, TR("time used:%1.3fs", "<<<< 本次用时:%1.3fs"),
                    static_cast<double>(elapsed.count()) / 1000.0);
}

DownloadSession::StartResult IspApp::downloadDevices(const std::vector<std::uint32_t>& numbers,
                                                     DeviceRecorder record) {
    if (numbers.empty()) {
        log_.ReportError(TR("No USB Device", "没有USB设备"));
        return DownloadSession::StartResult::kRefused;
    }
    for (const std::uint32_t number : numbers) {
        if (!usbTable_.ownProtocol(number)) {
            log_.ReportError(formatText(
                TR("%d# device is not served by the tool's own protocol", "%d号设备不支持自有协议"),
                static_cast<int>(number)));
            return DownloadSession::StartResult::kRefused;
        }
    }
    Operation idle = Operation::kNone;
    if (!operation_.compare_exchange_strong(idle, Operation::kDownload)) {
        return DownloadSession::StartResult::kBusy;
    }
    // The last round's workers have ended; their sessions go now.
    round_.reset();
    roundSucceeded_ = false;
    snapshotRun();
    auto round = std::make_shared<DeviceRound>(*this, std::move(record));
    for (const std::uint32_t number : numbers) {
        auto device = std::make_unique<DeviceRound::Device>();
        device->result.number = number;
        const UsbDevEntry entry = usbTable_.entry(number - 1);
        device->result.path = entry.szDevPath;
        device->result.bootLoaderVersion = entry.dwBtVersion;
        device->log = std::make_unique<RecordLog>(log_.chinese());
        device->logCopy = std::make_unique<DeviceRound::LogCopy>(log_);
        device->log->setObserver(device->logCopy.get());
        device->port = std::make_unique<DeviceRound::DevicePort>(*this, *round, *device);
        SessionRoutines routines;
        registerOwnWorkers(routines, ownEnv_);
        routines.collectOptionWords = [this](DownloadSession& s) { collectOptionWords(s); };
        DeviceRound::Device* raw = device.get();
        DeviceRound* owner = round.get();
        routines.sessionFinished = [owner, raw] { owner->deviceEnded(*raw); };
        device->session = std::make_unique<DownloadSession>(state_, log_, *device->port, &profile_,
                                                            &usbAccess_, std::move(routines));
        device->session->dwDnInterType = kInterfaceUsb;
        round->devices.push_back(std::move(device));
    }
    {
        std::lock_guard lock(mutex_);
        view_.running = true;
        view_.operation = Operation::kDownload;
        view_.counters.total += static_cast<std::uint32_t>(numbers.size());
        view_.counters.remainder = static_cast<std::uint32_t>(numbers.size());
        view_.progress = 0;
    }
    round->started(numbers.size());
    round_ = std::move(round);
    port_.countersChanged(view().counters);
    port_.runningChanged(true);
    port_.operationStarted(Operation::kDownload);
    notifyView();

    // The first start checks the files for all: a refusal there starts nothing.
    for (std::size_t i = 0; i < round_->devices.size(); ++i) {
        DeviceRound::Device& device = *round_->devices[i];
        device.start = std::chrono::steady_clock::now();
        const auto result = device.session->Download();
        if (result == DownloadSession::StartResult::kStarted) {
            continue;
        }
        if (i == 0 && device.session->lastRefusal() == DownloadSession::Refusal::kInput) {
            // Nothing started (the file check said why): the round is not counted.
            round_->devices.clear();
            round_.reset();
            {
                std::lock_guard lock(mutex_);
                view_.counters.total -= static_cast<std::uint32_t>(numbers.size());
                view_.counters.remainder = 0;
            }
            port_.countersChanged(view().counters);
            finishOperation(Operation::kDownload, false);
            return result;
        }
        // This device could not be opened (logged): it failed, the others go on.
        round_->deviceEnded(device);
    }
    return DownloadSession::StartResult::kStarted;
}

void IspApp::waitForRound() {
    if (round_) {
        round_->wait();
    }
}

std::vector<DeviceResult> IspApp::lastRoundResults() const {
    std::vector<DeviceResult> results;
    if (round_) {
        for (const auto& device : round_->devices) {
            results.push_back(device->result);
        }
    }
    return results;
}

}  // namespace zyn::isp
