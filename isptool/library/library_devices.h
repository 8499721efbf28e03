#pragma once
// Device lists in library mode: the library part of the USB enumeration,
// the library's USB device scan on arrival and removal, the network search
// and the serial device list.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "isptool/core/isp_state.h"
#include "isptool/core/session_port.h"
#include "isptool/library/library_options.h"
#include "isptool/protocols/usb/usb_dev_table.h"

namespace zyn::isp {

// The main view's device list as these routines fill it.
class DeviceListView {
  public:
    virtual ~DeviceListView() = default;
    virtual void clearDevices() = 0;
    virtual void addDevice(const std::string& text, std::uint32_t itemData) = 0;
    virtual void selectDevice(int index) = 0;
};

// EnumUsbDevices: in library mode the library lists its devices first and,
// when it serves them, they become the table's entries (the chip's name,
// own-protocol mark 0) and their number is the result; otherwise, and
// outside library mode, the tool's own scan runs.
// `listed` receives the library's answer (left as it is outside library mode).
std::uint32_t EnumUsbDevices(UsbDevTable& table, IspState& state, std::uint32_t scanAll,
                             LibraryOptions& library, LibraryEnumeration* listed = nullptr);

// The view's side of the library's device scan.
struct DeviceScanView {
    DeviceListView* devices = nullptr;
    // Controls only the library handles (KX56x 1035 and 1098, KX55x 1063).
    std::function<void(bool enabled)> enableLibraryControls;
    // Reads the KX32F / KX32V configuration after that chip was named.
    std::function<void()> refreshKX32Panel;
    // Auto download: collect the option words and start LibraryDownload
    // when the box is ticked, no worker runs and the pre-start check passes.
    std::function<void()> autoDownload;
};

enum class DeviceEvent : std::uint32_t { kRemoval = 0, kArrival = 3 };

// The USB device table as the device list shows it: one line per
// registered device with its number (entry + 1) as item data, named by the
// chip's UID, else by where it is plugged in (the end of its path), so that
// two chips of one model never look alike.
struct UsbListLine {
    std::string text;
    std::uint32_t number = 0;
};
std::vector<UsbListLine> usbTableLines(const UsbDevTable& table, const std::string& chipName, bool chinese);

// Arrival or removal of devices the tool's own workers serve. The table
// keeps the devices it holds, so each keeps its number: an arrival adds the
// new devices, a removal drops those that went. `devices` (none: the list is
// not shown) then shows the table again with the arrived device selected,
// and the status bar says what happened. Returns the arrived device's
// number, 0 when none.
std::uint32_t OwnDeviceScan(DeviceEvent event, UsbDevTable& table, const IspState& state,
                            DeviceListView* devices, SessionPort& port, bool chinese);

// The USB arrival / removal routine of library mode.
void LibraryDeviceScan(DeviceEvent event, UsbDevTable& table, IspState& state, LibraryOptions& library,
                       const DeviceScanView& view, std::uint32_t dwDnInterType);

// The network search of library mode (run on its own thread); returns what
// the library found.
LibraryEnumeration LibraryNetSearch(LibraryOptions& library, DeviceListView& devices);

// The serial device list of library mode; the library's not-served answer
// becomes the routing flag. modeSwitch: also name the chip in the status bar.
LibraryEnumeration LibrarySerialList(LibraryOptions& library, IspState& state, DeviceListView& devices,
                                     bool modeSwitch);

}  // namespace zyn::isp
