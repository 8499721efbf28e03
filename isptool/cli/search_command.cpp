// zynisp search: finds the networked chips waiting in their boot loader, as
// the main view's Search command does in network mode, and lists them.

#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/cli/device_choice.h"
#include "isptool/cli/net_cli.h"
#include "platform/net/net_adapters.h"

namespace zyn::isp::cli {
namespace {

// With --json each adapter is one "adapter" line; otherwise a text row with a 12-column name,
// 15-column address and mask, the MAC as six dash-separated upper-case hex pairs, and " (down)"
// for an adapter that is not up.
void listAdapters(const CliContext& ctx) {
    for (const auto& a : platform::listNetAdapters()) {
        if (ctx.json) {
            // 17 characters for "XX-XX-XX-XX-XX-XX" plus the terminating null.
            char mac[18];
            std::snprintf(mac, sizeof(mac), "%02X-%02X-%02X-%02X-%02X-%02X", a.mac[0], a.mac[1], a.mac[2],
                          a.mac[3], a.mac[4], a.mac[5]);
            ctx.emit(platform::JsonLine("adapter")
                         .add("name", a.name)
                         .add("address", platform::formatIpv4(a.address))
                         .add("mask", platform::formatIpv4(a.mask))
                         .add("mac", std::string(mac))
                         .add("up", a.up));
            continue;
        }
        std::printf("%-12s %-15s %-15s %02X-%02X-%02X-%02X-%02X-%02X%s\n", a.name.c_str(),
                    platform::formatIpv4(a.address).c_str(), platform::formatIpv4(a.mask).c_str(), a.mac[0],
                    a.mac[1], a.mac[2], a.mac[3], a.mac[4], a.mac[5], a.up ? "" : " (down)");
    }
}

}  // namespace

void addSearchCommand(CLI::App& app, CliContext& ctx) {
    auto* cmd = app.add_subcommand("search", "Search the network for chips waiting in their boot loader");
    // Every value an option writes lives as long as the command's callback.
    struct SearchOptions {
        NetCliOptions net;
        std::string interface = "net";
        std::string chipName;
        bool adaptersOnly = false;
        RoutingOptions routing;
    };
    auto opt = std::make_shared<SearchOptions>();
    cmd->add_option("--interface", opt->interface, "Only net: the network boot loaders")
        ->check(CLI::IsMember({"net"}));
    cmd->add_option("--chip", opt->chipName,
                    "Chip model the devices must report (default: the KX56x panel's)");
    addAdapterOption(cmd, opt->net);
    cmd->add_flag("--list-adapters", opt->adaptersOnly, "List the local network adapters and stop");
    addRoutingOptions(cmd, opt->routing);
    cmd->callback([&ctx, opt] {
        // --list-adapters returns before the chip lookup, so it needs no chip or network settings.
        if (opt->adaptersOnly) {
            listAdapters(ctx);
            return;
        }
        // The order matters: the chip is found, the adapter settings applied and the chip shown
        // before the search, whose results are then read back from the model's view.
        const ChipDesc& chip = ctx.findChip(opt->chipName);
        applyNetSettings(ctx, opt->net);
        showChip(ctx, chip, "net", opt->routing);
        runSearch(ctx);
        // Flushing the printer first keeps its pending output ahead of the device list written
        // with printf.
        ctx.printer.flush();
        for (const auto& entry : ctx.app.view().devices) {
            if (ctx.json) {
                ctx.emit(platform::JsonLine("device")
                             .add("interface", "net")
                             .add("number", entry.itemData)
                             .add("text", entry.text));
            } else {
                std::printf("%s\n", entry.text.c_str());
            }
        }
        std::fflush(stdout);
    });
}

}  // namespace zyn::isp::cli
