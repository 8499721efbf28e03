#pragma once
// What the device commands share: the routing options, the chip shown on
// its panel with the chosen interface (which builds the device list), and
// the device the command line names in that list.

#include <cstdint>
#include <string>

#include "isptool/cli/cli_context.h"

namespace zyn::isp::cli {

// --own-protocol / --library: the routing of the KX56x and KX55x series.
struct RoutingOptions {
    bool ownProtocol = false;
    bool library = false;
};
void addRoutingOptions(CLI::App* cmd, RoutingOptions& opt);

// The interface type of an --interface value ("usb", "serial", "net").
std::uint32_t interfaceType(const std::string& interface);

// Sets the routing, selects the chip with the interface on its panel (the
// device list is built as the panel's interface change builds it) and
// keeps an explicit --library. Prints and fails when the chip has no such
// interface or --own-protocol does not apply to its series. A serial
// `port` the system does not list is made known to the listing first.
void showChip(CliContext& ctx, const ChipDesc& chip, const std::string& interface,
              const RoutingOptions& routing, const std::string& port = {});

// Selects the device named on the command line in the listed devices:
// serial `port`, else `device` (1-based item number; 0 for the first).
// With requireDevice, an empty list is an error too (the library commands
// need a device; a download reports an empty list itself).
// With --json the chosen device is reported as a "device" event.
void chooseListedDevice(CliContext& ctx, std::uint32_t interface, std::uint32_t device,
                        const std::string& port, bool requireDevice);

// With --json: the "device" event of the device list's selection.
void emitChosenDevice(CliContext& ctx, std::uint32_t interface);

}  // namespace zyn::isp::cli
