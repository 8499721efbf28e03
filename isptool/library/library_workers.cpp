/*
 * Runs one download through the outside ISP library. LibraryDownload refreshes the option record,
 * finds the selected device, loads the user image, then programs or verifies the flash and handles
 * the DataFlash before reporting the device result. LibraryDataFlash erases, or writes a file and
 * reads it back, or only verifies, comparing against a buffer prefilled with the series' erased
 * value. While the library programs, a ProgressTicker thread advances the progress bar.
 * registerLibraryWorker binds LibraryDownload and the library's stop call into the session
 * routines.
 */
#include "isptool/library/library_workers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "isptool/core/series.h"
#include "isptool/core/text_format.h"
#include "isptool/protocols/exchange/worker_support.h"
#include "platform/files/file_io.h"

namespace zyn::isp {
namespace {

// Needs a variable named `log` in scope, and picks the Chinese text when that log is in Chinese.
#define TR(en, zh) ZYN_TR(log.chinese(), en, zh)

constexpr std::uint32_t kLogTeal = 0xAAAA00;  // RGB(0, 170, 170)

// A missing or unplugged serial port fails at once: the wait for the chip
// asks again at this pace.
constexpr auto kDeviceAskInterval = std::chrono::milliseconds(150);

// While the library programs, the progress creeps from 75 towards 99 so the
// bar shows the tool is alive.
class ProgressTicker {
  public:
    // thread_ is declared last, so mutex_, wake_ and stopped_ exist before run() starts on the new
    // thread.
    explicit ProgressTicker(SessionPort& port) : port_(port), thread_([this] { run(); }) {}
    // Stops and joins the thread, so the ticker never outlives the scope that owns it.
    ~ProgressTicker() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    ProgressTicker(const ProgressTicker&) = delete;
    ProgressTicker& operator=(const ProgressTicker&) = delete;

  private:
    void run() {
        int percent = 75;
        std::unique_lock lock(mutex_);
        // wait_for returns false on each 500 ms timeout while not stopped. Each tick adds one
        // percent, so 75 reaches 99 after 24 ticks, about 12 seconds, and then holds.
        while (!wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopped_; })) {
            if (percent < 99) {
                port_.setProgress(++percent);
            }
        }
    }

    SessionPort& port_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread thread_;
};

std::string deviceLabel(const RecordLog& log, std::uint32_t interface, int index,
                        const LibraryDeviceRecord& device) {
    // Serial devices are named by their port, others by one-based index: index 2 gives "3#".
    if (interface == kInterfaceSerial) {
        return formatText(TR("%s#", "%s接口"), device.portName().c_str());
    }
    // The English lines say "device" themselves ("%s device download is complete").
    return formatText(TR("%d#", "第%d号设备"), index + 1);
}

// If the merged image cannot be built, the library is not asked to verify.
bool flashVerify(DownloadSession& s, IspLibrary& library, int index) {
    SessionImages images(s);
    FirmwareImage merged;
    return BuildMergedImage(images.loader(), merged) && library.flashVerify(index, merged.bytes());
}

bool flashProgram(DownloadSession& s, IspLibrary& library, int index) {
    SessionImages images(s);
    FirmwareImage merged;
    if (!BuildMergedImage(images.loader(), merged)) {
        return false;
    }
    // The ticker lives only for the library's programming call and is joined when it returns.
    ProgressTicker ticker(s.port());
    return library.flashProgram(index, merged.bytes());
}

// Neither clearing nor a DataFlash file: the DataFlash is left alone.
bool dataFlashUntouched(const LibraryWorkerEnvironment& env, const IspOptionRecord& record) {
    return record.u32(isp_record::kClearDataFlash) == 0 &&
           (!env.dataFlashFile || env.dataFlashFile().empty());
}

bool verifyDataFlashLogged(DownloadSession& s, const LibraryWorkerEnvironment& env, int index) {
    // Reads the record afresh; with nothing to do for the DataFlash the verify counts as passed
    // and nothing is logged.
    if (dataFlashUntouched(env, env.options->record())) {
        return true;
    }
    RecordLog& log = s.log();
    const bool ok = LibraryDataFlash(s, env, index, true);
    if (ok) {
        log.AddLogLine(kLogDarkBlue, TR("%d#Verify dataflash succ", "%d#校验DataFlash成功!"), index);
    } else {
        log.AddLogLine(kLogRed, TR("%d#Verify dataflash failure", "%d#校验DataFlash失败"), index);
    }
    return ok;
}

// Finds the device: waits for it on a serial line without key, else asks once.
// False when the run ends here (stopped or no answer).
bool findDevice(DownloadSession& s, IspLibrary& library, const IspOptionRecord& record, int index,
                LibraryDeviceRecord& device) {
    RecordLog& log = s.log();
    // On a serial line without key the device may appear later, so the library is asked every 150
    // ms until it answers or a stop is requested.
    if (s.dwDnInterType == kInterfaceSerial && record.u32(isp_record::kSerialNoKey) != 0) {
        log.AddLogLine(kLogDefault, "%s", TR("Wait device connect", ">>>>等待设备接入"));
        while (!library.getDeviceInfo(index, device)) {
            std::this_thread::sleep_for(kDeviceAskInterval);
            if (s.state().g_blStopReq) {
                // The stop request is consumed, so the next run does not end at once.
                s.state().g_blStopReq = false;
                log.AddLogLine(kLogDefault, "%s", TR("Cancel", "取消"));
                return false;
            }
        }
        return true;
    }
    if (index == 0) {
        DebugTrace("DevI==0");
    }
    // Other interfaces get one ask; a miss ends the run without a device result.
    if (library.getDeviceInfo(index, device)) {
        return true;
    }
    if (log.chinese()) {
        log.AddLogLine(kLogRed, ">>>>获取设备信息失败");
    } else {
        log.AddLogLine(kLogRed, "Faile to Get DeviceInfo #%d", index);
    }
    return false;
}

}  // namespace

std::uint8_t dataFlashFill(std::int32_t series, const IspOptionRecord& record) {
    const bool erasedZero =
        seriesTraits(series).dataFlashErasedZero ||
        (record.u8(isp_record::kSeriesCode) == kFamilyKX55x && record.u8(isp_record::kChipId) == 0x55);
    return erasedZero ? 0x00 : 0xFF;
}

bool LibraryDataFlash(DownloadSession& s, const LibraryWorkerEnvironment& env, int index, bool verifyOnly) {
    RecordLog& log = s.log();
    IspLibrary& library = env.options->library();
    const ChipDesc* chip = s.state().g_pCurChip;
    // Without a current chip the DataFlash size is unknown, so the step fails.
    if (chip == nullptr) {
        return false;
    }
    const IspOptionRecord record = env.options->record();
    if (dataFlashUntouched(env, record)) {
        return true;
    }
    const std::int32_t series = s.state().g_dwSeriesIdx;
    const std::uint8_t fill = dataFlashFill(series, record);
    // Both buffers start as erased DataFlash, so an erase writes a full buffer of the fill byte.
    std::vector<std::uint8_t> data(chip->MaxEepromSize, fill);
    std::vector<std::uint8_t> readBack(chip->MaxEepromSize, fill);

    const bool eraseOnly = record.u32(isp_record::kClearDataFlash) != 0;
    // An erase covers the whole DataFlash, while a file shortens the length to the file's size:
    // with a 512-byte DataFlash and a 100-byte file, 100 bytes are written and read back.
    std::size_t length = data.size();
    if (!eraseOnly) {
        const std::string file = env.dataFlashFile();
        if (!platform::fileExists(file)) {
            log.ReportError(TR("DataFlash file not exist", "DataFlash文件不存在"));
            return false;
        }
        // Reads at most the DataFlash size; EFBIG marks a file that is larger.
        const platform::FileReadResult read = platform::readWholeFile(file, data.size());
        if (!read.ok) {
            log.ReportError(read.error == EFBIG ? TR("Too large file", "加载的文件过大1")
                                                : TR("Open file error", "文件打开失败"));
            return false;
        }
        std::copy(read.bytes.begin(), read.bytes.end(), data.begin());
        length = read.bytes.size();
    }
    const bool kx57x = series == kSeriesKX57x;
    // The KX57x library keeps its ISP session open after a DataFlash transfer.
    const auto finish = [&](bool ok) {
        if (kx57x) {
            library.ispEnd(index);
        }
        return ok;
    };

    if (!verifyOnly) {
        log.AddLogLine(kLogGreen, "%s",
                       eraseOnly ? TR("DataFlash is erasing...", "正在擦除DataFlash...")
                                 : TR("DataFlash is writing...", "正在写入DataFlash..."));
        std::uint32_t done = 0;
        // done returns how many bytes the library handled, and fewer than length counts as a
        // timeout.
        if (!library.writeDataFlash(index, std::span(data.data(), length), eraseOnly, done)) {
            log.ReportError(TR("Failure.", "错误"));
            return finish(false);
        }
        if (done < length) {
            log.ReportError(TR("Timeout.", "超时"));
            return finish(false);
        }
        log.AppendToLogLine(RecordLog::kLastLine, "%s", TR("Succ", "完成"));
        // KX57x and erase-only runs stop after the write without reading back.
        if (kx57x || eraseOnly) {
            return finish(true);
        }
    }

    // Reached for verify-only runs and after a file write on other series.
    log.AddLogLine(kLogGreen, "%s", TR("DataFlash is verifying...", "正在校验DataFlash..."));
    std::uint32_t done = 0;
    if (!library.readDataFlash(index, std::span(readBack.data(), length), done)) {
        log.ReportError(TR("Failure.", "错误"));
        return finish(false);
    }
    // The read must return exactly length bytes before the contents are compared.
    if (done != length) {
        log.ReportError(TR("Length verify error.", "长度校验错误"));
        return finish(false);
    }
    if (!std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length), readBack.begin())) {
        log.ReportError(TR("Data error.", "内容校验错误"));
        return finish(false);
    }
    log.AppendToLogLine(RecordLog::kLastLine, "%s", TR("Succ", "完成"));
    return finish(true);
}

void LibraryDownload(DownloadSession& s, const LibraryWorkerEnvironment& env) {
    RecordLog& log = s.log();
    SessionPort& port = s.port();
    LibraryOptions& options = *env.options;
    IspLibrary& library = options.library();

    // A negative selection means no device is chosen in the list.
    const int index = port.viewState().deviceSelection;
    port.setProgress(0);
    if (index < 0) {
        port.showMessage(TR("Invalid device select.", "无效设备选择"));
        return;
    }

    // Refreshes the record from the view before any option is read.
    options.setIspOption();
    if (options.record().u32(isp_record::kIapEnabled) != 0) {
        SessionImages images(s);
        std::uint32_t iapStart = options.record().u32(isp_record::kIapAddress);
        // Starts from the record's IAP address and lets the loader overwrite it with a start found
        // in the image; the view then shows it, and the second setIspOption collects the view
        // again so the record carries it.
        ReadIapStartAddress(images.loader(), iapStart);
        if (env.showIapStart) {
            env.showIapStart(iapStart);
        }
        options.setIspOption();
    }
    // A copy for the rest of the run, so later changes to the shared record do not affect it.
    const IspOptionRecord record = options.record();

    LibraryDeviceRecord device;
    if (!findDevice(s, library, record, index, device)) {
        return;
    }

    port.setProgress(25);
    WorkerRound round(s);
    {
        SessionImages images(s);
        FirmwareImage user;
        // A user image that does not load still opens a round, so the failure is reported as a
        // device result.
        if (!images.loadUser(user)) {
            s.BeginRound();
            s.ReportDeviceResult(false);
            return;
        }
    }
    s.BeginRound();

    const ChipDesc* chip = s.state().g_pCurChip;
    const char* model = chip != nullptr ? chip->name.c_str() : "";
    switch (s.dwDnInterType) {
        case kInterfaceUsb:
            log.AddLogLine(kLogDefault, TR("Via usb download %s firmware", ">>>> USB接口下载%s程序"), model);
            break;
        case kInterfaceSerial:
            log.AddLogLine(kLogDefault, TR("Via serial download %s firmware", ">>>> 串口下载%s程序"), model);
            break;
        default:
            log.AddLogLine(kLogDefault, TR("Via net download %s firmware", ">>>> 网口下载%s程序"), model);
            break;
    }
    const std::string label = deviceLabel(log, s.dwDnInterType, index, device);
    log.AddLogLine(kLogDefault, TR("%s start downloading", "%s开始下载"), label.c_str());
    port.setProgress(50);
    // Progress is left at 75, the point the ticker creeps on from during programming.
    port.setProgress(75);

    const bool verifyOnly = s.blVerifyOnly != 0;
    bool ok = false;
    if (verifyOnly) {
        if (s.state().g_dwSeriesIdx == kSeriesKX57x) {
            // Without the panel callback a KX57x run verifies the flash.
            const bool verifyFlash = env.kx57xVerifyFlash ? env.kx57xVerifyFlash() : true;
            ok = verifyFlash ? flashVerify(s, library, index) : verifyDataFlashLogged(s, env, index);
        } else {
            // A DataFlash that does not match fails the device as well.
            const bool dataFlashOk = verifyDataFlashLogged(s, env, index);
            // Both verifies always run: the DataFlash result is taken first, so a flash mismatch
            // does not skip it.
            ok = flashVerify(s, library, index) && dataFlashOk;
        }
    } else {
        // The DataFlash is written before the flash; a DataFlash failure still lets the flash be
        // programmed but fails the device.
        const bool dataFlashOk = LibraryDataFlash(s, env, index, false);
        if (!dataFlashOk) {
            log.AddLogLine(kLogRed, TR("%d#Write dataflash failure", "%d#DataFlash写入失败"), index);
        }
        ok = flashProgram(s, library, index) && dataFlashOk;
    }

    if (ok) {
        port.setProgress(100);
        log.AddLogLine(kLogTeal, TR("%s device download is complete", "%s下载完成"), label.c_str());
    } else if (verifyOnly) {
        log.AddLogLine(kLogRed, TR("%s device verify is failure", "%s校验失败"), label.c_str());
    } else {
        log.AddLogLine(kLogRed, TR("%s device download is failure", "%s下载失败"), label.c_str());
    }
    s.ReportDeviceResult(ok);
}

void registerLibraryWorker(SessionRoutines& routines, std::shared_ptr<LibraryWorkerEnvironment> env) {
    // The lambdas share ownership of env, keeping it alive as long as the routines hold them.
    routines.workers[Family::kLibrary] = [env](DownloadSession& s) { LibraryDownload(s, *env); };
    routines.libraryStop = [env] { env->options->library().stop(); };
}

}  // namespace zyn::isp
