/*
 * Turns the user's commands into long operations and keeps the view's state for them. Only one
 * operation runs at a time: each start claims operation_ by changing it from kNone, copies the
 * live view and panels into run_ so workers read fixed values while the user edits, and
 * finishOperation clears run_, releases operation_ and tells the port. The nested adapters connect
 * the download session, the record log and the library's device routines to view_, which they
 * change under mutex_. Download and verify go to the session or an own job, and device rounds to
 * DeviceRound. Search, protection removal, debug start and configuration reads run their bodies on
 * operationThread_.
 */
#include "isptool/app/isp_app.h"

#include <algorithm>

#include "isptool/app/run_values.h"
#include "isptool/core/app_profile.h"
#include "isptool/core/series.h"
#include "isptool/core/text_format.h"
#include "isptool/panels/panel_fields.h"
#include "isptool/panels/read_configuration.h"
#include "isptool/protocols/net/net_download.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp {

#define TR(en, zh) ZYN_TR(log_.chinese(), en, zh)

namespace {

constexpr std::uint32_t kLogSuccess = 0xC89600;      // RGB(0, 150, 200)
constexpr std::uint32_t kLogProtectMode = 0x0000DC;  // RGB(220, 0, 0)

}  // namespace

// The session's port: values from the run's copy, notifications to the view.
class IspApp::SessionAdapter : public SessionPort {
  public:
    explicit SessionAdapter(IspApp& app) : app_(app) {}

    // While an operation runs, the session reads the values copied at its start; when none runs it
    // gets default-constructed ones, not the live view.
    SessionViewState viewState() override {
        std::lock_guard lock(app_.mutex_);
        return app_.run_ ? app_.run_->sessionView : SessionViewState{};
    }
    ImageSources imageSources() override {
        std::lock_guard lock(app_.mutex_);
        return app_.run_ ? app_.run_->sources : ImageSources{};
    }
    // The conditional picks one field as the target of the assignment, and any counter other than
    // total, remainder and succ lands in failure. The whole set is copied under the lock, and the
    // port is told after the lock is released.
    void showCounter(Counter counter, std::uint32_t value) override {
        CounterValues counters;
        {
            std::lock_guard lock(app_.mutex_);
            CounterValues& c = app_.view_.counters;
            (counter == Counter::kTotal       ? c.total
             : counter == Counter::kRemainder ? c.remainder
             : counter == Counter::kSucc      ? c.succ
                                              : c.failure) = value;
            counters = c;
        }
        app_.port_.countersChanged(counters);
    }
    void setProgress(int percent) override {
        {
            std::lock_guard lock(app_.mutex_);
            app_.view_.progress = percent;
        }
        app_.port_.progressChanged(percent);
    }
    void setStatusText(const std::string& text) override { app_.setStatus(text); }
    // The model reports running when an operation starts and idle when its
    // worker has ended; the end of a round records its result.
    void setRunning(bool running) override {
        if (!running && app_.session_) {
            app_.roundSucceeded_ = app_.session_->counters().dwRoundSucc > 0;
        }
    }
    void showMessage(const std::string& text) override {
        app_.port_.messageRequested("ZYNISPTool", MessageIcon::kWarning, text);
    }

  private:
    IspApp& app_;
};

// Forwards each record-log notification unchanged; these calls arrive while the log holds its
// lock.
class IspApp::LogAdapter : public RecordLogObserver {
  public:
    explicit LogAdapter(AppPort& port) : port_(port) {}
    void lineAdded(std::size_t index, const LogLine& line) override { port_.logLineAdded(index, line); }
    void lineReplaced(std::size_t index, const LogLine& line) override { port_.logLineReplaced(index, line); }
    void selectionChanged(int index) override { port_.logSelectionChanged(index); }
    void cleared() override { port_.logCleared(); }

  private:
    AppPort& port_;
};

// The device list as the library's routines fill it.
class IspApp::DeviceListAdapter : public DeviceListView {
  public:
    explicit DeviceListAdapter(IspApp& app) : app_(app) {}
    // The selection is reset with the list, so no index points past the emptied list.
    void clearDevices() override {
        {
            std::lock_guard lock(app_.mutex_);
            app_.view_.devices.clear();
            app_.view_.deviceSelection = -1;
        }
        app_.port_.deviceListChanged();
    }
    // The entry is appended under the lock, and the port is told once for each added device.
    void addDevice(const std::string& text, std::uint32_t itemData) override {
        {
            std::lock_guard lock(app_.mutex_);
            app_.view_.devices.push_back({text, itemData});
        }
        app_.port_.deviceListChanged();
    }
    void selectDevice(int index) override { app_.selectDevice(index); }

  private:
    IspApp& app_;
};

IspApp::IspApp(AppPort& port, IspLibrary& library, std::filesystem::path profileFile)
    : port_(port),
      library_(library),
      profile_(std::move(profileFile)),
      net_(std::make_shared<NetContext>()),
      ownEnv_(std::make_shared<OwnWorkerEnvironment>()),
      libraryEnv_(std::make_shared<LibraryWorkerEnvironment>()),
      logAdapter_(std::make_unique<LogAdapter>(port)),
      sessionAdapter_(std::make_unique<SessionAdapter>(*this)),
      deviceList_(std::make_unique<DeviceListAdapter>(*this)),
      settings_(defaultUiSettings()) {
    // The observer is set before anything below can write a line, so an error from the network
    // environment reaches the port.
    log_.setObserver(logAdapter_.get());
    // The option bridge gets a callback instead of values, so each use reads
    // collectLibraryOptions, which prefers the run's copy while an operation runs.
    libraryOptions_ = std::make_unique<LibraryOptions>(library_, log_, *sessionAdapter_,
                                                       [this] { return collectLibraryOptions(); });
    net_->wNetPort = loadNetPort(&profile_);
    // Set-ups that move the network download's ports or broadcast say so in
    // the environment; a value that cannot be used leaves the defaults.
    if (std::string error; !applyNetEnvironment(net_->settings, error)) {
        log_.ReportError(error);
    }
    listAdapters(0);
    // Must follow libraryOptions_: the library worker's environment takes its pointer, and the
    // session is created in registerWorkers.
    registerWorkers();
    view_.deviceListCaption = TR("Dev list", "设备列表");
    view_.windowTitle = routingWindowTitle(true);
}

IspApp::~IspApp() {
    // stop asks the session, the own job and the device round to end. waitForIdle then joins them
    // all, and only after that is the observer cleared, so lines written while stopping still
    // reach the port.
    stop();
    waitForIdle();
    log_.setObserver(nullptr);
}

// Every worker the session may start, registered once.
void IspApp::registerWorkers() {
    // Each environment callback locks mutex_ and reads run_ while an operation runs, otherwise the
    // live panels or an empty value.
    SessionRoutines routines;
    ownEnv_->usbTable = &usbTable_;
    // The IAP program runs after power-on only when the panel both enables IAP and asks for it to
    // run.
    ownEnv_->kx55xOptions = [this] {
        std::lock_guard lock(mutex_);
        const KX55xPanel& p = run_ ? run_->panels.kx55x : panels_.kx55x;
        return Kx55xRunOptions{p.runAfterDownload, p.iapEnabled && p.runIapAfterPowerOn};
    };
    ownEnv_->selectedPortName = [this](DownloadSession&) {
        std::lock_guard lock(mutex_);
        return run_ ? run_->portName : std::string();
    };
    registerOwnWorkers(routines, ownEnv_);

    libraryEnv_->options = libraryOptions_.get();
    libraryEnv_->dataFlashFile = [this] {
        std::lock_guard lock(mutex_);
        return run_ ? run_->dataFlashFile : std::string();
    };
    libraryEnv_->kx57xVerifyFlash = [this] {
        std::lock_guard lock(mutex_);
        return run_ ? run_->panels.kx57x.verifyFlash : panels_.kx57x.verifyFlash;
    };
    // The address is written as upper-case hex with no prefix (0x1F00 becomes "1F00"). It goes
    // through writeIapStart, not iapStartFound, so the library's option is not re-set from the
    // library's own report.
    libraryEnv_->showIapStart = [this](std::uint32_t address) { writeIapStart(formatText("%X", address)); };
    registerLibraryWorker(routines, libraryEnv_);

    registerNetWorker(routines, net_);
    routines.collectOptionWords = [this](DownloadSession& s) { collectOptionWords(s); };
    // operation_ is read when the session ends, so the result is reported under whichever
    // operation started it, with the round result that setRunning(false) recorded.
    routines.sessionFinished = [this] {
        const Operation op = operation_;
        finishOperation(op, roundSucceeded_);
    };
    // The session is created last, once every routine is in place.
    session_ = std::make_unique<DownloadSession>(state_, log_, *sessionAdapter_, &profile_, &usbAccess_,
                                                 std::move(routines));
}

bool IspApp::loadCatalogue(const std::filesystem::path& file) {
    if (LoadChipCatalogue(file, catalogue_)) {
        return true;
    }
    // A failed catalogue is reported in a message box as well as by the false result.
    port_.messageRequested("ZYNISPTool", MessageIcon::kError,
                           TR("The configuration file failed and the program will not function properly.",
                              "获取配置文件失败，程序将无法正常运行."));
    return false;
}

void IspApp::setLanguage(bool chinese) {
    // Worked out before setChinese, which would otherwise make the two values always equal.
    const bool changed = chinese != log_.chinese();
    log_.setChinese(chinese);
    // The tab is applied again, so the device list is rebuilt in the new
    // language (not while an operation uses it). The mode texts below are
    // set either way: a series without chips applies no interface.
    if (changed && !catalogue_.empty() && !busy()) {
        selectSeries(state_.g_dwSeriesIdx);
    }
    {
        std::lock_guard lock(mutex_);
        // Any interface value other than USB or serial is shown as network mode.
        switch (view_.interface) {
            case kInterfaceUsb:
                view_.modeText = TR("USB Mode", "USB下载模式");
                view_.deviceListCaption = TR("DeviceList", "USB设备列表");
                break;
            case kInterfaceSerial:
                view_.modeText = TR("Serial Mode", "串口下载模式");
                view_.deviceListCaption = TR("SerialPort", "串口设备列表");
                break;
            default:
                view_.modeText = TR("Network Mode", "网络下载模式");
                view_.deviceListCaption = TR("Device", "网络设备列表");
                break;
        }
    }
    notifyView();
}

// Returns a copy made under the lock, so callers on any thread read one consistent state.
MainView IspApp::view() const {
    std::lock_guard lock(mutex_);
    return view_;
}

SeriesPanels IspApp::panels() const {
    std::lock_guard lock(mutex_);
    return panels_;
}

std::optional<Route> IspApp::lastWorker() const {
    return session_->lastChoice();
}

std::vector<std::uint32_t> IspApp::downloadTypes(std::int32_t series) const {
    // The catalogue is read before the lock is taken. The panels are copied so that the model box
    // pointer refers to the local copy.
    const auto chips = chipsOfSeries(catalogue_, series);
    std::lock_guard lock(mutex_);
    SeriesPanels panels = panels_;
    const int* index = chipModelBox(panels, series);
    // A missing model box or an index outside the list gives no chip; for example, index 3 with
    // three chips yields nullptr.
    const ChipDesc* chip = index != nullptr && *index >= 0 && static_cast<std::size_t>(*index) < chips.size()
                               ? chips[static_cast<std::size_t>(*index)]
                               : nullptr;
    return downloadTypesOf(series, chip);
}

std::string IspApp::chipName() const {
    // Empty when no chip is current.
    const ChipDesc* chip = state_.g_pCurChip;
    return chip != nullptr ? chip->name : std::string();
}

// --- commands ----------------------------------------------------------------------

IspOptionSource IspApp::collectLibraryOptions() const {
    // While a run exists, every input comes from run_, including the selection and the library
    // device records taken at its start. Otherwise it comes from the live panels and view.
    std::lock_guard lock(mutex_);
    IspOptionSource source;
    IspOptionInputs& in = source.inputs;
    in.series = state_.g_dwSeriesIdx;
    in.chip = state_.g_pCurChip;
    int selection = view_.deviceSelection;
    const std::vector<LibraryDeviceRecord>* devices = &libraryDevices_;
    if (run_) {
        source.panels = run_->panels;
        in.dwDnInterType = run_->interface;
        in.userFile = run_->sources.userFile;
        in.iapFile = run_->sources.iapFile;
        in.dataFlashFile = run_->dataFlashFile;
        selection = run_->sessionView.deviceSelection;
        devices = &run_->libraryDevices;
    } else {
        source.panels = panels_;
        in.dwDnInterType = view_.interface;
        in.userFile = view_.userFile;
        in.iapFile = view_.iapFile;
        in.dataFlashFile = view_.dataFlashFile;
    }
    // The device fields are filled only for a selection inside the list. A selection of -1, or of
    // 5 with three records, leaves them at their defaults.
    if (selection >= 0 && static_cast<std::size_t>(selection) < devices->size()) {
        const LibraryDeviceRecord& device = (*devices)[static_cast<std::size_t>(selection)];
        in.netDeviceIdentity = device.netIdentity();
        in.bootLoaderVersion = device.versionDigits();
    }
    return source;
}

// The words as collected from these panel values; the caller holds mutex_.
OwnWorkerOptions IspApp::collectedWords(const SeriesPanels& panels) const {
    // Starts from the last collected words, so fields the collection leaves alone keep their
    // previous values. Each override that is set replaces its word. verifyConfig can only force
    // verification on, never off. With no current chip, the chip id passed is 0.
    OwnWorkerOptions words = words_;
    const ChipDesc* chip = state_.g_pCurChip;
    isp::collectOptionWords(state_.g_dwSeriesIdx, panels, chip != nullptr ? chip->chipid : 0, words);
    words.dwConfigV = overrides_.dwConfigV.value_or(words.dwConfigV);
    words.wKX55xCfg = overrides_.wKX55xCfg.value_or(words.wKX55xCfg);
    if (overrides_.verifyConfig) {
        words.bVerifySet = 1;
    }
    return words;
}

void IspApp::collectOptionWords(DownloadSession& s) {
    std::lock_guard lock(mutex_);
    // Collected from the live panels, not the run's copy. Five of the words are then copied into
    // the session's options.
    words_ = collectedWords(panels_);
    // The address the device is given comes from the profile, where the
    // panel's address box puts it.
    if (state_.g_dwSeriesIdx == kSeriesKX56x && words_.setIpAddress) {
        // The address goes into the profile while mutex_ is held.
        profile_.writeInt(kSectionNetSetting, kKeyIpAddress, static_cast<std::int32_t>(words_.ipAddress));
    }
    s.options.dwConfigV = words_.dwConfigV;
    s.options.wKX55xCfg = words_.wKX55xCfg;
    s.options.bVerifySet = words_.bVerifySet;
    s.options.blSerailNoKeyDn = words_.blSerailNoKeyDn;
    s.options.bBootPinNum = words_.bBootPinNum;
}

IspApp::OptionPreview IspApp::previewOptions() const {
    // collectLibraryOptions takes and releases mutex_ itself, so this lock is taken only
    // afterwards; std::mutex is not recursive. The preview leaves words_ and the session
    // untouched.
    IspOptionSource source = collectLibraryOptions();
    source.inputs.chinese = log_.chinese();
    OptionPreview preview;
    preview.filled = fillIspOptionRecord(source.panels, source.inputs, preview.record);
    std::lock_guard lock(mutex_);
    preview.words = collectedWords(panels_);
    return preview;
}

void IspApp::setWordOverrides(const WordOverrides& overrides) {
    std::lock_guard lock(mutex_);
    // Takes effect the next time the words are collected.
    overrides_ = overrides;
}

// The values a download reads while it runs.
void IspApp::snapshotRun() {
    // Replaces any earlier run copy. The port name is the selected entry's text, and stays empty
    // when nothing is selected or the selection is outside the list.
    std::lock_guard lock(mutex_);
    auto run = std::make_unique<RunValues>();
    const std::int32_t series = state_.g_dwSeriesIdx;
    run->panels = panels_;
    run->interface = view_.interface;
    run->dataFlashFile = view_.dataFlashFile;
    run->libraryDevices = libraryDevices_;
    run->sessionView.userFile = view_.userFile;
    for (const auto& entry : view_.devices) {
        run->sessionView.deviceItems.push_back(entry.itemData);
    }
    run->sessionView.deviceSelection = view_.deviceSelection;
    if (view_.deviceSelection >= 0 &&
        static_cast<std::size_t>(view_.deviceSelection) < view_.devices.size()) {
        run->portName = view_.devices[static_cast<std::size_t>(view_.deviceSelection)].text;
    }
    ImageSources& sources = run->sources;
    sources.userFile = view_.userFile;
    sources.iapFile = view_.iapFile;
    sources.familyCode = seriesTraits(series).familyCode;
    const IapBoxes iap = iapBoxes(run->panels, series);
    sources.iapEnabled = iap.enabled != nullptr && *iap.enabled;
    sources.iapAddressText = iap.address != nullptr ? *iap.address : std::string();
    // An IAP start found during the run goes through iapStartFound, so both the panel box and the
    // library's option take it.
    sources.iapAddressChanged = [this](const std::string& text) { iapStartFound(text); };
    // The network context takes these two flags from the live panels, not from the run copy.
    net_->runAfterDownload = panels_.kx56x.runAfterDownload;
    net_->blIsSetIpAddr = panels_.kx56x.setDeviceIp;
    run_ = std::move(run);
}

// A run found the IAP start in the IAP file: the panel's box shows it, and
// the outside library's options take it.
void IspApp::iapStartFound(const std::string& text) {
    // Writes the boxes first, so that setIspOption builds the library's record from the new
    // address.
    writeIapStart(text);
    libraryOptions_->setIspOption();
}

// A found IAP start goes back into the IAP address box of the series, which
// the library's option record reads.
void IspApp::writeIapStart(const std::string& text) {
    {
        // Both the live panels and the run's copy are written, so the running operation and later
        // runs see the same address. A series whose panels have no IAP address box is skipped.
        std::lock_guard lock(mutex_);
        const std::int32_t series = state_.g_dwSeriesIdx;
        if (IapBoxes box = iapBoxes(panels_, series); box.address != nullptr) {
            *box.address = text;
        }
        if (run_) {
            if (IapBoxes box = iapBoxes(run_->panels, series); box.address != nullptr) {
                *box.address = text;
            }
            run_->sources.iapAddressText = text;
        }
    }
    port_.panelChanged(state_.g_dwSeriesIdx);
}

DownloadSession::StartResult IspApp::startSession(Session kind) {
    // The claim comes first. If anything else runs, the exchange fails and kBusy returns with
    // nothing changed.
    Operation idle = Operation::kNone;
    if (!operation_.compare_exchange_strong(
            idle, kind == Session::kVerify ? Operation::kVerify : Operation::kDownload)) {
        return DownloadSession::StartResult::kBusy;
    }
    roundSucceeded_ = false;
    snapshotRun();
    // view() takes mutex_ itself, so it is called before the lock below.
    session_->dwDnInterType = view().interface;
    {
        std::lock_guard lock(mutex_);
        view_.running = true;
        view_.operation = operation_;
    }
    DownloadSession::StartResult result;
    // Auto download always goes to the session; download and verify go to an own job when an own
    // worker serves.
    if (kind != Session::kAuto && ownWorkerServes()) {
        result = startJob(operation_);
    } else {
        const CounterValues counted = view().counters;
        // The session counts on from the values the view shows instead of starting again from
        // zero.
        session_->continueCounters(counted.total, counted.succ, counted.failure);
        result = kind == Session::kVerify ? session_->Verify()
                 : kind == Session::kAuto ? session_->AutoDownload()
                                          : session_->Download();
        // Recorded only on the session path.
        lastRefusal_ = session_->lastRefusal();
    }
    // The port hears of the start only once the start succeeded.
    if (result == DownloadSession::StartResult::kStarted) {
        port_.runningChanged(true);
        port_.operationStarted(operation_);
        notifyView();
        return result;
    }
    {
        // A refused start undoes the view change and drops the run copy.
        std::lock_guard lock(mutex_);
        view_.running = false;
        view_.operation = Operation::kNone;
        run_.reset();
    }
    lastSucceeded_ = false;
    // Released last, so no other operation can start while the refusal is being undone.
    operation_ = Operation::kNone;
    return result;
}

DownloadSession::StartResult IspApp::download() {
    return startSession(Session::kDownload);
}

DownloadSession::StartResult IspApp::verify() {
    return startSession(Session::kVerify);
}

void IspApp::stop() {
    // The three ways an operation runs are all asked to stop, without checking which one is
    // running.
    session_->Stop();
    stopJob();
    stopRound();
}

void IspApp::resetCount() {
    session_->ResetCount();
}

bool IspApp::startOperation(Operation operation, std::function<bool()> body) {
    Operation idle = Operation::kNone;
    if (!operation_.compare_exchange_strong(idle, operation)) {
        return false;
    }
    // The previous body has already released operation_, but its thread must be joined before it
    // is replaced: assigning to a joinable std::thread calls std::terminate.
    if (operationThread_.joinable()) {
        operationThread_.join();
    }
    snapshotRun();
    // Cleared so that a Stop given to an earlier operation does not end this one.
    state_.g_blStopReq = false;
    {
        std::lock_guard lock(mutex_);
        view_.running = true;
        view_.operation = operation;
    }
    port_.runningChanged(true);
    port_.operationStarted(operation);
    notifyView();
    // The body's result is reported by finishOperation on this worker thread.
    operationThread_ = std::thread([this, operation, body = std::move(body)] {
        const bool success = body();
        finishOperation(operation, success);
    });
    return true;
}

void IspApp::finishOperation(Operation operation, bool success) {
    {
        std::lock_guard lock(mutex_);
        view_.running = false;
        view_.operation = Operation::kNone;
        run_.reset();
    }
    // Listings do not change the last success the other commands report.
    if (operation != Operation::kListing) {
        lastSucceeded_ = success;
    }
    // Released before the port is told, so a view reacting to runningChanged(false) can start the
    // next operation.
    operation_ = Operation::kNone;
    port_.runningChanged(false);
    port_.operationFinished(operation, success);
    notifyView();
}

void IspApp::waitForIdle() {
    // Not joined from the operation thread itself, where join throws std::system_error, for
    // example when a body's own call leads here.
    if (operationThread_.joinable() && operationThread_.get_id() != std::this_thread::get_id()) {
        operationThread_.join();
    }
    waitForRound();
    waitForJob();
    session_->waitForIdle();
}

bool IspApp::search() {
    // USB devices have no search, so the result is false.
    const std::uint32_t interface = view().interface;
    if (interface == kInterfaceUsb) {
        return false;
    }
    if (interface == kInterfaceSerial) {
        // Serial ports are listed right away on the calling thread and refused while an operation
        // runs. Network searches run as kSearch on the operation thread.
        if (busy()) {
            return false;
        }
        deviceList_->clearDevices();
        if (state_.g_blUseIspLib) {
            const LibraryEnumeration found = LibrarySerialList(*libraryOptions_, state_, *deviceList_, false);
            std::lock_guard lock(mutex_);
            // Kept so that collectLibraryOptions can match a selection to its device record.
            libraryDevices_ = found.devices;
        } else {
            std::vector<DeviceListEntry> entries;
            for (const auto& p : platform::listSerialPorts()) {
                // Own serial listing uses the port number as the item's data.
                entries.push_back({p.name, p.number});
            }
            setDevices(std::move(entries), 0);
        }
        return true;
    }
    if (state_.g_blUseIspLib) {
        return startOperation(Operation::kSearch, [this] {
            const LibraryEnumeration found = LibraryNetSearch(*libraryOptions_, *deviceList_);
            std::lock_guard lock(mutex_);
            libraryDevices_ = found.devices;
            return true;
        });
    }
    return startOperation(Operation::kSearch, [this] {
        net_->showDeviceList = [this](const std::vector<std::string>& texts) {
            std::vector<DeviceListEntry> entries;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                // Item data numbers the found devices from 1 by position: three texts get 1, 2 and
                // 3.
                entries.push_back({texts[i], static_cast<std::uint32_t>(i) + 1});
            }
            setDevices(std::move(entries), 0);
        };
        platform::NetSocket socket;
        // If the search socket cannot be started, the search ends as failed.
        if (!StartNetSearch(*net_, log_, socket)) {
            return false;
        }
        SearchNetDevices(*net_, log_, state_, nullptr, socket);
        return true;
    });
}

void IspApp::toggleRouting() {
    // Ignored while the menu is disabled or an operation runs.
    if (!view().routingMenuEnabled || busy()) {
        return;
    }
    setRouting(!state_.g_blUseIspLib);
}

void IspApp::setRouting(bool useIspLib) {
    if (busy()) {
        return;
    }
    const std::int32_t series = state_.g_dwSeriesIdx;
    state_.g_blUseIspLib = useIspLib;
    // The flags below read the state as applyRoutingSeries left it, not the argument.
    const RoutingMenuState menu = applyRoutingSeries(state_, series);
    {
        std::lock_guard lock(mutex_);
        libraryScanInstalled_ = state_.g_blUseIspLib;
        view_.routingMenuEnabled = menu.enabled;
        view_.routingMenuChecked = menu.checked;
        view_.windowTitle = routingWindowTitle(state_.g_blUseIspLib);
    }
    if (state_.g_blUseIspLib) {
        libraryOptions_->setIspOption();
    }
    notifyView();
}

int IspApp::librarySelection() const {
    std::lock_guard lock(mutex_);
    // During a run, this is the selection as it was when the run started.
    return run_ ? run_->sessionView.deviceSelection : view_.deviceSelection;
}

bool IspApp::removeProtection() {
    const std::int32_t series = state_.g_dwSeriesIdx;
    if (!seriesTraits(series).protection) {
        return false;
    }
    // The panel is set to its unprotected values before any device check, so it shows them even
    // when nothing is started.
    editPanels([series](SeriesPanels& p) {
        KX32Panel& panel = series == kSeriesKX32F ? p.kx32f : p.kx32v;
        for (auto& wrp : panel.wrp) {
            wrp = "FF";
        }
        panel.writeProtectBits = 0xFFFFFFFF;
    });
    const int selection = view().deviceSelection;
    // A serial search clears and rebuilds the list, so the earlier selection is chosen again
    // afterwards.
    if (view().interface == kInterfaceSerial) {
        search();
        selectDevice(selection);
    }
    // Checked after the serial search, which may have left the list without the chosen device.
    if (view().deviceSelection < 0) {
        // The trace alone left the user without a word on why nothing happened.
        DebugTrace("%s", TR("Please choose a device!", "请先选择设备"));
        log_.ReportError(TR("Please choose a device!", "请先选择设备"));
        return false;
    }
    return startOperation(Operation::kRemoveProtection, [this] {
        const bool ok = library_.removeProtection(librarySelection());
        if (ok) {
            log_.AddLogLine(kLogSuccess, "%s", TR("Succ to remove code-protect!", "解除读写保护成功!"));
            std::lock_guard lock(mutex_);
            // Re-enables download, which a configuration read disables when it finds read
            // protection.
            view_.downloadEnabled = true;
        } else {
            log_.ReportError(TR("Fail to remove code-protect!", "解除读写保护失败!"));
        }
        return ok;
    });
}

bool IspApp::startDebug() {
    const std::int32_t series = state_.g_dwSeriesIdx;
    if (!seriesTraits(series).debugStart) {
        return false;
    }
    // The selection is checked inside the body, after the library's option has been set.
    return startOperation(Operation::kStartDebug, [this, series] {
        const bool kx57x = series == kSeriesKX57x;
        const int index = librarySelection();
        libraryOptions_->setIspOption();
        if (index < 0) {
            // The trace alone left the user without a word on why it failed.
            DebugTrace("%s", TR("Please choose a device!", "请先选择设备"));
            log_.ReportError(TR("Please choose a device!", "请先选择设备"));
        }
        // With no selection, the library is not called and the failure line follows the error.
        const bool ok = index >= 0 && library_.startSimulation(index);
        if (ok) {
            log_.AddLogLine(
                kLogDefault, "%s",
                kx57x ? TR("Succ to sumilat", "开启仿真成功!") : TR("Succ to Debug", "启动调试成功!"));
        } else {
            log_.ReportError(kx57x ? TR("Fail to sumilat!", "开启仿真失败!")
                                   : TR("Fail to Debug!", "启动调试失败!"));
        }
        return ok;
    });
}

bool IspApp::readConfiguration() {
    const std::int32_t series = state_.g_dwSeriesIdx;
    if (!seriesTraits(series).protection) {
        return false;
    }
    // The device the list shows (the first when none is chosen): with two
    // chips attached, asking always the first read the other chip's bytes.
    const int device = std::max(view().deviceSelection, 0);
    return startOperation(Operation::kReadConfiguration,
                          [this, series, device] { return readConfigurationNow(series, device); });
}

bool IspApp::readConfigurationNow(std::int32_t series, int device) {
    // The panel is copied out, so the device read runs without mutex_ held. It is written back
    // only when the values were shown.
    KX32Panel panel;
    {
        std::lock_guard lock(mutex_);
        panel = series == kSeriesKX32F ? panels_.kx32f : panels_.kx32v;
    }
    const ReadConfigOutcome outcome = readKX32Configuration(
        series, series, panel,
        [this, device](KX32OptionBytes& bytes) { return library_.readConfiguration(device, bytes); });
    if (outcome.result != ReadConfigResult::kShown) {
        // A line of its own: the last line is the library's, which says why.
        log_.ReportError(readConfigFailureText(log_.chinese()));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        (series == kSeriesKX32F ? panels_.kx32f : panels_.kx32v) = panel;
        view_.chipReadProtected = outcome.readProtected;
        if (outcome.readProtected) {
            // Download stays disabled until protection is removed (see removeProtection).
            view_.downloadEnabled = false;
        }
    }
    if (outcome.readProtected) {
        log_.AddLogLine(kLogProtectMode, "%s", protectModeLine(log_.chinese()));
    }
    port_.panelChanged(series);
    return true;
}

void IspApp::clearLog() {
    log_.Clear();
}

std::optional<std::filesystem::path> IspApp::saveLog(const std::filesystem::path& chosen) {
    // The returned path is the normalised one actually written, or none when saving fails.
    const auto path = normaliseLogPath(chosen);
    if (!log_.SaveLog(path)) {
        return std::nullopt;
    }
    return path;
}

}  // namespace zyn::isp
