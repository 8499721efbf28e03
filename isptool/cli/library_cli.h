#pragma once
// The outside ISP library on the command line: set ISP option from the
// command's panels and view, and the device lists of library mode.

#include <memory>
#include <string>
#include <vector>

#include "isptool/cli/cli_context.h"
#include "isptool/library/library_devices.h"
#include "isptool/library/library_options.h"

namespace zyn::isp::cli {

// The view's device list: entries as the GUI would show them.
class CliDeviceList : public DeviceListView {
  public:
    struct Entry {
        std::string text;
        std::uint32_t itemData = 0;
    };
    std::vector<Entry> entries;
    int selected = -1;

    void clearDevices() override {
        entries.clear();
        selected = -1;
    }
    void addDevice(const std::string& text, std::uint32_t itemData) override {
        entries.push_back({text, itemData});
    }
    void selectDevice(int index) override { selected = index; }
};

// What set ISP option reads besides the panels: the command's view.
// --own-protocol / --library: the routing of the KX56x and KX55x series.
struct RoutingOptions {
    bool ownProtocol = false;
    bool library = false;
};
void addRoutingOptions(CLI::App* cmd, RoutingOptions& opt);
// Sets the routing flag for the chip's series; the library-only series
// always use the library (--own-protocol is refused for them).
void applyRouting(CliContext& ctx, const RoutingOptions& opt, std::int32_t series);

// The interface type of an --interface value.
std::uint32_t interfaceType(const std::string& interface);

struct LibraryView {
    SeriesPanels panels;
    std::uint32_t dwDnInterType = 1;
    std::string userFile, iapFile, dataFlashFile;
    // The library's records of the last listing, and the selected one.
    std::vector<LibraryDeviceRecord> devices;
    int selected = -1;
};

class LibraryCli {
  public:
    LibraryCli(CliContext& ctx, SessionPort& port, LibraryView view);

    LibraryOptions& options() { return *options_; }
    LibraryView& view() { return view_; }

    // The library's device lists; the records are kept for the selection.
    void listSerial(CliDeviceList& list);
    void searchNetwork(CliDeviceList& list);
    // The USB device table as the panels' switch to USB fills it; false when
    // the library does not serve the devices and the own scan filled it.
    bool listUsb(UsbDevTable& table);
    void select(int index) { view_.selected = index; }

    // Lists the devices for `interface` ("usb", "serial", "net") in library
    // mode and selects device number `device` (1-based, 0: the first) or the
    // serial `port`; -1 (error printed) when there is none to select.
    int listAndSelect(const std::string& interface, std::uint32_t device, const std::string& port,
                      CliDeviceList& list);

  private:
    IspOptionSource collect() const;

    CliContext& ctx_;
    LibraryView view_;
    std::unique_ptr<LibraryOptions> options_;
};

}  // namespace zyn::isp::cli
