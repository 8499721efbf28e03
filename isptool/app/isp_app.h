#pragma once
// The ISP tool's application model: what the main view owns and every rule
// of the main view, the main frame and the series panels that is not about
// drawing a widget. The desktop program and the command line are both thin
// clients: they set the model's values, call its commands and show what its
// port reports; tests drive it with a recording port against lab chips.
//
// Threads: commands are called from one thread (the UI thread, or the
// command line's main thread). Downloads, searches and the panel commands
// run on a worker of their own; one operation runs at a time. The values a
// run needs are copied when it starts, so no worker reads a view, and the
// port only receives notifications, so no worker waits for a view.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "isptool/api/programming.h"
#include "isptool/app/app_port.h"
#include "isptool/app/main_view.h"
#include "isptool/core/chip_catalogue.h"
#include "isptool/core/download_session.h"
#include "isptool/core/isp_state.h"
#include "isptool/core/record_log.h"
#include "isptool/core/ui_config.h"
#include "isptool/keil/keil_installer.h"
#include "isptool/library/isp_library.h"
#include "isptool/library/library_devices.h"
#include "isptool/library/library_options.h"
#include "isptool/library/library_workers.h"
#include "isptool/panels/isp_option_record.h"
#include "isptool/panels/option_words.h"
#include "isptool/panels/panel_presentation.h"
#include "isptool/panels/panel_state.h"
#include "isptool/protocols/net/net_discovery.h"
#include "isptool/protocols/own_workers.h"
#include "isptool/protocols/usb/kx375_device_access.h"
#include "isptool/protocols/usb/usb_dev_table.h"
#include "platform/net/net_adapters.h"
#include "platform/profile/user_profile.h"

namespace zyn::isp {

class IspApp {
  public:
    // profileFile: the per-user profile (platform::UserProfile::forApplication).
    IspApp(AppPort& port, IspLibrary& library, std::filesystem::path profileFile);
    // Raises Stop and waits for a running operation, which never waits for
    // a view, so this cannot hang on the caller's own thread.
    ~IspApp();
    IspApp(const IspApp&) = delete;
    IspApp& operator=(const IspApp&) = delete;

    // --- start-up and language -------------------------------------------
    // Loads the chip catalogue; false (with the tool's message in the log's
    // language) when it cannot be read.
    bool loadCatalogue(const std::filesystem::path& file = defaultCatalogueFile());
    void setLanguage(bool chinese);
    bool chinese() const { return log_.chinese(); }

    // --- what the views read ---------------------------------------------
    RecordLog& log() { return log_; }
    const RecordLog& log() const { return log_; }
    const ChipCatalogue& catalogue() const { return catalogue_; }
    platform::UserProfile& profile() { return profile_; }
    MainView view() const;
    SeriesPanels panels() const;
    std::int32_t series() const { return state_.g_dwSeriesIdx; }
    const ChipDesc* currentChip() const { return state_.g_pCurChip; }
    bool useIspLib() const { return state_.g_blUseIspLib; }
    // The interface types the series' download-type list offers for its
    // current chip, in list order.
    std::vector<std::uint32_t> downloadTypes(std::int32_t series) const;
    // What every control of the series' panel shows now.
    PanelPresentation presentPanel(std::int32_t series) const;
    Operation operation() const { return operation_; }
    bool busy() const { return operation_ != Operation::kNone; }
    // Whether the last operation succeeded (a download or verify: whether
    // it counted its device as a success).
    bool lastSucceeded() const { return lastSucceeded_; }
    // The USB device table the last listing filled.
    const UsbDevTable& usbTable() const { return usbTable_; }
    // The worker the last Download chose, for messages.
    std::optional<Route> lastWorker() const;
    // Why the last Download or Verify was refused.
    DownloadSession::Refusal lastRefusal() const { return lastRefusal_; }

    // --- the series tab and the panels -----------------------------------
    // The window lists devices off its own thread: selectSeries, selectChip
    // and setInterface then list as an operation of their own (kListing,
    // busy while it runs, lastSucceeded untouched) and return at once; the
    // view follows when the listing has ended. Off: they list before they
    // return (the command line, tests).
    void setListingInBackground(bool background);
    // Applies the series tab: hides the panel on the tab (keeping its
    // device-list selection) and shows the series' panel.
    void selectSeries(std::int32_t series);
    // Chip change: selects the chip on its series' panel (showing that panel
    // first) and runs the interface change. With `interfaceType`, that
    // interface is chosen on the panel's download-type list first, so the
    // device list is built once; false when the chip does not offer it.
    bool selectChip(const ChipDesc& chip, std::optional<std::uint32_t> interfaceType = std::nullopt);
    // Interface change on the visible panel; false when its download-type
    // list does not offer the interface.
    bool setInterface(std::uint32_t interfaceType);
    // Changes panel values (the chip, the download type and the view's boxes
    // follow through selectChip / setInterface); the view's file-box rules
    // and the panel rules that enable Download are applied afterwards.
    void editPanels(const std::function<void(SeriesPanels&)>& edit);

    // --- the view's boxes ---------------------------------------------------
    void setFiles(const std::string& userFile, const std::string& iapFile, const std::string& dataFlashFile);
    void setAutoDownload(bool ticked);
    void selectDevice(int index);
    // Selects the entry with this item data; false when there is none.
    bool selectDeviceByItem(std::uint32_t itemData);
    // Serial: selects the port, adding it to the list when the system does
    // not list it (the user named it). False in library mode when the
    // library does not list it.
    bool selectSerialPort(const std::string& name);
    // Network: selects the device with this MAC; false when none was found.
    bool selectNetDevice(const std::array<std::uint8_t, 6>& mac);
    // The network adapter and settings of the KX56x panel's network part.
    void setNetSettings(const NetSettings& settings);
    NetSettings netSettings() const;
    // The local adapters of the KX56x panel (1032): up, not loopback, with an
    // IPv4 address. Refresh lists them again and selects the first.
    void refreshAdapters();
    void selectAdapter(int index);
    std::vector<platform::NetAdapter> adapters() const;
    // Option words given outright (the command line's raw words): they
    // replace the collected ones at every download.
    struct WordOverrides {
        std::optional<std::uint32_t> dwConfigV;
        std::optional<std::uint16_t> wKX55xCfg;
        bool verifyConfig = false;
    };
    void setWordOverrides(const WordOverrides& overrides);
    // The option words and the series' ISP option record (filled from
    // scratch) that a download would use now, for checking a configuration.
    struct OptionPreview {
        OwnWorkerOptions words;
        IspOptionRecord record;
        IspOptionFill filled = IspOptionFill::kNoChip;
    };
    OptionPreview previewOptions() const;

    // --- commands -----------------------------------------------------------
    DownloadSession::StartResult download();
    DownloadSession::StartResult verify();
    void stop();
    void resetCount();
    // Search (1048): the network search or the serial listing. False when
    // nothing was started (USB mode, or busy).
    bool search();
    // The routing-mode menu item, and the command line's explicit choice.
    void toggleRouting();
    void setRouting(bool useIspLib);
    // Whether a library USB listing (and a USB arrival) reads a KX32F /
    // KX32V chip's configuration onto the panel, as the window shows it
    // (the default). The command line turns it off: the options it was
    // given stand, and `config --read` reads a chip on request.
    void setReadConfigurationOnListing(bool read);
    // Whether showing a chip's interface lists its devices (the default),
    // which speaks to every attached boot loader. A command that only looks
    // at the options (`config --show`, `--save`) turns it off.
    void setDeviceListing(bool list);

    // Panel commands through the outside library; false when nothing started.
    bool removeProtection();
    bool startDebug();
    bool readConfiguration();
    // DataFlash transfers of the current chip over the path the routing,
    // the interface and the series give; results and failures are message
    // boxes. A read's data is dataFlash() afterwards. False when nothing
    // started (busy, no chip with DataFlash, no device, no such path).
    bool readDataFlash();
    bool writeDataFlash(std::vector<std::uint8_t> data);
    std::vector<std::uint8_t> dataFlash() const;

    // UI configurations. Load and restore run the tab again; save returns
    // the path written.
    // applyTab false only loads the values (the command line picks the chip
    // and interface itself afterwards).
    bool loadUiConfig(const std::filesystem::path& path, bool applyTab = true);
    std::optional<std::filesystem::path> saveUiConfig(const std::filesystem::path& chosen);
    void restoreUiConfig();
    // Clear record and Save log.
    void clearLog();
    std::optional<std::filesystem::path> saveLog(const std::filesystem::path& chosen);
    // Add  ZYN MCU Database to Keil: the catalogue's 8051-class chips into
    // the Keil folder the caller found (keil_location.h) or the user chose;
    // the result is a message box in the log's language.
    keil::KeilResult installKeilDatabase(const std::filesystem::path& keilFolder);
    // USB arrival or removal, from the device notification.
    void usbDeviceEvent(DeviceEvent event);

    // Waits until no operation runs (the command line and tests).
    void waitForIdle();

    // --- several USB devices at once (the command line's --all, station) ---
    // Downloads into the listed USB devices of these numbers at the same
    // time, a session and a worker per device, through the tool's own
    // workers: each device must carry the own-protocol mark, and each
    // device's success is its own worker's verify. It is one Download
    // operation, so nothing else starts meanwhile. The counters count one
    // round of all the devices; the port hears each device's progress and
    // end. kRefused (logged) for no device, a device without the mark or a
    // failed pre-start check. `record` (on the device's worker thread) keeps
    // each device's end as soon as it is known, before it is counted or
    // reported; when it returns false the device counts as failed.
    using DeviceRecorder = std::function<bool(const DeviceResult&)>;
    // The image file a device gets in place of the view's (a copy with its
    // own serial number), asked for each device before its job starts.
    using DeviceImage = std::function<std::string(std::uint32_t number)>;
    DownloadSession::StartResult downloadDevices(const std::vector<std::uint32_t>& numbers,
                                                 DeviceRecorder record = {}, DeviceImage image = {});
    // The USB boot loaders the device list shows now, each as a round's
    // request names it.
    std::vector<api::UsbDevice> listedUsbDevices() const;
    // The devices' ends of the last such round, in the order given (read
    // it once the round has ended: waitForIdle).
    std::vector<DeviceResult> lastRoundResults() const;

  private:
    class SessionAdapter;
    class LogAdapter;
    class DeviceListAdapter;
    struct RunValues;
    class DeviceRound;
    class SingleJob;

    void registerWorkers();
    IspOptionSource collectLibraryOptions() const;
    void showPanel(std::int32_t series);
    void hidePanel();
    void interfaceChange();
    void applyChipRulesOfPanel();
    // Runs a command that lists devices: at once, or as the listing
    // operation when the window asked for it.
    void runListing(std::function<void()> command);
    bool readConfigurationNow(std::int32_t series, int device);
    bool readsConfigurationOnListing() const;
    bool listsDevices() const;
    void listAdapters(int selection);
    OwnWorkerOptions collectedWords(const SeriesPanels& panels) const;
    void switchToUsbMode();
    void switchToSerialMode();
    void switchToNetworkMode();
    void applyTabBoxes();
    void applyRoutingTitle();
    void ownUsbEvent(DeviceEvent event);
    void startAutoDownload();
    bool startDataFlash(std::optional<std::vector<std::uint8_t>> writeData);
    void collectOptionWords(DownloadSession& session);
    enum class Session { kDownload, kVerify, kAuto };
    DownloadSession::StartResult startSession(Session kind);
    void snapshotRun();
    bool startOperation(Operation operation, std::function<bool()> body);
    void finishOperation(Operation operation, bool success);
    int librarySelection() const;
    void setDevices(std::vector<DeviceListEntry> devices, int selection);
    void setStatus(const std::string& text);
    void notifyView();
    void writeIapStart(const std::string& text);
    void waitForRound();
    void stopRound();
    bool ownWorkerServes() const;
    api::UsbDevice usbDeviceOf(std::uint32_t number) const;
    api::DeviceIdentity runDevice() const;
    api::Request runRequest(api::Action action, api::DeviceIdentity device);
    DownloadSession::StartResult startJob(Operation operation);
    void stopJob();
    void waitForJob();
    void countRound();
    void iapStartFound(const std::string& text);
    void countDevice(bool success);
    std::shared_ptr<DeviceRound> currentRound() const;
    void logRoundSummary(std::uint32_t devices, std::uint32_t succ, std::uint32_t fail,
                         std::chrono::steady_clock::time_point start);
    std::string chipName() const;

    AppPort& port_;
    IspLibrary& library_;
    RecordLog log_;
    IspState state_;
    ChipCatalogue catalogue_;
    platform::UserProfile profile_;
    UsbDevTable usbTable_;
    Kx375DeviceAccess usbAccess_{&usbTable_};
    std::shared_ptr<NetContext> net_;
    std::shared_ptr<OwnWorkerEnvironment> ownEnv_;
    std::shared_ptr<LibraryWorkerEnvironment> libraryEnv_;

    std::unique_ptr<RecordLogObserver> logAdapter_;
    std::unique_ptr<SessionPort> sessionAdapter_;
    std::unique_ptr<DeviceListView> deviceList_;
    std::unique_ptr<LibraryOptions> libraryOptions_;
    std::unique_ptr<DownloadSession> session_;

    mutable std::mutex mutex_;  // guards everything below
    MainView view_;
    SeriesPanels panels_;
    UiConfigRecord settings_;  // the view-held settings the KX56x / KX55x panels start from
    OwnWorkerOptions words_;
    WordOverrides overrides_;
    std::vector<LibraryDeviceRecord> libraryDevices_;
    std::vector<platform::NetAdapter> adapters_;  // the KX56x panel's adapter list
    std::unique_ptr<RunValues> run_;              // set while an operation runs
    bool libraryScanInstalled_ = true;            // which USB arrival routine is installed
    bool readConfigurationOnListing_ = true;
    bool listingInBackground_ = false;
    bool listDevices_ = true;
    std::vector<std::uint8_t> dataFlash_;  // the last DataFlash read

    std::atomic<Operation> operation_{Operation::kNone};
    std::atomic<DownloadSession::Refusal> lastRefusal_{DownloadSession::Refusal::kNone};
    std::atomic<bool> lastSucceeded_{false};
    std::atomic<bool> roundSucceeded_{false};
    std::thread operationThread_;
    // Last: their jobs end before anything they use goes away. Stop reads
    // them from another thread (the command line's signal watcher).
    std::shared_ptr<SingleJob> singleJob_;
    api::JobRunner jobs_;
    std::mutex jobMutex_;
    std::shared_ptr<api::Job> job_;  // the last single-device job
    mutable std::mutex roundMutex_;
    std::shared_ptr<DeviceRound> round_;
};

}  // namespace zyn::isp
