/*
 * Fills the USB device table and the view's device list from the outside library's enumeration.
 * When the library reports devices it does not serve, the tool's own USB scan is used instead.
 * Every library call is preceded by LibraryOptions::setIspOption, so the library sees the current
 * option record before enumDevices. The USB routines share the device table and
 * IspState::g_blUseIspLib. EnumUsbDevices and LibraryDeviceScan write library devices into the
 * first table entries, while OwnDeviceScan keeps existing entries so their numbers stay stable,
 * and list items carry a one-based device number as item data.
 */
#include "isptool/library/library_devices.h"

#include "isptool/core/download_session.h"
#include "isptool/core/series.h"
#include "isptool/core/text_format.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp {
namespace {

// Empty when no chip is selected, so table paths and list lines then carry an empty chip name.
std::string currentChipName(const IspState& state) {
    const ChipDesc* chip = state.g_pCurChip;
    return chip != nullptr ? chip->name : std::string();
}

// Logs one line per enumerated device, passing its zero-based position.
void logDevices(RecordLog& log, const LibraryEnumeration& found) {
    for (std::size_t j = 0; j < found.devices.size(); ++j) {
        log.AddLogText(libraryDeviceLogLine(static_cast<int>(j), found.devices[j]), kLogDefault);
    }
}

// The library's devices become the first entries of the USB device table.
void markLibraryDevices(UsbDevTable& table, const IspState& state, std::size_t count) {
    const std::string name = currentChipName(state);
    // Bounded by both the library's count and kEntries, so a count above the table size marks only
    // the first kEntries entries; entries at or past count are left as they are.
    for (std::uint32_t j = 0; j < count && j < UsbDevTable::kEntries; ++j) {
        UsbDevEntry entry = table.entry(j);
        // The path field receives the chip name rather than a path, and the own-protocol mark is
        // cleared to 0.
        entry.szDevPath = name;
        entry.blOwnProtocol = 0;
        table.setEntry(j, entry);
    }
}

// Updates the status bar only when linkedDeviceText yields text for the reported family and model;
// otherwise the status text stays as it was.
void showLinkedDevice(SessionPort& port, const LibraryEnumeration& found, ChipNaming rule) {
    if (const auto text = linkedDeviceText(found.family, found.model, rule)) {
        port.setStatusText(*text);
    }
}

}  // namespace

std::uint32_t EnumUsbDevices(UsbDevTable& table, IspState& state, std::uint32_t scanAll,
                             LibraryOptions& library, LibraryEnumeration* listed) {
    // Outside library mode the library is not consulted and `listed` is left untouched.
    if (state.g_blUseIspLib) {
        library.setIspOption();
        const LibraryEnumeration found = library.library().enumDevices(0);
        if (listed != nullptr) {
            *listed = found;
        }
        logDevices(library.log(), found);
        showLinkedDevice(library.port(), found, ChipNaming::kEnumeration);
        // A nonzero notServed means the own workers serve these devices: the library's list is
        // still logged and shown, but the own scan below fills the table.
        if (found.notServed == 0) {
            markLibraryDevices(table, state, found.devices.size());
            return static_cast<std::uint32_t>(found.devices.size());
        }
    }
    // The three-argument overload, the tool's own USB scan.
    return EnumUsbDevices(table, state, scanAll);
}

std::vector<UsbListLine> usbTableLines(const UsbDevTable& table, const std::string& chipName, bool chinese) {
    std::vector<UsbListLine> lines;
    for (std::uint32_t d = 0; d < UsbDevTable::kEntries; ++d) {
        if (!table.occupied(d)) {
            continue;
        }
        const UsbDevEntry entry = table.entry(d);
        // A chip without a UID is named by the last path segment: for "a/b#c" find_last_of returns
        // 3 and the name is "c"; with no '#' or '/', npos + 1 wraps to 0 and the whole path is
        // used.
        std::string identity = uidText(entry.abChipUid);
        if (identity.empty()) {
            identity = entry.szDevPath.substr(entry.szDevPath.find_last_of("#/") + 1);
        }
        // Item data is the one-based entry number, the same number OwnDeviceScan returns for an
        // arrival.
        lines.push_back({usbDeviceEntry(chipName, static_cast<int>(d) + 1, identity, chinese), d + 1});
    }
    return lines;
}

std::uint32_t OwnDeviceScan(DeviceEvent event, UsbDevTable& table, const IspState& state,
                            DeviceListView* devices, SessionPort& port, bool chinese) {
    // Snapshot of occupied entries before the event, used to spot the entry an arrival fills.
    std::vector<bool> held(UsbDevTable::kEntries);
    for (std::uint32_t d = 0; d < UsbDevTable::kEntries; ++d) {
        held[d] = table.occupied(d);
    }
    std::uint32_t arrived = 0;
    bool changed = false;
    if (event == DeviceEvent::kArrival) {
        EnumUsbDevices(table, state, 1);
        // Stops at the first entry that was empty before and is occupied now: with entries 0 and 1
        // held and entry 3 newly filled, arrived is 4. Further new entries are not reported.
        for (std::uint32_t d = 0; d < UsbDevTable::kEntries && arrived == 0; ++d) {
            arrived = !held[d] && table.occupied(d) ? d + 1 : 0;
        }
        changed = arrived != 0;
    } else {
        // Repeats until FindRemovedUsbDevice returns an index of kEntries or more; any return
        // below that counts as a change.
        while (FindRemovedUsbDevice(table) < UsbDevTable::kEntries) {
            changed = true;
        }
    }
    // Nothing is redrawn when the table did not change or no list is shown; the arrival number is
    // still returned.
    if (!changed || devices == nullptr) {
        return arrived;
    }
    devices->clearDevices();
    int selection = 0;
    int index = 0;
    for (const UsbListLine& line : usbTableLines(table, currentChipName(state), chinese)) {
        devices->addDevice(line.text, line.number);
        // Remembers the list position of the arrived device; with arrived 0 no line matches, since
        // numbers start at 1, and the first line stays selected.
        selection = line.number == arrived ? index : selection;
        ++index;
    }
    devices->selectDevice(selection);
    port.setStatusText(event == DeviceEvent::kArrival
                           ? ZYN_TR(chinese, "A device connected", "有设备插上")
                           : ZYN_TR(chinese, "A device disconnected", "有设备拔出"));
    return arrived;
}

void LibraryDeviceScan(DeviceEvent event, UsbDevTable& table, IspState& state, LibraryOptions& library,
                       const DeviceScanView& view, std::uint32_t dwDnInterType) {
    RecordLog& log = library.log();
    SessionPort& port = library.port();
    const bool zh = log.chinese();
    library.setIspOption();

    const LibraryEnumeration found = library.library().enumDevices(0);
    if (found.notServed != 0) {
        // The own workers serve these devices: the table is kept as it is,
        // so a device listed before keeps its number.
        if (view.enableLibraryControls) {
            view.enableLibraryControls(false);
        }
        // Cleared so later EnumUsbDevices calls skip the library and run the own scan.
        state.g_blUseIspLib = false;
        // The list is redrawn only for the USB interface on a series with own support; otherwise
        // the table is still updated but the view is not.
        const bool listed = dwDnInterType == kInterfaceUsb && seriesTraits(state.g_dwSeriesIdx).own;
        const std::uint32_t arrived =
            OwnDeviceScan(event, table, state, listed ? view.devices : nullptr, port, zh);
        // Auto download follows only a detected arrival on a listed table.
        if (arrived != 0 && listed && view.autoDownload) {
            view.autoDownload();
        }
        return;
    }
    // Library devices replace the whole table on removal too, so numbering restarts at entry 0.
    table.clear();
    if (event == DeviceEvent::kArrival) {
        if (view.enableLibraryControls) {
            view.enableLibraryControls(true);
        }
        showLinkedDevice(port, found, ChipNaming::kDeviceScan);
        // Families 0x14 and 0x15 also trigger the configuration panel refresh.
        if ((found.family == 0x14 || found.family == 0x15) && view.refreshKX32Panel) {
            view.refreshKX32Panel();
        }
        markLibraryDevices(table, state, found.devices.size());
        if (!found.devices.empty() && seriesTraits(state.g_dwSeriesIdx).autoDownload && view.autoDownload) {
            view.autoDownload();
        }
        // Set after the table is filled, so later EnumUsbDevices calls go through the library.
        state.g_blUseIspLib = true;
    } else {
        markLibraryDevices(table, state, found.devices.size());
        port.setStatusText("Device Removed!");
    }

    if (view.devices == nullptr) {
        return;
    }
    view.devices->clearDevices();
    const std::string name = currentChipName(state);
    for (std::size_t i = 0; i < found.devices.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        log.AddLogText(libraryDeviceLogLine(static_cast<int>(i), found.devices[i]), kLogDefault);
        view.devices->addDevice(usbDeviceEntry(name, number, uidText(found.devices[i].uid()), zh),
                                static_cast<std::uint32_t>(number));
        // Selecting on every pass leaves the last added device selected.
        view.devices->selectDevice(static_cast<int>(i));
    }
}

LibraryEnumeration LibraryNetSearch(LibraryOptions& library, DeviceListView& devices) {
    RecordLog& log = library.log();
    SessionPort& port = library.port();
    const bool zh = log.chinese();
    // The running state brackets the whole search and is cleared again before the result is
    // returned.
    port.setRunning(true);
    devices.clearDevices();
    library.setIspOption();
    log.AddLogLine(kLogDefault, "%s", ZYN_TR(zh, "Searching device...", "正在搜索网络设备."));

    const LibraryEnumeration found = library.library().enumDevices(0);
    showLinkedDevice(port, found, ChipNaming::kEnumeration);
    for (std::size_t i = 0; i < found.devices.size(); ++i) {
        devices.addDevice(libraryNetDeviceEntry(static_cast<int>(i), found.devices[i], zh),
                          static_cast<std::uint32_t>(i) + 1);
        devices.selectDevice(static_cast<int>(i));
    }
    const int count = static_cast<int>(found.devices.size());
    log.AddLogLine(kLogDefault,
                   ZYN_TR(zh, "searching ended %d device found", "搜索结束 共搜索到%d个网络设备"), count);
    port.setRunning(false);
    return found;
}

LibraryEnumeration LibrarySerialList(LibraryOptions& library, IspState& state, DeviceListView& devices,
                                     bool modeSwitch) {
    library.setIspOption();
    // In library mode the preset 1 is passed as the starting notServed value, 0 otherwise.
    const LibraryEnumeration found = library.library().enumDevices(state.g_blUseIspLib ? 1 : 0);
    // The flag becomes true exactly when the library reports a nonzero notServed.
    state.g_blUseIspLib = found.notServed != 0;
    if (modeSwitch) {
        showLinkedDevice(library.port(), found, ChipNaming::kEnumeration);
    }
    // Port names here are device paths, not "COMn": the entry shows the whole
    // name and carries the digits it ends with, as the own port list does.
    for (std::size_t i = 0; i < found.devices.size(); ++i) {
        const std::string name = found.devices[i].portName();
        devices.addDevice(name, platform::serialPortNumber(name));
        devices.selectDevice(static_cast<int>(i));
    }
    return found;
}

}  // namespace zyn::isp
