// zynisp list: what the enumeration finds, the serial ports of the system or
// the USB boot loaders that the own scan registers for the chip's series.

#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/core/text_format.h"
#include "isptool/protocols/usb_dev_table.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp::cli {
namespace {

struct ListOptions {
    std::string interface = "usb";
    std::string chip;
};

void run(CliContext& ctx, const ListOptions& opt) {
    const bool zh = ctx.chinese();
    if (opt.interface == "serial") {
        const auto ports = platform::listSerialPorts();
        for (const auto& p : ports) {
            std::printf("%s\t%u\n", p.name.c_str(), p.number);
        }
        if (ports.empty()) {
            std::printf("%s\n", ZYN_TR(zh, "No serial port", "没有串口"));
        }
        return;
    }
    ctx.selectChip(opt.chip);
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
    cmd->add_option("--chip", opt->chip, "USB: the chip model the boot loaders must identify as");
    cmd->callback([&ctx, opt] { run(ctx, *opt); });
}

}  // namespace zyn::isp::cli
