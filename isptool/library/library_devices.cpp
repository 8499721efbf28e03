#include "isptool/library/library_devices.h"

#include "isptool/core/download_session.h"
#include "isptool/core/text_format.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp {
namespace {

std::string currentChipName(const IspState& state) {
    const ChipDesc* chip = state.g_pCurChip;
    return chip != nullptr ? chip->name : std::string();
}

void logDevices(RecordLog& log, const LibraryEnumeration& found) {
    for (std::size_t j = 0; j < found.devices.size(); ++j) {
        log.AddLogText(libraryDeviceLogLine(static_cast<int>(j), found.devices[j]), kLogDefault);
    }
}

// The library's devices become the first entries of the USB device table.
void markLibraryDevices(UsbDevTable& table, const IspState& state, std::size_t count) {
    const std::string name = currentChipName(state);
    for (std::uint32_t j = 0; j < count && j < UsbDevTable::kEntries; ++j) {
        UsbDevEntry entry = table.entry(j);
        entry.szDevPath = name;
        entry.blOwnProtocol = 0;
        table.setEntry(j, entry);
    }
}

void showLinkedDevice(SessionPort& port, const LibraryEnumeration& found, ChipNaming rule) {
    if (const auto text = linkedDeviceText(found.family, found.model, rule)) {
        port.setStatusText(*text);
    }
}

}  // namespace

std::uint32_t EnumUsbDevices(UsbDevTable& table, IspState& state, std::uint32_t scanAll,
                             LibraryOptions& library, LibraryEnumeration* listed) {
    if (state.g_blUseIspLib) {
        library.setIspOption();
        const LibraryEnumeration found = library.library().enumDevices(0);
        if (listed != nullptr) {
            *listed = found;
        }
        logDevices(library.log(), found);
        showLinkedDevice(library.port(), found, ChipNaming::kEnumeration);
        if (found.notServed == 0) {
            markLibraryDevices(table, state, found.devices.size());
            return static_cast<std::uint32_t>(found.devices.size());
        }
    }
    return EnumUsbDevices(table, state, scanAll);
}

void LibraryDeviceScan(DeviceEvent event, UsbDevTable& table, IspState& state, LibraryOptions& library,
                       const DeviceScanView& view, std::uint32_t dwDnInterType) {
    RecordLog& log = library.log();
    SessionPort& port = library.port();
    const bool zh = log.chinese();
    library.setIspOption();
    table.clear();

    LibraryEnumeration found;
    if (event == DeviceEvent::kArrival) {
        found = library.library().enumDevices(0);
        if (found.notServed != 0) {
            if (view.enableLibraryControls) {
                view.enableLibraryControls(false);
            }
            state.g_blUseIspLib = false;
            const std::uint32_t position = EnumUsbDevices(table, state, 0);
            const std::int32_t series = state.g_dwSeriesIdx;
            if (position < UsbDevTable::kEntries && dwDnInterType == kInterfaceUsb &&
                (series == kSeriesKX56x || series == kSeriesKX55x) && view.devices != nullptr) {
                view.devices->addDevice(
                    libraryDeviceEntry(currentChipName(state), static_cast<int>(position) + 1, zh),
                    position + 1);
                view.devices->selectDevice(static_cast<int>(position));
                port.setStatusText(ZYN_TR(zh, "A device connected", "有设备插上"));
            }
            return;
        }
        if (view.enableLibraryControls) {
            view.enableLibraryControls(true);
        }
        showLinkedDevice(port, found, ChipNaming::kDeviceScan);
        if ((found.family == 0x14 || found.family == 0x15) && view.refreshKX32Panel) {
            view.refreshKX32Panel();
        }
        markLibraryDevices(table, state, found.devices.size());
        if (!found.devices.empty() && state.g_dwSeriesIdx != kSeriesKX32F && view.autoDownload) {
            view.autoDownload();
        }
        state.g_blUseIspLib = true;
    } else {
        if (table.entry(0).blOwnProtocol != 0) {
            FindRemovedUsbDevice(table);
        }
        found = library.library().enumDevices(0);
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
        view.devices->addDevice(libraryDeviceEntry(name, number, zh), static_cast<std::uint32_t>(number));
        view.devices->selectDevice(static_cast<int>(i));
    }
}

LibraryEnumeration LibraryNetSearch(LibraryOptions& library, DeviceListView& devices) {
    RecordLog& log = library.log();
    SessionPort& port = library.port();
    const bool zh = log.chinese();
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
    const LibraryEnumeration found = library.library().enumDevices(state.g_blUseIspLib ? 1 : 0);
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
