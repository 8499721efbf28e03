#pragma once
// A download session: one run of a download worker that programs (or only
// verifies) one chip and counts the result. The session chooses the worker
// for the interface, series and routing flag, prepares the interface, runs
// the worker on its own thread, and provides the routines every worker calls
// (BeginRound, ReportDeviceResult, LogRoundSummary, EndRound).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "isptool/core/isp_state.h"
#include "isptool/core/record_log.h"
#include "isptool/core/series.h"
#include "isptool/core/session_port.h"
#include "isptool/core/usb_device_access.h"
#include "platform/profile/user_profile.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp {

enum InterfaceType : std::uint32_t { kInterfaceSerial = 0, kInterfaceUsb = 1, kInterfaceNetwork = 2 };

// The route of a Download: the family and transport for the interface,
// series and routing flag. ownProtocolDevice is the USB device table's mark
// for the selected device (USB only). None for a series outside the table.
std::optional<Route> chooseWorker(std::uint32_t interfaceType, std::int32_t series, bool useIspLib,
                                  bool ownProtocolDevice);

// A listening socket the session owns while a round runs; destroying it
// closes it.
class OpenTransport {
  public:
    virtual ~OpenTransport() = default;
};

// Option words of the active panel, collected before every session.
struct SessionOptions {
    std::uint32_t dwConfigV = 0;  // KX56x option word
    std::uint16_t wKX55xCfg = 0;  // KX55x configuration word
    std::uint8_t bVerifySet = 0;  // verify the configuration bits too
    std::uint8_t blSerailNoKeyDn = 0;
    std::uint8_t bBootPinNum = 0;
};

class DownloadSession;

// The named routines the session reaches the rest of the tool through. A
// worker that is not registered is never started.
struct SessionRoutines {
    // One worker per family; it reads the transport from dwDnInterType.
    std::map<Family, std::function<void(DownloadSession&)>> workers;
    std::function<void(DownloadSession&)> collectOptionWords;
    std::function<bool(std::uint32_t devIndex)> usbDeviceOwnProtocol;  // UsbDevTable mark (1-based)
    // Open hComPort for the selected port; false when it stays closed.
    std::function<bool(DownloadSession&)> openSerialPort;
    // Buffers, time-outs, purge and 57,600 baud for the KX55x serial worker.
    std::function<void(DownloadSession&)> configureKX55xSerialPort;
    // Create the sockets and listen on sockTcp; false stops silently.
    std::function<bool(DownloadSession&)> createNetSockets;
    std::function<void()> libraryStop;  // the outside library's stop operation
    // Called on the worker's thread as its last step, after EndRound: the
    // session is idle and the worker touches nothing any more.
    std::function<void()> sessionFinished;
};

class DownloadSession {
  public:
    // USB device numbers run from 1 to kUsbDevices (the device table's
    // entries); 0 is none, so the last entry's device can be chosen too.
    static constexpr std::uint32_t kUsbDevices = 16;
    static constexpr std::uint32_t kNoUsbDevice = 0;

    enum class StartResult { kStarted, kBusy, kRefused, kWorkerUnavailable };
    // Why the last start was refused (kRefused), for the command line's exit status.
    enum class Refusal { kNone, kInput, kNoDevice, kDeviceUnavailable };

    DownloadSession(IspState& state, RecordLog& log, SessionPort& port, platform::UserProfile* profile,
                    UsbDeviceAccess* usb, SessionRoutines routines);
    ~DownloadSession();  // waits for a running worker
    DownloadSession(const DownloadSession&) = delete;
    DownloadSession& operator=(const DownloadSession&) = delete;

    // Commands of the main view.
    StartResult Download();
    StartResult Verify();
    // The automatic download on USB arrival: LibraryDownload for the device
    // the library's scan selected, after the pre-start check.
    StartResult AutoDownload();
    void Stop();
    void ResetCount();
    bool running() const { return pDownThread_; }
    // The route chosen by the last Download, for messages.
    std::optional<Route> lastChoice() const { return lastChoice_; }
    Refusal lastRefusal() const { return lastRefusal_; }
    // Waits until the running worker has ended (for the command line and tests).
    void waitForIdle();

    // Routines the workers call.
    void BeginRound();
    void ReportDeviceResult(bool success);
    void RefreshCounters(std::uint32_t flags);
    void LogRoundSummary(std::chrono::steady_clock::time_point start);
    void EndRound();
    bool OpenUsbDevice(std::uint32_t index);

    struct Counters {
        std::uint32_t dwTotalCnt = 0, dwRemainCnt = 0, dwSuccCnt = 0, dwFailCnt = 0;
        std::uint32_t dwRoundDevCnt = 0, dwRoundRemain = 0, dwRoundSucc = 0, dwRoundFail = 0;
    };
    Counters counters() const;
    // Counts on from these totals (the view's, which runs on other sessions
    // count too).
    void continueCounters(std::uint32_t total, std::uint32_t succ, std::uint32_t fail);

    IspState& state() { return state_; }
    RecordLog& log() { return log_; }
    SessionPort& port() { return port_; }
    platform::UserProfile* profile() { return profile_; }
    UsbDeviceAccess* usb() { return usb_; }

    // Session fields the workers use.
    UsbHandle hUsbDevice = kInvalidUsbHandle;
    std::unique_ptr<platform::SerialPort> hComPort;
    std::unique_ptr<OpenTransport> sockTcp;
    std::uint32_t dwDevIndex = kNoUsbDevice;
    std::uint32_t dwDnInterType = kInterfaceUsb;
    std::int32_t dwNetDevIndex = -1;
    std::atomic<std::uint32_t> blVerifyOnly{0};
    SessionOptions options;

  private:
    bool preStartCheck(const std::string& userFile);
    bool preflightImages();
    StartResult beginStart();
    void startWorker(const std::function<void(DownloadSession&)>& entry);
    void closeInterface();

    IspState& state_;
    RecordLog& log_;
    SessionPort& port_;
    platform::UserProfile* profile_;
    UsbDeviceAccess* usb_;
    SessionRoutines routines_;

    // hUsbDevice's open and close against Stop's interrupt from another thread.
    std::mutex usbHandleMutex_;
    mutable std::mutex countersMutex_;
    Counters counters_;

    std::atomic<bool> pDownThread_{false};
    std::thread worker_;
    std::optional<Route> lastChoice_;
    Refusal lastRefusal_ = Refusal::kNone;
};

// The checks before a start, shared by every way of starting a download:
// the user file's name, and the images the worker will send loaded before
// any device or port is opened, so an empty image, one larger than the chip
// or a missing IAP file never gets as far as an erase. False after logging
// the refusal.
bool CheckUserFile(RecordLog& log, const std::string& userFile);
bool PreflightImages(RecordLog& log, const ChipDesc* chip, std::int32_t series, ImageSources sources);

// Routing mode (the "BootloadV2.30 previous" menu item): the window title
// and the state of the menu item for a routing flag and series.
std::string routingWindowTitle(bool useIspLib);
struct RoutingMenuState {
    bool enabled;
    bool checked;
};
// For the outside-library-only series the flag is forced to 1.
RoutingMenuState applyRoutingSeries(IspState& state, std::int32_t series);

// The USB device list decides the routing flag: each listed entry sets it by
// its own-protocol mark, so the last entry wins.
void applyUsbListRouting(IspState& state, const std::vector<bool>& ownProtocolMarks);

}  // namespace zyn::isp
