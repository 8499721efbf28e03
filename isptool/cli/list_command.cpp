// zynisp list: what the enumeration finds, the serial ports of the system or
// the USB boot loaders for the chip's series: the outside library's devices
// in library mode, else (or when it does not serve them) the own scan's.

#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/cli/cli_session_port.h"
#include "isptool/cli/library_cli.h"
#include "isptool/core/text_format.h"
#include "isptool/protocols/usb_dev_table.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp::cli {
namespace {

struct ListOptions {
    std::string interface = "usb";
    std::string chip;
    RoutingOptions routing;
};

// The library's list; false when the library does not serve the USB devices.
bool listLibraryDevices(CliContext& ctx, const ListOptions& opt) {
    CliSessionPort port(ctx.printer);
    ctx.log.setObserver(&port);
    LibraryView view;
    view.dwDnInterType = interfaceType(opt.interface);
    LibraryCli library(ctx, port, view);
    CliDeviceList list;
    bool served = true;
    if (opt.interface == "serial") {
        library.listSerial(list);
    } else {
        UsbDevTable table;
        served = library.listUsb(table);
        const ChipDesc* chip = ctx.state.g_pCurChip;
        for (std::size_t i = 0; served && i < library.view().devices.size(); ++i) {
            list.addDevice(libraryDeviceEntry(chip->name, static_cast<int>(i) + 1, ctx.chinese()),
                           static_cast<std::uint32_t>(i) + 1);
        }
    }
    ctx.log.setObserver(&ctx.printer);
    ctx.printer.flush();
    if (!served) {
        return false;
    }
    for (const auto& entry : list.entries) {
        std::printf("%u\t%s\n", entry.itemData, entry.text.c_str());
    }
    if (list.entries.empty()) {
        std::printf("%s\n", ZYN_TR(ctx.chinese(), "No device", "没有设备"));
    }
    return true;
}

void run(CliContext& ctx, const ListOptions& opt) {
    const bool zh = ctx.chinese();
    const bool serial = opt.interface == "serial";
    if (!serial || !opt.chip.empty()) {
        const ChipDesc& chip = ctx.selectChip(opt.chip);
        applyRouting(ctx, opt.routing, chip.McuType);
        if (ctx.state.g_blUseIspLib && listLibraryDevices(ctx, opt)) {
            return;
        }
    }
    if (serial) {
        const auto ports = platform::listSerialPorts();
        for (const auto& p : ports) {
            std::printf("%s\t%u\n", p.name.c_str(), p.number);
        }
        if (ports.empty()) {
            std::printf("%s\n", ZYN_TR(zh, "No serial port", "没有串口"));
        }
        return;
    }
    UsbDevTable table;
    EnumUsbDevices(table, ctx.state, 1);
    bool any = false;
    for (std::uint32_t d = 0; d < UsbDevTable::kEntries; ++d) {
        if (!table.occupied(d)) {
            continue;
        }
        const UsbDevEntry e = table.entry(d);
        any = true;
        std::printf("%u\t%s\t%s0x%04X\t%s\n", d + 1, e.szDevPath.c_str(), ZYN_TR(zh, "version ", "版本 "),
                    e.dwBtVersion, e.blOwnProtocol != 0 ? ZYN_TR(zh, "own protocol", "自有协议") : "");
    }
    if (!any) {
        std::printf("%s\n", ZYN_TR(zh, "No USB Device", "没有USB设备"));
    }
}

}  // namespace

void addListCommand(CLI::App& app, CliContext& ctx) {
    auto* cmd = app.add_subcommand("list", "List the serial ports or the USB boot loaders found");
    auto opt = std::make_shared<ListOptions>();
    cmd->add_option("--interface", opt->interface, "usb or serial")->check(CLI::IsMember({"usb", "serial"}));
    cmd->add_option("--chip", opt->chip,
                    "The chip model the boot loaders must identify as (serial: lists the library's ports)");
    addRoutingOptions(cmd, opt->routing);
    cmd->callback([&ctx, opt] { run(ctx, *opt); });
}

}  // namespace zyn::isp::cli
