/*
 * Runs one download or verify at a time on a worker thread and keeps the counters the view shows.
 * Every start first passes beginStart, which does the busy test, collects the option words and
 * checks the file and images. Download then picks a route with chooseWorker, opens the interface
 * for the tool's own workers, and hands control to startWorker. The worker calls BeginRound,
 * ReportDeviceResult and LogRoundSummary, then EndRound, which closes the interface and clears the
 * busy flag. Stop is called from another thread while a worker runs, so the USB handle and the
 * counters each have their own mutex.
 */
#include "isptool/core/download_session.h"

#include "isptool/core/text_format.h"
#include "platform/files/file_io.h"

namespace zyn::isp {

// Picks the English or the Chinese text according to the log's language, for messages in member
// functions.
#define TR(en, zh) ZYN_TR(log_.chinese(), en, zh)

std::optional<Route> chooseWorker(std::uint32_t interfaceType, std::int32_t series, bool useIspLib,
                                  bool ownProtocolDevice) {
    // Only series 0 to 5 and interface types 0 to 2 are routed; anything else has no route.
    if (series < 0 || series >= kSeriesCount || interfaceType > kInterfaceNetwork) {
        return std::nullopt;
    }
    // The tool's own worker is tried when the library is off, or for a USB device marked as
    // own-protocol even with the library on; with useIspLib true on serial, the library is used.
    const bool own = !useIspLib || (interfaceType == kInterfaceUsb && ownProtocolDevice);
    if (own) {
        // A series with no own route for this interface falls through to the library on the same
        // transport.
        if (const auto route = ownRoute(series, interfaceType)) {
            return route;
        }
    }
    return Route{Family::kLibrary, interfaceType == kInterfaceUsb      ? Transport::kUsb
                                   : interfaceType == kInterfaceSerial ? Transport::kSerial
                                                                       : Transport::kNetwork};
}

DownloadSession::DownloadSession(IspState& state, RecordLog& log, SessionPort& port,
                                 platform::UserProfile* profile, UsbDeviceAccess* usb,
                                 SessionRoutines routines)
    : state_(state), log_(log), port_(port), profile_(profile), usb_(usb), routines_(std::move(routines)) {}

DownloadSession::~DownloadSession() {
    // Joins a running worker so that it never touches a destroyed session.
    waitForIdle();
}

void DownloadSession::waitForIdle() {
    // Joining from the worker's own thread would throw, so a call made there returns at once.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
        worker_.join();
    }
}

bool DownloadSession::preStartCheck(const std::string& userFile) {
    if (CheckUserFile(log_, userFile)) {
        return true;
    }
    // Verify sets this flag before calling Download; clearing it on refusal keeps the next
    // Download from running as a verify.
    blVerifyOnly = 0;
    return false;
}

bool DownloadSession::preflightImages() {
    if (PreflightImages(log_, state_.g_pCurChip, state_.g_dwSeriesIdx, port_.imageSources())) {
        return true;
    }
    blVerifyOnly = 0;
    return false;
}

bool CheckUserFile(RecordLog& log, const std::string& userFile) {
    const bool zh = log.chinese();
    const char* error = nullptr;
    // The checks run in order and only the first failure is logged, so an empty name reports the
    // missing name rather than a missing file.
    if (userFile.empty()) {
        error = ZYN_TR(zh, "Please input a file name", "请输入文件名");
    } else if (isFileNameTooLong(userFile)) {
        error = ZYN_TR(zh, "File name too long", "文件名太长");
    } else if (!platform::fileExists(userFile)) {
        error = ZYN_TR(zh, "File not exist", "文件不存在");
    } else if (!isFirmwareFileName(userFile)) {
        error = ZYN_TR(zh, "File type error", "文件格式错误");
    }
    if (error == nullptr) {
        return true;
    }
    log.ReportError(error);
    return false;
}

// The worker loads the images again and logs them; here only a refusal
// reaches the log.
bool PreflightImages(RecordLog& log, const ChipDesc* chip, std::int32_t series, ImageSources sources) {
    if (chip == nullptr) {
        return true;  // nothing to bound the image by: the worker refuses it
    }
    // A scratch state and a quiet log let the images be loaded without changing the real state or
    // filling the view's log.
    IspState scratch;
    scratch.g_pCurChip = chip;
    scratch.g_dwSeriesIdx = series;
    RecordLog quiet(log.chinese());
    sources.iapAddressChanged = nullptr;
    LoaderContext loader{quiet, scratch, nullptr, sources};
    FirmwareImage image;
    std::uint32_t capacity = chip->MaxFlashSize;
    const bool loaded =
        sources.iapEnabled ? BuildMergedImage(loader, image) : LoadUserImage(loader, capacity, image);
    if (loaded) {
        return true;
    }
    // Only the quiet log's red lines are passed on to the real log, each as an error.
    for (const LogLine& line : quiet.lines()) {
        if (line.colour == kLogRed) {
            log.ReportError(line.text);
        }
    }
    return false;
}

// The first steps of every start: nothing runs, the option words are
// collected, the files are checked and loaded. kStarted when it may go on.
DownloadSession::StartResult DownloadSession::beginStart() {
    // The busy test comes first: collecting the option words writes fields a
    // running worker reads.
    if (pDownThread_) {
        return StartResult::kBusy;
    }
    // A previous worker has called EndRound and is about to return.
    waitForIdle();
    // The refusal reason is cleared at every start, so lastRefusal describes this start alone.
    lastRefusal_ = Refusal::kNone;
    if (routines_.collectOptionWords) {
        routines_.collectOptionWords(*this);
    }
    if (!preStartCheck(port_.viewState().userFile) || !preflightImages()) {
        lastRefusal_ = Refusal::kInput;
        return StartResult::kRefused;
    }
    return StartResult::kStarted;
}

DownloadSession::StartResult DownloadSession::Download() {
    if (const StartResult begun = beginStart(); begun != StartResult::kStarted) {
        return begun;
    }
    const SessionViewState view = port_.viewState();
    port_.setProgress(0);

    const bool useIspLib = state_.g_blUseIspLib;
    bool ownProtocol = false;
    switch (dwDnInterType) {
        case kInterfaceUsb: {
            if (view.deviceItems.empty()) {
                log_.ReportError(TR("No USB Device", "没有USB设备"));
                lastRefusal_ = Refusal::kNoDevice;
                blVerifyOnly = 0;
                return StartResult::kRefused;
            }
            // A selection of -1 or past the end of the list gives 0xFFFFFFFF, which fails the
            // range test below just as the none entry 0 does.
            const bool selected = view.deviceSelection >= 0 &&
                                  static_cast<std::size_t>(view.deviceSelection) < view.deviceItems.size();
            std::uint32_t item =
                selected ? view.deviceItems[static_cast<std::size_t>(view.deviceSelection)] : 0xFFFFFFFFu;
            if (item == kNoUsbDevice || item > kUsbDevices) {
                log_.ReportError(TR("Please select a usb device", "未选择USB设备"));
                lastRefusal_ = Refusal::kNoDevice;
                blVerifyOnly = 0;
                return StartResult::kRefused;
            }
            dwDevIndex = item;
            // When no usbDeviceOwnProtocol routine is registered, the device counts as having no
            // own-protocol mark.
            ownProtocol = routines_.usbDeviceOwnProtocol && routines_.usbDeviceOwnProtocol(item);
            break;
        }
        case kInterfaceSerial:
            dwDevIndex = static_cast<std::uint32_t>(view.deviceSelection);
            break;
        case kInterfaceNetwork:
            sockTcp.reset();
            if (view.deviceItems.empty()) {
                log_.ReportError(TR("No network device", "没有网络设备"));
                lastRefusal_ = Refusal::kNoDevice;
                blVerifyOnly = 0;
                return StartResult::kRefused;
            }
            break;
        // An interface type outside 0 to 2 is refused without logging and leaves lastRefusal at
        // kNone.
        default:
            blVerifyOnly = 0;
            return StartResult::kRefused;
    }

    lastChoice_ = chooseWorker(dwDnInterType, state_.g_dwSeriesIdx, useIspLib, ownProtocol);
    // If there is no route, or no registered non-empty worker for its family, the result is
    // kWorkerUnavailable and nothing is opened.
    auto worker = lastChoice_ ? routines_.workers.find(lastChoice_->family) : routines_.workers.end();
    if (worker == routines_.workers.end() || !worker->second) {
        blVerifyOnly = 0;
        return StartResult::kWorkerUnavailable;
    }
    const bool ownWorker = lastChoice_->family != Family::kLibrary;

    // Library routes open no interface here; only the tool's own workers get a device, port or
    // socket opened by the session.
    if (ownWorker) {
        switch (dwDnInterType) {
            case kInterfaceUsb:
                // dwDevIndex is 1-based, so device 3 is opened as index 2 and OpenUsbDevice stores
                // 3 back.
                if (!OpenUsbDevice(dwDevIndex - 1)) {
                    log_.ReportError(TR("USB device open failure", "USB设备打开失败"));
                    lastRefusal_ = Refusal::kDeviceUnavailable;
                    blVerifyOnly = 0;
                    return StartResult::kRefused;
                }
                break;
            case kInterfaceSerial:
                // hComPort is emptied first, so a routine that returns true without opening a port
                // is still refused.
                hComPort.reset();
                if (!routines_.openSerialPort || !routines_.openSerialPort(*this) || !hComPort) {
                    port_.showMessage(TR("SSerial Port open failure,maybe is used.",
                                         "串口打开失败,串口有可能正被其他软件使用."));
                    lastRefusal_ = Refusal::kDeviceUnavailable;
                    blVerifyOnly = 0;
                    return StartResult::kRefused;
                }
                if (lastChoice_->family == Family::kKX55x && routines_.configureKX55xSerialPort) {
                    routines_.configureKX55xSerialPort(*this);
                }
                break;
            case kInterfaceNetwork:
                dwNetDevIndex = view.deviceSelection;
                if (!routines_.createNetSockets || !routines_.createNetSockets(*this)) {
                    lastRefusal_ = Refusal::kDeviceUnavailable;
                    blVerifyOnly = 0;
                    return StartResult::kRefused;
                }
                break;
            default:
                break;
        }
    }

    startWorker(worker->second);
    return StartResult::kStarted;
}

DownloadSession::StartResult DownloadSession::AutoDownload() {
    if (const StartResult begun = beginStart(); begun != StartResult::kStarted) {
        return begun;
    }
    // Always uses the library worker over USB and opens no interface; dwDnInterType is left
    // unchanged.
    lastChoice_ = Route{Family::kLibrary, Transport::kUsb};
    auto worker = routines_.workers.find(Family::kLibrary);
    if (worker == routines_.workers.end() || !worker->second) {
        return StartResult::kWorkerUnavailable;
    }
    port_.setProgress(0);
    startWorker(worker->second);
    return StartResult::kStarted;
}

void DownloadSession::startWorker(const std::function<void(DownloadSession&)>& entry) {
    // The running state clears the stop request, so it comes before the
    // worker can look at it.
    state_.g_blStopReq = false;
    port_.setRunning(true);
    // The flag is set before the thread exists, so a second start from the view gets kBusy at
    // once.
    pDownThread_ = true;
    // The lambda holds its own copy of entry, so the caller's function may go away once this
    // returns.
    worker_ = std::thread([this, entry] {
        entry(*this);
        // A worker that left without EndRound must not leave the view stuck
        // in the running state.
        if (pDownThread_) {
            EndRound();
        }
        if (routines_.sessionFinished) {
            routines_.sessionFinished();
        }
    });
}

DownloadSession::StartResult DownloadSession::Verify() {
    // The busy test comes before blVerifyOnly is set, so the mode of a running worker is not
    // changed.
    if (pDownThread_) {
        return StartResult::kBusy;
    }
    blVerifyOnly = 1;
    return Download();
}

void DownloadSession::Stop() {
    state_.g_blStopReq = true;
    {
        // A frame waiting for a silent chip or a stopped host ends now, not
        // at its time-out.
        std::lock_guard lock(usbHandleMutex_);
        // The handle is tested under the same mutex that closeInterface and OpenUsbDevice take, so
        // cancel never meets a handle that is being closed.
        if (hUsbDevice != kInvalidUsbHandle && usb_ != nullptr) {
            usb_->cancel(hUsbDevice);
        }
    }
    if (routines_.libraryStop) {
        routines_.libraryStop();
    }
}

void DownloadSession::ResetCount() {
    {
        std::lock_guard lock(countersMutex_);
        // Only the four totals are cleared; the counters of a running round are left alone.
        counters_.dwTotalCnt = counters_.dwRemainCnt = counters_.dwSuccCnt = counters_.dwFailCnt = 0;
    }
    for (auto c : {SessionPort::Counter::kTotal, SessionPort::Counter::kRemainder,
                   SessionPort::Counter::kSucc, SessionPort::Counter::kFailure}) {
        port_.showCounter(c, 0);
    }
    port_.setProgress(0);
}

void DownloadSession::BeginRound() {
    log_.SelectLine(-1);
    {
        std::lock_guard lock(countersMutex_);
        counters_.dwRoundDevCnt = 1;
        counters_.dwRoundRemain = 1;
    }
    // Flags 3 means bits 1 and 2: the total grows by the round's one device and the remainder
    // shows 1.
    RefreshCounters(3);
}

void DownloadSession::ReportDeviceResult(bool success) {
    {
        std::lock_guard lock(countersMutex_);
        (success ? counters_.dwRoundSucc : counters_.dwRoundFail) += 1;
        counters_.dwRoundRemain -= 1;
    }
    // 6 means remainder and success, 10 means remainder and failure; after a success the remainder
    // shows 0 and the success total grows by one.
    RefreshCounters(success ? 6 : 10);
}

void DownloadSession::RefreshCounters(std::uint32_t flags) {
    // New values are gathered under the lock and shown after it is released, so showCounter never
    // runs while countersMutex_ is held.
    std::vector<std::pair<SessionPort::Counter, std::uint32_t>> changed;
    {
        std::lock_guard lock(countersMutex_);
        // Bit 1 adds the round's device count to the total and bit 2 copies the round remainder;
        // bits 4 and 8 each add one to success or failure.
        if (flags & 1) {
            counters_.dwTotalCnt += counters_.dwRoundDevCnt;
            changed.emplace_back(SessionPort::Counter::kTotal, counters_.dwTotalCnt);
        }
        if (flags & 2) {
            counters_.dwRemainCnt = counters_.dwRoundRemain;
            changed.emplace_back(SessionPort::Counter::kRemainder, counters_.dwRemainCnt);
        }
        if (flags & 4) {
            counters_.dwSuccCnt += 1;
            changed.emplace_back(SessionPort::Counter::kSucc, counters_.dwSuccCnt);
        }
        if (flags & 8) {
            counters_.dwFailCnt += 1;
            changed.emplace_back(SessionPort::Counter::kFailure, counters_.dwFailCnt);
        }
    }
    for (const auto& [counter, value] : changed) {
        port_.showCounter(counter, value);
    }
}

void DownloadSession::LogRoundSummary(std::chrono::steady_clock::time_point start) {
    Counters c = counters();
    // exchange reads and clears the verify mode in one step, so the next round starts as a
    // download.
    const bool verify = blVerifyOnly.exchange(0) != 0;
    if (verify) {
        log_.AddLogLine(kLogDefault,
                        TR("Total verified:%d, %d succeed, %d failed", "本次校验总数:%d,成功数:%d,失败数:%d"),
                        static_cast<int>(c.dwRoundDevCnt), static_cast<int>(c.dwRoundSucc),
                        static_cast<int>(c.dwRoundFail));
    } else {
        log_.AddLogLine(kLogDefault,
                        TR("Total download:%d, %d succeed, %d failed", "本次下载总数:%d,成功数:%d,失败数:%d"),
                        static_cast<int>(c.dwRoundDevCnt), static_cast<int>(c.dwRoundSucc),
                        static_cast<int>(c.dwRoundFail));
    }
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Milliseconds are divided by 1000 and shown with three decimals, so 1234 ms logs as 1.234s.
    log_.AddLogLine(kLogDefault, TR("time used:%1.3fs", "<<<< 本次用时:%1.3fs"),
                    static_cast<double>(elapsed.count()) / 1000.0);
}

void DownloadSession::closeInterface() {
    // Resetting the port and socket pointers closes them; the USB handle is released from
    // exclusive use, closed and forgotten under the mutex that Stop also takes.
    hComPort.reset();
    sockTcp.reset();
    std::lock_guard lock(usbHandleMutex_);
    if (hUsbDevice != kInvalidUsbHandle && usb_ != nullptr) {
        usb_->setExclusive(hUsbDevice, false);
        usb_->close(hUsbDevice);
        hUsbDevice = kInvalidUsbHandle;
        dwDevIndex = kNoUsbDevice;
    }
}

void DownloadSession::EndRound() {
    // The view leaves the running state first, and pDownThread_ is cleared last, so no new start
    // begins while the interface is still closing.
    port_.setRunning(false);
    closeInterface();
    {
        std::lock_guard lock(countersMutex_);
        // The round counters go back to 0, while the totals remain for the next round.
        counters_.dwRoundDevCnt = counters_.dwRoundSucc = counters_.dwRoundFail = counters_.dwRoundRemain = 0;
    }
    blVerifyOnly = 0;
    pDownThread_ = false;
}

bool DownloadSession::OpenUsbDevice(std::uint32_t index) {
    // index is 0-based; without a UsbDeviceAccess the open fails just as it does for a device that
    // cannot be opened.
    const UsbHandle handle = usb_ != nullptr ? openOwnUsbDevice(*usb_, index) : kInvalidUsbHandle;
    if (handle == kInvalidUsbHandle) {
        // The log and dwDevIndex use the 1-based number, index + 1.
        log_.AddLogLine(kLogRed, TR("Device %d Opened failed", "第%d号设备打开失败"),
                        static_cast<int>(index + 1));
        return false;
    }
    std::lock_guard lock(usbHandleMutex_);
    hUsbDevice = handle;
    dwDevIndex = index + 1;
    return true;
}

void DownloadSession::continueCounters(std::uint32_t total, std::uint32_t succ, std::uint32_t fail) {
    std::lock_guard lock(countersMutex_);
    counters_.dwTotalCnt = total;
    counters_.dwSuccCnt = succ;
    counters_.dwFailCnt = fail;
}

DownloadSession::Counters DownloadSession::counters() const {
    std::lock_guard lock(countersMutex_);
    return counters_;
}

std::string routingWindowTitle(bool useIspLib) {
    return useIspLib ? "ZYNISPTool(V2.90)" : "ZYNISPTool(V2.90)(PBTV230)";
}

RoutingMenuState applyRoutingSeries(IspState& state, std::int32_t series) {
    // A series without own routes forces the library flag and disables the menu item; otherwise
    // the item is enabled, and checked when the library is off.
    if (!seriesTraits(series).own) {
        state.g_blUseIspLib = true;
        return {false, false};
    }
    return {true, !state.g_blUseIspLib};
}

void applyUsbListRouting(IspState& state, const std::vector<bool>& ownProtocolMarks) {
    // An empty list leaves the flag unchanged.
    for (bool own : ownProtocolMarks) {
        state.g_blUseIspLib = !own;
    }
}

}  // namespace zyn::isp
