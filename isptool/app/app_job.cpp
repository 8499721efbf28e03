// The model's Download and Verify on one device through the tool's own
// workers: a job of the programming API, whose lines, progress and end the
// model shows as the view's. The outside library and the network still run
// on the model's own session.

#include "isptool/app/isp_app.h"
#include "isptool/app/job_lines.h"
#include "isptool/app/run_values.h"

namespace zyn::isp {

class IspApp::SingleJob : public api::JobObserver {
  public:
    SingleJob(IspApp& app, Operation operation) : app_(app), operation_(operation), lines_(app.log_, 0) {}

    void lineAdded(const api::Job&, std::size_t index, const LogLine& line) override {
        std::lock_guard lock(mutex_);
        lines_.added(index, line);
    }
    void lineChanged(const api::Job&, std::size_t index, const LogLine& line) override {
        std::lock_guard lock(mutex_);
        lines_.changed(index, line);
    }
    void progressChanged(const api::Job&, int percent) override {
        {
            std::lock_guard lock(app_.mutex_);
            app_.view_.progress = percent;
        }
        app_.port_.progressChanged(percent);
    }
    void statusChanged(const api::Job&, const std::string& text) override { app_.setStatus(text); }
    void messageShown(const api::Job&, const std::string& text) override {
        app_.port_.messageRequested("ZYNISPTool", MessageIcon::kWarning, text);
    }
    void iapStartFound(const api::Job&, const std::string& text) override { app_.iapStartFound(text); }
    // A refused job is ended by the start itself.
    void finished(const api::Job&, const api::JobResult& result) override {
        if (!result.started) {
            return;
        }
        app_.countDevice(result.success);
        app_.finishOperation(operation_, result.success);
    }

  private:
    IspApp& app_;
    Operation operation_;
    std::mutex mutex_;
    JobLineCopy lines_;
};

// Whether the tool's own workers serve this start: the worker choice for the
// interface, the series, the routing and the chosen device's mark.
bool IspApp::ownWorkerServes() const {
    std::lock_guard lock(mutex_);
    const SessionViewState& view = run_->sessionView;
    const bool selected =
        view.deviceSelection >= 0 && static_cast<std::size_t>(view.deviceSelection) < view.deviceItems.size();
    bool ownMark = false;
    if (run_->interface == kInterfaceUsb) {
        const std::uint32_t item =
            selected ? view.deviceItems[static_cast<std::size_t>(view.deviceSelection)] : 0;
        // Without a device to name, the session refuses with its own words.
        if (item == DownloadSession::kNoUsbDevice || item > DownloadSession::kUsbDevices) {
            return false;
        }
        ownMark = usbTable_.ownProtocol(item);
    } else if (run_->interface == kInterfaceSerial && run_->portName.empty()) {
        return false;
    }
    const auto worker = chooseWorker(run_->interface, state_.g_dwSeriesIdx, state_.g_blUseIspLib, ownMark);
    return worker && (worker->family == Family::kKX56x || worker->family == Family::kKX55x);
}

api::UsbDevice IspApp::usbDeviceOf(std::uint32_t number) const {
    const UsbDevEntry entry = usbTable_.entry(number - 1);
    return {number, entry.szDevPath, entry.dwBtVersion, entry.abChipUid, entry.blOwnProtocol != 0};
}

// The device the run's values chose: the selected USB entry or serial port.
api::DeviceIdentity IspApp::runDevice() const {
    std::lock_guard lock(mutex_);
    if (run_->interface != kInterfaceUsb) {
        return api::SerialDevice{run_->portName};
    }
    const SessionViewState& view = run_->sessionView;
    return usbDeviceOf(view.deviceItems[static_cast<std::size_t>(view.deviceSelection)]);
}

// The request the run's values make for a device.
api::Request IspApp::runRequest(api::Action action, api::DeviceIdentity device) {
    std::lock_guard lock(mutex_);
    api::Request request;
    request.chip = state_.g_pCurChip;
    request.action = action;
    request.device = std::move(device);
    request.images.userFile = run_->sources.userFile;
    request.images.iapFile = run_->sources.iapFile;
    request.images.iapEnabled = run_->sources.iapEnabled;
    request.images.iapAddressText = run_->sources.iapAddressText;
    words_ = collectedWords(run_->panels);
    request.options.words = {words_.dwConfigV, words_.wKX55xCfg, words_.bVerifySet, words_.blSerailNoKeyDn,
                             words_.bBootPinNum};
    request.options.runAfterDownload = run_->panels.kx55x.runAfterDownload;
    request.options.runIapAfterPowerOn = run_->panels.kx55x.runIapAfterPowerOn;
    request.chinese = log_.chinese();
    return request;
}

DownloadSession::StartResult IspApp::startJob(Operation operation) {
    // The last job has told its observer everything before the observer goes.
    waitForJob();
    singleJob_ = std::make_shared<SingleJob>(*this, operation);
    const api::Action action =
        operation == Operation::kVerify ? api::Action::kVerify : api::Action::kDownload;
    auto job = jobs_.start(runRequest(action, runDevice()), {singleJob_.get()});
    {
        // Known before its start is decided, so a Stop meanwhile reaches it.
        std::lock_guard lock(jobMutex_);
        job_ = job;
    }
    const auto started = job->waitForStart();
    if (started != DownloadSession::StartResult::kStarted) {
        lastRefusal_ = job->wait().refusal;
        return started;
    }
    countRound();
    return started;
}

void IspApp::stopJob() {
    std::lock_guard lock(jobMutex_);
    if (job_) {
        job_->stop();
    }
}

void IspApp::waitForJob() {
    std::shared_ptr<api::Job> job;
    {
        std::lock_guard lock(jobMutex_);
        job = job_;
    }
    if (job) {
        job->wait();
    }
}

// The view's counters as a session's round counts them: one device more in
// all and remaining, then its end.
void IspApp::countRound() {
    CounterValues counters;
    {
        std::lock_guard lock(mutex_);
        view_.counters.total += 1;
        view_.counters.remainder = 1;
        counters = view_.counters;
    }
    port_.countersChanged(counters);
}

void IspApp::countDevice(bool success) {
    CounterValues counters;
    {
        std::lock_guard lock(mutex_);
        CounterValues& c = view_.counters;
        c.remainder = c.remainder > 0 ? c.remainder - 1 : 0;
        (success ? c.succ : c.failure) += 1;
        counters = c;
    }
    port_.countersChanged(counters);
}

}  // namespace zyn::isp
