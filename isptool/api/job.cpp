// A job: one request on a download session of its own. The session, its
// state (chip, stop flag), its record log and its USB device table belong to
// the job alone, so jobs on different devices never see each other's lines
// or stop flags.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "isptool/api/programming.h"
#include "isptool/core/text_format.h"
#include "isptool/protocols/own_workers.h"
#include "isptool/protocols/usb/kx375_device_access.h"
#include "isptool/protocols/usb/usb_dev_table.h"

namespace zyn::isp::api {

// Each default does nothing, so an observer overrides only the calls it cares about.
void JobObserver::lineAdded(const Job&, std::size_t, const LogLine&) {}
void JobObserver::lineChanged(const Job&, std::size_t, const LogLine&) {}
void JobObserver::progressChanged(const Job&, int) {}
void JobObserver::statusChanged(const Job&, const std::string&) {}
void JobObserver::messageShown(const Job&, const std::string&) {}
void JobObserver::iapStartFound(const Job&, const std::string&) {}
void JobObserver::finished(const Job&, const JobResult&) {}

namespace {

// The request's files in place of the view's file boxes.
ImageSources imageSourcesOf(const Request& request) {
    ImageSources sources;
    sources.userFile = request.images.userFile;
    sources.iapFile = request.images.iapFile;
    // With no chip the family code falls back to the KX56x series, the same fallback the engine
    // uses for its series index.
    sources.familyCode =
        seriesTraits(request.chip != nullptr ? request.chip->McuType : kSeriesKX56x).familyCode;
    sources.iapEnabled = request.images.iapEnabled;
    sources.iapAddressText = request.images.iapAddressText;
    return sources;
}

}  // namespace

bool checkImages(const Request& request, RecordLog& log) {
    // The `&&` runs the image preflight only after the user file has passed its check, so one bad
    // file gives one logged reason.
    return CheckUserFile(log, request.images.userFile) &&
           PreflightImages(log, request.chip, request.chip != nullptr ? request.chip->McuType : kSeriesKX56x,
                           imageSourcesOf(request));
}

std::string deviceLabel(const DeviceIdentity& device) {
    if (const auto* usb = std::get_if<UsbDevice>(&device)) {
        // USB device 3 gives "3#"; any other identity is a serial line and gives its port path.
        return formatText("%u#", static_cast<unsigned>(usb->number));
    }
    return std::get<SerialDevice>(device).port;
}

// The engine plays the session's view (SessionPort) and its log's listener, and passes what it
// hears to the job's observers on whichever thread calls it.
class Job::Engine : public SessionPort, public RecordLogObserver {
  public:
    Engine(Request request, std::vector<JobObserver*> observers)
        : request_(std::move(request)),
          observers_(std::move(observers)),
          log_(request_.chinese),
          env_(std::make_shared<OwnWorkerEnvironment>()) {
        log_.setObserver(this);
        const bool usb = std::holds_alternative<UsbDevice>(request_.device);
        if (usb) {
            const UsbDevice& device = std::get<UsbDevice>(request_.device);
            // Numbers run from 1, slots from 0: device 1 fills slot 0. A number of 0 or above
            // kEntries leaves the table empty, so the session finds no USB device.
            if (device.number >= 1 && device.number <= UsbDevTable::kEntries) {
                table_.setEntry(device.number - 1, {device.path, device.bootLoaderVersion, device.uid, 0,
                                                    device.ownProtocol ? 1u : 0u});
            }
        }
        // The own protocol: the outside library is not this job's to call.
        state_.g_blUseIspLib = false;
        state_.g_pCurChip = request_.chip;
        state_.g_dwSeriesIdx = request_.chip != nullptr ? request_.chip->McuType : kSeriesKX56x;

        env_->usbTable = &table_;
        // The KX55x run-after-power-on option holds only when the IAP image is enabled as well.
        env_->kx55xOptions = [this] {
            return Kx55xRunOptions{request_.options.runAfterDownload,
                                   request_.images.iapEnabled && request_.options.runIapAfterPowerOn};
        };
        env_->selectedPortName = [this](DownloadSession&) {
            const auto* serial = std::get_if<SerialDevice>(&request_.device);
            return serial != nullptr ? serial->port : std::string();
        };
        SessionRoutines routines;
        registerOwnWorkers(routines, env_);
        // The option words come from the request at the moment the session collects them, not from
        // a view.
        routines.collectOptionWords = [this](DownloadSession& s) { s.options = request_.options.words; };
        // The worker calls this when its round ends; it is the only path to finish for a job that
        // started.
        routines.sessionFinished = [this] { sessionEnded(); };
        session_ =
            std::make_unique<DownloadSession>(state_, log_, *this, nullptr, &usb_, std::move(routines));
        // The interface follows the device's kind: USB for a UsbDevice, serial otherwise.
        session_->dwDnInterType = usb ? kInterfaceUsb : kInterfaceSerial;
    }

    ~Engine() override {
        // Stop first, so a running transfer ends and the join below can return; the session is
        // destroyed only after the thread that uses it is joined.
        stop();
        if (thread_.joinable()) {
            thread_.join();
        }
        session_.reset();
        log_.setObserver(nullptr);
    }

    void start(const Job& job) {
        // job_ is set before the thread exists, so every observer call made from run has a job to
        // pass.
        job_ = &job;
        thread_ = std::thread([this] { run(); });
    }

    void stop() {
        // Holding startStop_ orders this with run's start block: a Stop before it keeps the
        // session from starting, and a Stop during it lands once the session is up.
        std::lock_guard lock(startStop_);
        stopAsked_ = true;
        if (session_) {
            session_->Stop();
        }
    }

    DownloadSession::StartResult waitForStart() {
        std::unique_lock lock(mutex_);
        // run stores startResult_ for every job, refused or started, so this wait always ends.
        ended_.wait(lock, [this] { return startResult_.has_value(); });
        return *startResult_;
    }

    JobResult wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return done_; });
        return result_;
    }

    bool finished() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

    const Request& request() const { return request_; }
    const RecordLog& log() const { return log_; }

    // SessionPort: the request stands in for the view's boxes.
    SessionViewState viewState() override {
        SessionViewState view;
        view.userFile = request_.images.userFile;
        if (const auto* usb = std::get_if<UsbDevice>(&request_.device)) {
            // Only a USB device fills the list; selection 0 picks that one entry, and a serial job
            // leaves the list empty.
            view.deviceItems = {usb->number};
        }
        view.deviceSelection = 0;
        return view;
    }
    ImageSources imageSources() override {
        ImageSources sources = imageSourcesOf(request_);
        // The IAP start the loader finds goes to the observers as iapStartFound, on the loading
        // thread.
        sources.iapAddressChanged = [this](const std::string& text) {
            for (JobObserver* o : observers_) {
                o->iapStartFound(*job_, text);
            }
        };
        return sources;
    }
    void showCounter(Counter, std::uint32_t) override {}
    void setProgress(int percent) override {
        for (JobObserver* o : observers_) {
            o->progressChanged(*job_, percent);
        }
    }
    void setStatusText(const std::string& text) override {
        for (JobObserver* o : observers_) {
            o->statusChanged(*job_, text);
        }
    }
    // Idle comes inside EndRound, before the round's counters are cleared.
    void setRunning(bool running) override {
        if (!running) {
            // A round with no successful device leaves succeeded_ false, so a job only succeeds
            // when its chip verified.
            succeeded_ = session_->counters().dwRoundSucc > 0;
        }
    }
    void showMessage(const std::string& text) override {
        for (JobObserver* o : observers_) {
            o->messageShown(*job_, text);
        }
    }

    // RecordLogObserver: the job's lines to its observers.
    void lineAdded(std::size_t index, const LogLine& line) override {
        for (JobObserver* o : observers_) {
            o->lineAdded(*job_, index, line);
        }
    }
    void lineReplaced(std::size_t index, const LogLine& line) override {
        for (JobObserver* o : observers_) {
            o->lineChanged(*job_, index, line);
        }
    }

  private:
    void run() {
        // The clock starts before any check, so a refusal's duration is measured too.
        start_ = std::chrono::steady_clock::now();
        // Stays kRefused for a missing chip or a Stop asked before the start, and run then
        // finishes the job itself.
        DownloadSession::StartResult started = DownloadSession::StartResult::kRefused;
        {
            // Under the lock a Stop cannot fall between the start and the
            // session's clearing of its stop flag: it waits and then lands.
            std::lock_guard lock(startStop_);
            if (request_.chip == nullptr) {
                log_.ReportError(ZYN_TR(log_.chinese(), "Please choose a chip", "请选择芯片"));
            } else if (!stopAsked_) {
                started = request_.action == Action::kVerify ? session_->Verify() : session_->Download();
            }
        }
        // Only reached with a chip, since the session is not called without one, so the name below
        // is never taken from a null pointer.
        if (started == DownloadSession::StartResult::kWorkerUnavailable) {
            log_.ReportError(formatText(
                ZYN_TR(log_.chinese(), "%s is not served by the tool's own protocol", "%s 不支持自有协议"),
                request_.chip->name.c_str()));
        }
        {
            std::lock_guard lock(mutex_);
            startResult_ = started;
        }
        // Wakes waitForStart; wait keeps sleeping until done_ is set.
        ended_.notify_all();
        // No worker runs for a job that did not start, so sessionEnded never comes and run must
        // finish the job here, with started left false.
        if (started != DownloadSession::StartResult::kStarted) {
            JobResult result;
            result.stopped = stopAsked_;
            result.refusal = session_->lastRefusal();
            finish(result);
        }
    }

    // The session's worker is done (on its thread).
    void sessionEnded() {
        JobResult result;
        result.started = true;
        result.success = succeeded_;
        // Taken from the session's own stop request flag, which a Stop during the transfer sets
        // through session_->Stop().
        result.stopped = state_.g_blStopReq;
        finish(result);
    }

    void finish(JobResult result) {
        result.duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
        // Observers hear finished before done_ is set, so wait() returns only after every observer
        // has had its last call.
        for (JobObserver* o : observers_) {
            o->finished(*job_, result);
        }
        {
            std::lock_guard lock(mutex_);
            result_ = result;
            done_ = true;
        }
        ended_.notify_all();
    }

    Request request_;
    std::vector<JobObserver*> observers_;
    const Job* job_ = nullptr;
    IspState state_;
    RecordLog log_;
    UsbDevTable table_;
    Kx375DeviceAccess usb_{&table_};
    std::shared_ptr<OwnWorkerEnvironment> env_;
    std::unique_ptr<DownloadSession> session_;
    // Written by setRunning at the round's end and read by sessionEnded.
    std::atomic<bool> succeeded_{false};
    std::chrono::steady_clock::time_point start_;

    std::mutex startStop_;
    std::atomic<bool> stopAsked_{false};
    mutable std::mutex mutex_;  // guards the result
    std::condition_variable ended_;
    // Empty until run has decided whether the session started.
    std::optional<DownloadSession::StartResult> startResult_;
    bool done_ = false;
    JobResult result_;
    std::thread thread_;
};

Job::Job(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
Job::~Job() = default;

const Request& Job::request() const {
    return engine_->request();
}
void Job::stop() {
    engine_->stop();
}
DownloadSession::StartResult Job::waitForStart() {
    return engine_->waitForStart();
}
JobResult Job::wait() {
    return engine_->wait();
}
bool Job::finished() const {
    return engine_->finished();
}
const RecordLog& Job::log() const {
    return engine_->log();
}

JobRunner::~JobRunner() {
    // Stopping every job first keeps waitAll from sitting through whole transfers.
    stopAll();
    waitAll();
}

std::shared_ptr<Job> JobRunner::start(Request request, std::vector<JobObserver*> observers) {
    std::shared_ptr<Job> job(
        new Job(std::make_unique<Job::Engine>(std::move(request), std::move(observers))));
    std::vector<std::shared_ptr<Job>> ended;
    {
        std::lock_guard lock(mutex_);
        // Jobs that have ended are let go (outside the lock: going joins
        // their threads), so a runner that lives all day does not grow.
        auto kept = std::partition(jobs_.begin(), jobs_.end(), [](const auto& j) { return !j->finished(); });
        ended.assign(std::make_move_iterator(kept), std::make_move_iterator(jobs_.end()));
        jobs_.erase(kept, jobs_.end());
        jobs_.push_back(job);
    }
    // Started only after the job is in jobs_, so a stopAll from another thread can reach it; the
    // lock is not held, so a long start blocks no other caller.
    job->engine_->start(*job);
    return job;
}

void JobRunner::stopAll() {
    std::lock_guard lock(mutex_);
    for (const auto& job : jobs_) {
        job->stop();
    }
}

void JobRunner::waitAll() {
    std::vector<std::shared_ptr<Job>> jobs;
    {
        std::lock_guard lock(mutex_);
        // The list is copied so the waits below run without the lock; jobs started after this copy
        // are not waited for.
        jobs = jobs_;
    }
    for (const auto& job : jobs) {
        job->wait();
    }
}

}  // namespace zyn::isp::api
