// The application model's round of several USB devices at once: one job of
// the programming API per device, counted together as one round and ended
// as one Download operation when the last job is done.

#include <algorithm>
#include <condition_variable>

#include "isptool/app/isp_app.h"
#include "isptool/app/job_lines.h"
#include "isptool/app/run_values.h"
#include "isptool/core/text_format.h"

namespace zyn::isp {

#define TR(en, zh) ZYN_TR(log_.chinese(), en, zh)

namespace {

std::string lastErrorLine(const RecordLog& log) {
    const std::vector<LogLine> lines = log.lines();
    const auto error =
        std::find_if(lines.rbegin(), lines.rend(), [](const LogLine& l) { return l.colour == kLogRed; });
    return error != lines.rend() ? error->text : std::string();
}

}  // namespace

// Each job writes a log of its own, whose lines are copied whole into the
// model's log as they come: jobs append to their own last line, which in a
// shared log would be another device's.
class IspApp::DeviceRound : public api::JobObserver {
  public:
    struct Device {
        DeviceResult result;
        int percent = 0;
        bool ended = false;
        std::unique_ptr<JobLineCopy> lines;
    };

    DeviceRound(IspApp& app, DeviceRecorder record) : app_(app), record_(std::move(record)) {}
    // The runner's end stops nothing that has ended and waits for every job.
    ~DeviceRound() override { runner_.waitAll(); }

    void start(std::vector<api::Request> requests) {
        {
            std::lock_guard lock(mutex_);
            running_ = requests.size();
            start_ = std::chrono::steady_clock::now();
            for (const api::Request& request : requests) {
                auto device = std::make_unique<Device>();
                const auto& usb = std::get<api::UsbDevice>(request.device);
                device->result.number = usb.number;
                device->result.path = usb.path;
                device->result.bootLoaderVersion = usb.bootLoaderVersion;
                device->lines = std::make_unique<JobLineCopy>(app_.log_, usb.number);
                devices_.push_back(std::move(device));
            }
        }
        for (api::Request& request : requests) {
            // Started outside the lock: the job's log reports to the round
            // under its own lock. A Stop that came before the start is passed
            // on here; one that comes later finds the job among the runner's.
            auto job = runner_.start(std::move(request), {this});
            bool stopped = false;
            {
                std::lock_guard lock(mutex_);
                stopped = stopped_;
            }
            if (stopped) {
                job->stop();
            }
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        runner_.stopAll();
    }

    void wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return running_ == 0; });
    }

    std::vector<DeviceResult> results() {
        std::lock_guard lock(mutex_);
        std::vector<DeviceResult> results;
        for (const auto& device : devices_) {
            results.push_back(device->result);
        }
        return results;
    }

    void lineAdded(const api::Job& job, std::size_t index, const LogLine& line) override {
        std::lock_guard lock(mutex_);
        deviceOf(job).lines->added(index, line);
    }
    void lineChanged(const api::Job& job, std::size_t index, const LogLine& line) override {
        std::lock_guard lock(mutex_);
        deviceOf(job).lines->changed(index, line);
    }
    void statusChanged(const api::Job&, const std::string& text) override { app_.setStatus(text); }
    void messageShown(const api::Job&, const std::string& text) override {
        app_.port_.messageRequested("ZYNISPTool", MessageIcon::kWarning, text);
    }
    void iapStartFound(const api::Job&, const std::string& text) override { app_.iapStartFound(text); }
    void progressChanged(const api::Job& job, int percent) override {
        std::uint32_t number = 0;
        int overall = 0;
        {
            std::lock_guard lock(mutex_);
            Device& device = deviceOf(job);
            device.percent = percent;
            number = device.result.number;
            for (const auto& d : devices_) {
                overall += d->percent;
            }
            overall /= static_cast<int>(devices_.size());
        }
        app_.port_.deviceProgressChanged(number, percent);
        {
            std::lock_guard lock(app_.mutex_);
            app_.view_.progress = overall;
        }
        app_.port_.progressChanged(overall);
    }
    void finished(const api::Job& job, const api::JobResult& outcome) override {
        DeviceResult result;
        // Read before the round's lock: the job's log reports to the round under its own.
        const std::string failedStep = outcome.success ? std::string() : lastErrorLine(job.log());
        {
            std::lock_guard lock(mutex_);
            Device& device = deviceOf(job);
            device.result.success = outcome.success;
            device.result.duration = outcome.duration;
            device.result.failedStep = failedStep;
            result = device.result;
        }
        // Kept first, so a device whose record is lost is counted and reported failed.
        if (record_ && !record_(result)) {
            result.success = false;
        }
        bool last = false;
        std::uint32_t succ = 0, fail = 0, count = 0;
        {
            std::lock_guard lock(mutex_);
            Device& device = deviceOf(job);
            device.ended = true;
            device.result.success = result.success;
            last = running_ == 1;
            for (const auto& d : devices_) {
                succ += d->ended && d->result.success ? 1 : 0;
                fail += d->ended && !d->result.success ? 1 : 0;
            }
            count = static_cast<std::uint32_t>(devices_.size());
        }
        app_.countDevice(result.success);
        app_.port_.deviceFinished(result);
        if (last) {
            app_.logRoundSummary(count, succ, fail, start_);
            app_.finishOperation(Operation::kDownload, fail == 0);
        }
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        ended_.notify_all();
    }

  private:
    // The caller holds mutex_. A job is known by the device its request names.
    Device& deviceOf(const api::Job& job) {
        const std::uint32_t number = std::get<api::UsbDevice>(job.request().device).number;
        for (const auto& device : devices_) {
            if (device->result.number == number) {
                return *device;
            }
        }
        // Every job of the round was made from one of its devices.
        std::abort();
    }

    IspApp& app_;
    DeviceRecorder record_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::size_t running_ = 0;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point start_;
    // Last: its jobs end before the devices they report to go.
    api::JobRunner runner_;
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
                                                     DeviceRecorder record, DeviceImage image) {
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
    snapshotRun();
    std::vector<api::Request> requests;
    for (const std::uint32_t number : numbers) {
        requests.push_back(runRequest(api::Action::kDownload, usbDeviceOf(number)));
        if (image) {
            requests.back().images.userFile = image(number);
        }
    }
    // One check of the files for all: a refusal there starts nothing.
    if (!api::checkImages(requests.front(), log_)) {
        {
            std::lock_guard lock(mutex_);
            run_.reset();
        }
        operation_ = Operation::kNone;
        return DownloadSession::StartResult::kRefused;
    }
    auto round = std::make_shared<DeviceRound>(*this, std::move(record));
    {
        std::lock_guard lock(mutex_);
        view_.running = true;
        view_.operation = Operation::kDownload;
        view_.counters.total += static_cast<std::uint32_t>(numbers.size());
        view_.counters.remainder = static_cast<std::uint32_t>(numbers.size());
        view_.progress = 0;
    }
    {
        // The last round's jobs have ended; they go now.
        std::lock_guard lock(roundMutex_);
        round_ = round;
    }
    port_.countersChanged(view().counters);
    port_.runningChanged(true);
    port_.operationStarted(Operation::kDownload);
    notifyView();
    round->start(std::move(requests));
    return DownloadSession::StartResult::kStarted;
}

std::vector<api::UsbDevice> IspApp::listedUsbDevices() const {
    std::vector<api::UsbDevice> devices;
    for (const DeviceListEntry& entry : view().devices) {
        const std::uint32_t slot = entry.itemData - 1;
        if (slot < UsbDevTable::kEntries && usbTable_.occupied(slot)) {
            devices.push_back(usbDeviceOf(entry.itemData));
        }
    }
    return devices;
}

std::shared_ptr<IspApp::DeviceRound> IspApp::currentRound() const {
    std::lock_guard lock(roundMutex_);
    return round_;
}

void IspApp::stopRound() {
    if (auto round = currentRound()) {
        round->stop();
    }
}

void IspApp::waitForRound() {
    if (auto round = currentRound()) {
        round->wait();
    }
}

std::vector<DeviceResult> IspApp::lastRoundResults() const {
    auto round = currentRound();
    return round ? round->results() : std::vector<DeviceResult>{};
}

}  // namespace zyn::isp
