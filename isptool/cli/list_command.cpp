// zynisp list: what the enumeration finds, the serial ports of the system or
// the USB boot loaders for the chip's series: the outside library's devices
// in library mode, else (or when it does not serve them) the own scan's.

#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/cli/device_choice.h"
#include "isptool/core/text_format.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp::cli {
namespace {

// The command's options; addListCommand keeps them in a shared_ptr that the callback holds, so
// they outlive the registration. The interface starts as "usb", and an empty chip is passed to
// findChip unchanged.
struct ListOptions {
    std::string interface = "usb";
    std::string chip;
    RoutingOptions routing;
};

// In JSON each port becomes one "device" event, and an empty list prints nothing. In text each
// port is one "name<TAB>number" line, or a single "No serial port" line when there are none.
void printSystemPorts(CliContext& ctx, bool zh) {
    const auto ports = platform::listSerialPorts();
    for (const auto& p : ports) {
        if (ctx.json) {
            ctx.emit(platform::JsonLine("device")
                         .add("interface", "serial")
                         .add("number", p.number)
                         .add("path", p.name));
        } else {
            std::printf("%s\t%u\n", p.name.c_str(), p.number);
        }
    }
    if (ports.empty() && !ctx.json) {
        std::printf("%s\n", ZYN_TR(zh, "No serial port", "没有串口"));
    }
}

void run(CliContext& ctx, const ListOptions& opt) {
    const bool zh = ctx.chinese();
    const bool serial = opt.interface == "serial";
    // Serial without --chip lists the system's ports at once, with no chip lookup and no routing.
    // Serial with a chip goes through showChip, so library mode can list the library's ports
    // instead.
    if (serial && opt.chip.empty()) {
        printSystemPorts(ctx, zh);
        return;
    }
    const ChipDesc& chip = ctx.findChip(opt.chip);
    showChip(ctx, chip, opt.interface, opt.routing);
    // Prints the log lines that showChip left held back, so they come before the listing on
    // stdout.
    ctx.printer.flush();
    const MainView view = ctx.app.view();
    // The library's list is checked before the serial fallback, so in library mode its entries
    // replace both the system ports and the USB table. Each entry is numbered by its itemData.
    if (view.deviceListFromLibrary) {
        for (const auto& entry : view.devices) {
            if (ctx.json) {
                ctx.emit(platform::JsonLine("device")
                             .add("interface", opt.interface)
                             .add("number", entry.itemData)
                             .add("text", entry.text));
            } else {
                std::printf("%u\t%s\n", entry.itemData, entry.text.c_str());
            }
        }
        if (view.devices.empty() && !ctx.json) {
            std::printf("%s\n", ZYN_TR(zh, "No device", "没有设备"));
        }
        return;
    }
    // Only reached when the library did not fill the list: serial falls back to the system's
    // ports.
    if (serial) {
        printSystemPorts(ctx, zh);
        return;
    }
    const UsbDevTable& table = ctx.app.usbTable();
    bool any = false;
    // Every slot of the table is checked, and free ones are skipped. Numbers are printed 1-based,
    // so slot 0 shows as 1.
    for (std::uint32_t d = 0; d < UsbDevTable::kEntries; ++d) {
        if (!table.occupied(d)) {
            continue;
        }
        const UsbDevEntry e = table.entry(d);
        any = true;
        if (ctx.json) {
            ctx.emit(platform::JsonLine("device")
                         .add("interface", "usb")
                         .add("number", d + 1)
                         .add("path", e.szDevPath)
                         .add("bootloader", e.dwBtVersion)
                         .add("own_protocol", e.blOwnProtocol != 0));
            continue;
        }
        // %04X pads the boot loader version to four hex digits; for example, 258 prints as 0x0102.
        std::printf("%u\t%s\t%s0x%04X\t%s\n", d + 1, e.szDevPath.c_str(), ZYN_TR(zh, "version ", "版本 "),
                    e.dwBtVersion, e.blOwnProtocol != 0 ? ZYN_TR(zh, "own protocol", "自有协议") : "");
    }
    if (!any && !ctx.json) {
        std::printf("%s\n", ZYN_TR(zh, "No USB Device", "没有USB设备"));
        // The record log above may name boot loaders of another model: the
        // listing holds only the chip's, which without --chip is a default.
        if (opt.chip.empty()) {
            std::printf(ZYN_TR(zh, "Only %s boot loaders are listed; name the chip with --chip.\n",
                               "只列出%s的引导程序；请用--chip指定芯片型号。\n"),
                        chip.name.c_str());
        }
    }
}

}  // namespace

// ctx is captured by reference, so it must live until app.parse has run the callback, as main's
// local ctx does.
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
