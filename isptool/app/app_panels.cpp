// The application model's series tab, the panels' chip and interface
// changes, the view's mode switches, and the UI configurations.

#include <arpa/inet.h>

#include <algorithm>

#include "isptool/app/isp_app.h"
#include "isptool/core/series.h"
#include "isptool/core/text_format.h"
#include "isptool/panels/kx32_options.h"
#include "isptool/panels/panel_fields.h"
#include "isptool/panels/panel_rules.h"
#include "isptool/panels/ui_config_mapping.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp {

// Same language switch as elsewhere: both texts are passed and the log's chinese() flag picks one
// at each call.
#define TR(en, zh) ZYN_TR(log_.chinese(), en, zh)

// --- the series tab and the panels ------------------------------------------

void IspApp::hidePanel() {
    // Saves the current device selection under the series being left; an out-of-range series index
    // saves nothing.
    std::lock_guard lock(mutex_);
    const std::int32_t series = state_.g_dwSeriesIdx;
    if (series >= 0 && series < kSeriesCount) {
        view_.savedSelection[static_cast<std::size_t>(series)] = view_.deviceSelection;
    }
}

void IspApp::selectSeries(std::int32_t series) {
    // An invalid series or a busy tool is ignored without a message.
    if (series < 0 || series >= kSeriesCount || busy()) {
        return;
    }
    // hidePanel must run first, so the saved selection is filed under the old series before
    // showPanel switches g_dwSeriesIdx.
    runListing([this, series] {
        hidePanel();
        showPanel(series);
    });
}

void IspApp::setListingInBackground(bool background) {
    std::lock_guard lock(mutex_);
    listingInBackground_ = background;
}

// Runs the command inline by default; with background listing on it becomes a kListing operation,
// which always reports success.
void IspApp::runListing(std::function<void()> command) {
    bool background = false;
    {
        std::lock_guard lock(mutex_);
        background = listingInBackground_;
    }
    if (!background) {
        command();
        return;
    }
    startOperation(Operation::kListing, [command = std::move(command)] {
        command();
        return true;
    });
}

void IspApp::showPanel(std::int32_t series) {
    const auto chips = chipsOfSeries(catalogue_, series);
    const ChipDesc* chip = nullptr;
    {
        std::lock_guard lock(mutex_);
        int& model = *chipModelBox(panels_, series);
        if (!chips.empty()) {
            // The stored chip model is clamped into the series' list, e.g. model 5 with 3 chips
            // becomes 2; with no chips the model stays as it was and chip is null.
            model = std::clamp(model, 0, static_cast<int>(chips.size()) - 1);
            chip = chips[static_cast<std::size_t>(model)];
        }
    }
    state_.g_dwSeriesIdx = series;
    state_.g_pCurChip = chip;
    const RoutingMenuState menu = applyRoutingSeries(state_, series);
    {
        std::lock_guard lock(mutex_);
        view_.routingMenuEnabled = menu.enabled;
        view_.routingMenuChecked = menu.checked;
        // A series only the library serves switches the own routing off.
        view_.windowTitle = routingWindowTitle(state_.g_blUseIspLib);
        // Download is enabled here first; the KX57x two-wire rule below may switch it off again.
        view_.downloadEnabled = true;
    }
    applyTabBoxes();
    // Without a chip the interface is not changed, the device list is not rebuilt and no saved
    // selection is restored.
    if (chip == nullptr) {
        notifyView();
        return;
    }
    interfaceChange();
    {
        std::lock_guard lock(mutex_);
        if (seriesTraits(series).own) {
            view_.libraryControlsEnabled = state_.g_blUseIspLib;
        }
        // The two-wire rule again; with the interface off it only enables
        // the boxes: re-ticking them on every show would undo the user's
        // reset-pin and protection choices without a word.
        if (series == kSeriesKX57x) {
            // Download stays disabled for as long as two-wire debug is ticked.
            view_.downloadEnabled = !panels_.kx57x.twoWireDebug;
            if (panels_.kx57x.twoWireDebug) {
                applyKX57xTwoWireRule(panels_.kx57x);
            }
        }
        // A KX555 from a loaded configuration may name the hidden pin.
        if (series == kSeriesKX55x) {
            applyKX55xBootPinRule(chip, panels_.kx55x);
        }
        // The device-list selection this series had when it was hidden.
        if (state_.g_blUseIspLib || seriesTraits(series).own) {
            // Restores the selection saved by hidePanel; if it no longer fits, the last entry is
            // taken: saved 3 with 2 devices selects 1, and an empty list leaves the selection
            // alone.
            const int saved = view_.savedSelection[static_cast<std::size_t>(series)];
            const int count = static_cast<int>(view_.devices.size());
            if (saved >= 0 && saved < count) {
                view_.deviceSelection = saved;
            } else if (count > 0) {
                view_.deviceSelection = count - 1;
            }
        }
    }
    port_.deviceListChanged();
    port_.panelChanged(series);
    notifyView();
}

bool IspApp::selectChip(const ChipDesc& chip, std::optional<std::uint32_t> interfaceType) {
    if (busy()) {
        return false;
    }
    const std::int32_t series = chip.McuType;
    const auto chips = chipsOfSeries(catalogue_, series);
    // Membership is checked by pointer, so only a ChipDesc taken from the catalogue's own list for
    // that series is accepted.
    const auto it = std::find(chips.begin(), chips.end(), &chip);
    if (it == chips.end()) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        *chipModelBox(panels_, series) = static_cast<int>(it - chips.begin());
    }
    // The KX56x and KX55x download-type lists follow the chip's interfaces.
    const auto types = downloadTypes(series);
    int selection = 0;
    if (interfaceType) {
        const auto found = std::find(types.begin(), types.end(), *interfaceType);
        if (found == types.end()) {
            return false;
        }
        selection = static_cast<int>(found - types.begin());
    } else if (series == kSeriesKX56x && settings_.kx56x.bDnInterType < types.size()) {
        selection = settings_.kx56x.bDnInterType;
    }
    {
        std::lock_guard lock(mutex_);
        *downloadTypeBox(panels_, series) = selection;
    }
    runListing([this, series, chosen = &chip] {
        // On a series change showPanel picks the chip from the model box set above, not from
        // chosen; on the same series chosen becomes current directly.
        if (series != state_.g_dwSeriesIdx) {
            hidePanel();
            showPanel(series);
        } else {
            state_.g_pCurChip = chosen;
            interfaceChange();
        }
        // The chip rules run only after the panel shows the new chip, so they see its current
        // values.
        applyChipRulesOfPanel();
        port_.panelChanged(series);
        notifyView();
    });
    return true;
}

bool IspApp::setInterface(std::uint32_t interfaceType) {
    if (busy()) {
        return false;
    }
    const std::int32_t series = state_.g_dwSeriesIdx;
    const auto types = downloadTypes(series);
    // Only interface types the current series lists are accepted; anything else returns false and
    // changes nothing.
    const auto found = std::find(types.begin(), types.end(), interfaceType);
    if (found == types.end()) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        *downloadTypeBox(panels_, series) = static_cast<int>(found - types.begin());
    }
    runListing([this, series] {
        interfaceChange();
        port_.panelChanged(series);
        notifyView();
    });
    return true;
}

// The values the chip rules set on the visible panel after a chip change.
void IspApp::applyChipRulesOfPanel() {
    std::lock_guard lock(mutex_);
    if (const auto download = applyChipRules(state_.g_dwSeriesIdx, state_.g_pCurChip, panels_)) {
        view_.downloadEnabled = *download;
    }
}

// The panels' interface change: the device list is rebuilt for the
// interface the visible panel's download-type list names.
void IspApp::interfaceChange() {
    const std::int32_t series = state_.g_dwSeriesIdx;
    const auto types = downloadTypes(series);
    std::uint32_t interface = kInterfaceUsb;
    {
        std::lock_guard lock(mutex_);
        const int index = *downloadTypeBox(panels_, series);
        // An index outside the series' download types keeps the USB default.
        if (index >= 0 && static_cast<std::size_t>(index) < types.size()) {
            interface = types[static_cast<std::size_t>(index)];
        }
        if (series == kSeriesKX56x) {
            // The KX56x index is written back into the settings, where selectChip and a saved
            // configuration find it later.
            settings_.kx56x.bDnInterType = static_cast<std::uint8_t>(index);
        }
    }
    deviceList_->clearDevices();
    // A library-only series without library routing ends here, with an empty list and
    // view_.interface unchanged.
    if (!seriesTraits(series).own && !state_.g_blUseIspLib) {
        return;
    }
    const bool library = state_.g_blUseIspLib;
    switch (interface) {
        case kInterfaceUsb:
            // The USB table is emptied before switchToUsbMode lists devices again.
            usbTable_.clear();
            {
                std::lock_guard lock(mutex_);
                view_.interface = kInterfaceUsb;
            }
            libraryOptions_->setIspOption();
            switchToUsbMode();
            break;
        case kInterfaceSerial: {
            std::lock_guard lock(mutex_);
            view_.interface = kInterfaceSerial;
        }
            // For serial, the library options are set only under library routing or for a
            // library-only series.
            if (library || !seriesTraits(series).own) {
                libraryOptions_->setIspOption();
            }
            switchToSerialMode();
            break;
        default: {
            std::lock_guard lock(mutex_);
            view_.interface = kInterfaceNetwork;
        }
            if (library) {
                libraryOptions_->setIspOption();
            }
            switchToNetworkMode();
            break;
    }
    {
        std::lock_guard lock(mutex_);
        if (series == kSeriesKX55x) {
            view_.libraryControlsEnabled = state_.g_blUseIspLib;
        }
    }
}

void IspApp::switchToUsbMode() {
    const std::int32_t series = state_.g_dwSeriesIdx;
    LibraryEnumeration listed;
    if (listsDevices()) {
        // A snapshot of the paths already unlisted, so only paths newly left out of the full table
        // are logged, each once.
        const std::vector<std::string> unlistedBefore = usbTable_.unlisted();
        EnumUsbDevices(usbTable_, state_, 1, *libraryOptions_, &listed);
        // A device the table has no room for is named once, not left out without a word.
        for (const std::string& path : usbTable_.unlisted()) {
            if (std::ranges::find(unlistedBefore, path) == unlistedBefore.end()) {
                log_.AddLogLine(kLogRed,
                                TR("%s is not listed: the device table is full (%u devices)",
                                   "%s 未列出: 设备表已满 (%u个设备)"),
                                path.c_str(), UsbDevTable::kEntries);
            }
        }
    }
    // The library's own listing is shown only when library routing is on and every device it found
    // was served; otherwise the own table is shown.
    const bool served = state_.g_blUseIspLib && listed.notServed == 0;
    const std::string name = chipName();
    std::vector<DeviceListEntry> entries;
    if (served) {
        for (std::size_t i = 0; i < listed.devices.size(); ++i) {
            // Entries are numbered from 1, and itemData holds the same number: the third device is
            // item 3.
            entries.push_back({usbDeviceEntry(name, static_cast<int>(i) + 1, uidText(listed.devices[i].uid()),
                                              log_.chinese()),
                               static_cast<std::uint32_t>(i) + 1});
        }
    } else {
        std::vector<bool> marks;
        for (UsbListLine& line : usbTableLines(usbTable_, name, log_.chinese())) {
            marks.push_back(usbTable_.ownProtocol(line.number));
            entries.push_back({std::move(line.text), line.number});
        }
        // One own-protocol mark per listed line, in list order, decides the routing.
        applyUsbListRouting(state_, marks);
    }
    // The KX32F and KX32V panels switch to USB mode only when a device was found.
    if (seriesTraits(series).protection && entries.empty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        libraryDevices_ = served ? listed.devices : std::vector<LibraryDeviceRecord>{};
        view_.deviceListFromLibrary = served;
        view_.modeText = TR("USB Mode", "USB下载模式");
        view_.deviceListCaption = TR("DeviceList", "USB设备列表");
        view_.autoDownloadShown = seriesTraits(series).autoDownload;
        if (!chipKeepsNetControlsOnUsb(name)) {
            view_.kx56xNetControlsEnabled = false;
        }
        view_.downloadEnabled = true;
    }
    const bool found = !entries.empty();
    // Selects the first entry; on an empty list setDevices turns 0 into -1.
    setDevices(std::move(entries), 0);
    // The library's listing shows the KX32F / KX32V chip's protection on the panel.
    if (served && found && seriesTraits(series).protection && readsConfigurationOnListing()) {
        // The window's listing is an operation already: the read joins it,
        // for the first device, which the listing has selected.
        if (operation_ == Operation::kListing) {
            readConfigurationNow(series, 0);
        } else {
            readConfiguration();
        }
    }
}

void IspApp::setDeviceListing(bool list) {
    std::lock_guard lock(mutex_);
    listDevices_ = list;
}

bool IspApp::listsDevices() const {
    std::lock_guard lock(mutex_);
    return listDevices_;
}

void IspApp::setReadConfigurationOnListing(bool read) {
    std::lock_guard lock(mutex_);
    readConfigurationOnListing_ = read;
}

bool IspApp::readsConfigurationOnListing() const {
    std::lock_guard lock(mutex_);
    return readConfigurationOnListing_;
}

void IspApp::switchToSerialMode() {
    {
        std::lock_guard lock(mutex_);
        view_.modeText = TR("Serial Mode", "串口下载模式");
        view_.autoDownloadShown = false;
        view_.deviceListCaption = TR("SerialPort", "串口设备列表");
        if (state_.g_blUseIspLib) {
            view_.kx56xNetControlsEnabled = chipHasNetControls(chipName());
        }
        view_.downloadEnabled = true;
    }
    deviceList_->clearDevices();
    if (state_.g_blUseIspLib) {
        // With listing switched off the library list stays empty, but the view still marks the
        // list as the library's.
        const LibraryEnumeration found = listsDevices()
                                             ? LibrarySerialList(*libraryOptions_, state_, *deviceList_, true)
                                             : LibraryEnumeration{};
        std::lock_guard lock(mutex_);
        libraryDevices_ = found.devices;
        view_.deviceListFromLibrary = true;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        view_.deviceListFromLibrary = false;
    }
    std::vector<DeviceListEntry> entries;
    for (const auto& p : platform::listSerialPorts()) {
        entries.push_back({p.name, p.number});
    }
    setDevices(std::move(entries), entries.empty() ? -1 : 0);
}

void IspApp::switchToNetworkMode() {
    {
        std::lock_guard lock(mutex_);
        view_.modeText = TR("Network Mode", "网络下载模式");
        view_.autoDownloadShown = false;
        view_.kx56xNetControlsEnabled = chipHasNetControls(chipName());
        view_.downloadEnabled = true;
        view_.deviceListCaption = TR("Device", "网络设备列表");
        // Both the library's and the own network device lists are emptied, so an old index cannot
        // point at them.
        libraryDevices_.clear();
        net_->devices.clear();
    }
    deviceList_->clearDevices();
    setStatus({});  // what a serial port or USB device said no longer applies
}

// The view's boxes for the series on the tab.
void IspApp::applyTabBoxes() {
    std::lock_guard lock(mutex_);
    const std::int32_t series = state_.g_dwSeriesIdx;
    const bool library = state_.g_blUseIspLib;
    // Auto download is offered only on USB and only for series whose traits allow it; the default
    // branch hides it again.
    view_.autoDownloadShown = view_.interface == kInterfaceUsb && seriesTraits(series).autoDownload;
    switch (series) {
        case kSeriesKX56x:
            // On KX56x the DataFlash file can be chosen only while Clear DataFlash is unticked,
            // and there is no IAP file.
            view_.dataFlashFileEnabled = !panels_.kx56x.clearDataFlash;
            view_.iapFileEnabled = false;
            break;
        case kSeriesKX55x:
            // Without the library, the KX55x IAP file box keeps whatever state it had.
            if (library) {
                view_.iapFileEnabled = panels_.kx55x.iapEnabled;
            }
            view_.dataFlashFileEnabled = true;
            break;
        case kSeriesKX54x:
            view_.iapFileEnabled = panels_.kx54x.iapEnabled;
            view_.dataFlashFileEnabled = true;
            break;
        case kSeriesKX57x:
            view_.iapFileEnabled = panels_.kx57x.iapEnabled;
            view_.dataFlashFileEnabled = true;
            break;
        // Other series have no IAP or DataFlash file, and a DataFlash file name already entered is
        // cleared.
        default:
            view_.iapFileEnabled = false;
            view_.dataFlashFileEnabled = false;
            view_.dataFlashFile.clear();
            view_.autoDownloadShown = false;
            break;
    }
}

void IspApp::editPanels(const std::function<void(SeriesPanels&)>& edit) {
    bool readProtectWarning = false;
    {
        std::lock_guard lock(mutex_);
        const std::int32_t series = state_.g_dwSeriesIdx;
        // A copy taken before the edit, so each rule below fires only for a box the edit actually
        // changed.
        const SeriesPanels before = panels_;
        edit(panels_);
        // The Clear DataFlash and Run IAP boxes of the visible panel drive
        // the view's DataFlash and IAP file boxes.
        const bool* clear = clearDataFlashBox(panels_, series);
        if (clear != nullptr && *clear != *clearDataFlashBox(before, series)) {
            view_.dataFlashFileEnabled = !*clear;
        }
        SeriesPanels old = before;
        if (IapBoxes iap = iapBoxes(panels_, series); iap.enabled != nullptr) {
            if (*iap.enabled != *iapBoxes(old, series).enabled) {
                view_.iapFileEnabled = *iap.enabled;
            }
        }
        // The debug rules take Download with them.
        if (series == kSeriesKX56x && panels_.kx56x.debugInterface != before.kx56x.debugInterface) {
            // The debug rule returns whether Download stays enabled; the same holds for the KX57x
            // two-wire rule below.
            view_.downloadEnabled = applyKX56xDebugRule(panels_.kx56x);
        }
        if (series == kSeriesKX57x && panels_.kx57x.twoWireDebug != before.kx57x.twoWireDebug) {
            view_.downloadEnabled = applyKX57xTwoWireRule(panels_.kx57x);
        }
        // Set device net IP enables the address box.
        if (panels_.kx56x.setDeviceIp != before.kx56x.setDeviceIp) {
            panels_.kx56x.deviceIpEnabled = panels_.kx56x.setDeviceIp;
        }
        // The 32 bit boxes write the four WRP texts.
        for (KX32Panel* panel : {&panels_.kx32f, &panels_.kx32v}) {
            const KX32Panel& was = panel == &panels_.kx32f ? before.kx32f : before.kx32v;
            if (panel->writeProtectBits != was.writeProtectBits) {
                bitBoxesToWrpTexts(*panel);
            }
            // The warning is raised when either KX32 panel's read protection went from ticked to
            // unticked, and is shown once, after the lock is released.
            readProtectWarning = readProtectWarning || (was.readProtect && !panel->readProtect);
        }
    }
    if (readProtectWarning) {
        port_.messageRequested("ZYNISPTool", MessageIcon::kInformation,
                               TR("The code-read-protect is disble!", "已解除设备读保护配置!"));
    }
    port_.panelChanged(-1);
    notifyView();
}

PanelPresentation IspApp::presentPanel(std::int32_t series) const {
    PanelContext context;
    // The chip list is gathered before the lock is taken; everything read from state_ or view_ is
    // read under it.
    context.chips = chipsOfSeries(catalogue_, series);
    context.chinese = log_.chinese();
    std::lock_guard lock(mutex_);
    context.useIspLib = state_.g_blUseIspLib;
    context.interface = view_.interface;
    context.kx56xNetControlsEnabled = view_.kx56xNetControlsEnabled;
    for (const platform::NetAdapter& adapter : adapters_) {
        context.adapters.push_back(adapter.name);
    }
    return isp::presentPanel(series, panels_, context);
}

// --- the KX56x panel's network adapters ---------------------------------------

void IspApp::listAdapters(int selection) {
    std::vector<platform::NetAdapter> adapters;
    for (platform::NetAdapter& adapter : platform::listNetAdapters()) {
        // Only adapters that are up, not loopback and have an address are kept.
        if (adapter.up && !adapter.loopback && adapter.address != 0) {
            adapters.push_back(std::move(adapter));
        }
    }
    const int count = static_cast<int>(adapters.size());
    {
        std::lock_guard lock(mutex_);
        adapters_ = std::move(adapters);
    }
    if (count > 0) {
        // The requested adapter is clamped, e.g. 5 with 2 adapters selects 1; with none left, the
        // panel's adapter index is left as it was.
        selectAdapter(std::clamp(selection, 0, count - 1));
    }
}

void IspApp::refreshAdapters() {
    listAdapters(0);
    port_.panelChanged(kSeriesKX56x);
}

void IspApp::selectAdapter(int index) {
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || static_cast<std::size_t>(index) >= adapters_.size()) {
            return;
        }
        panels_.kx56x.adapter = index;
        const platform::Ipv4Address address = adapters_[static_cast<std::size_t>(index)].address;
        net_->settings.adapterAddress = address;
        // As in setNetSettings, the settings keep the address as listed and the panel gets it
        // through htonl.
        panels_.kx56x.adapterAddress = htonl(address);
    }
    port_.panelChanged(kSeriesKX56x);
}

std::vector<platform::NetAdapter> IspApp::adapters() const {
    std::lock_guard lock(mutex_);
    return adapters_;
}

// --- UI configurations and the log --------------------------------------------------

bool IspApp::loadUiConfig(const std::filesystem::path& path, bool applyTab) {
    if (busy()) {
        return false;
    }
    UiConfigRecord record;
    if (!LoadUiConfig(path, record)) {
        port_.messageRequested(
            "ZYNISPTool", MessageIcon::kWarning,
            TR("Load config file failure,use default config", "加载配置文件失败,使用默认配置"));
        return false;
    }
    const std::int32_t series =
        record.pub.bMCUType < kSeriesCount ? std::int32_t{record.pub.bMCUType} : std::int32_t{kSeriesKX56x};
    {
        std::lock_guard lock(mutex_);
        settings_ = record;
        uiConfigToPanels(record, panels_);
        const auto chips = chipsOfSeries(catalogue_, series);
        const int model =
            std::clamp(*chipModelBox(panels_, series), 0, std::max(0, static_cast<int>(chips.size()) - 1));
        words_ = loadedWorkerOptions(record, series,
                                     chips.empty() ? 0 : chips[static_cast<std::size_t>(model)]->chipid);
        view_.userFile = record.pub.swzUserFileN;
        view_.iapFile = record.pub.swzIapFileN;
        view_.dataFlashFile = record.pub.swzDataFileN;
    }
    // A stored adapter index above 0x7FFFFFFF does not fit an int and falls back to adapter 0.
    listAdapters(record.kx56x.dwAdapSel > 0x7FFFFFFF ? 0 : static_cast<int>(record.kx56x.dwAdapSel));
    port_.panelChanged(-1);
    // Without applyTab the panels and files are loaded but the visible series is not switched.
    if (!applyTab) {
        notifyView();
        return true;
    }
    hidePanel();
    showPanel(series);
    const int size = static_cast<int>(view().devices.size());
    // The saved device selection is applied only when it fits the list that showPanel rebuilt;
    // otherwise the list's own selection stays.
    if (const auto selection = importedDeviceSelection(record, size)) {
        selectDevice(*selection);
    }
    return true;
}

std::optional<std::filesystem::path> IspApp::saveUiConfig(const std::filesystem::path& chosen) {
    UiConfigRecord record;
    {
        std::lock_guard lock(mutex_);
        record = settings_;
        panelsToUiConfig(panels_, record);
        // g_dwSeriesIdx is atomic, hence the explicit load.
        record.pub.bMCUType = static_cast<std::uint8_t>(state_.g_dwSeriesIdx.load());
        record.pub.swzUserFileN = view_.userFile;
        record.pub.swzIapFileN = view_.iapFile;
        record.pub.swzDataFileN = view_.dataFlashFile;
        setDeviceListSelection(record, state_.g_dwSeriesIdx, view_.deviceSelection);
    }
    const auto path = normaliseUiConfigPath(chosen);
    // A failed save returns no path; a successful one returns the normalised path, which can
    // differ from the one chosen.
    if (!SaveUiConfig(path, record)) {
        return std::nullopt;
    }
    return path;
}

void IspApp::restoreUiConfig() {
    if (busy()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        restoreDefaultUiSettings(settings_);
        // The KX56x and KX55x chip models survive the reset to defaults, and the KX55x IAP address
        // becomes "0".
        const int kx56xModel = panels_.kx56x.chipModel;
        const int kx55xModel = panels_.kx55x.chipModel;
        panels_ = SeriesPanels{};
        uiConfigToPanels(settings_, panels_);
        panels_.kx56x.chipModel = kx56xModel;
        panels_.kx55x.chipModel = kx55xModel;
        panels_.kx55x.iapAddress = "0";
        view_.userFile.clear();
        view_.iapFile.clear();
        view_.dataFlashFile.clear();
    }
    listAdapters(0);
    port_.panelChanged(-1);
    hidePanel();
    // The current series is shown again, so the panels and device list reflect the defaults.
    showPanel(state_.g_dwSeriesIdx);
}

}  // namespace zyn::isp
