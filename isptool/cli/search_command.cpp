// zynisp search: finds the networked chips waiting in their boot loader, as
// the main view's Search command does in network mode, and lists them.

#include <arpa/inet.h>

#include <csignal>
#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/cli/cli_session_port.h"
#include "isptool/cli/library_cli.h"
#include "isptool/cli/net_cli.h"
#include "isptool/core/text_format.h"
#include "platform/net/net_adapters.h"

namespace zyn::isp::cli {
namespace {

std::atomic<bool>* g_searchStop = nullptr;
extern "C" void onSearchInterrupt(int) {
    if (g_searchStop != nullptr) {
        g_searchStop->store(true);
    }
}

void listAdapters() {
    for (const auto& a : platform::listNetAdapters()) {
        std::printf("%-12s %-15s %-15s %02X-%02X-%02X-%02X-%02X-%02X%s\n", a.name.c_str(),
                    platform::formatIpv4(a.address).c_str(), platform::formatIpv4(a.mask).c_str(), a.mac[0],
                    a.mac[1], a.mac[2], a.mac[3], a.mac[4], a.mac[5], a.up ? "" : " (down)");
    }
}

// The library's search (library mode); the adapter goes to the KX56x panel.
bool librarySearch(CliContext& ctx, const NetCliOptions& opt) {
    auto net = makeNetContext(ctx, opt);
    if (!net) {
        return false;
    }
    CliSessionPort port(ctx.printer);
    ctx.log.setObserver(&port);
    LibraryView view;
    view.dwDnInterType = kInterfaceNetwork;
    view.panels.kx56x.adapterAddress = htonl(net->settings.adapterAddress);
    LibraryCli library(ctx, port, view);
    CliDeviceList list;
    library.searchNetwork(list);
    ctx.log.setObserver(&ctx.printer);
    ctx.printer.flush();
    for (const auto& entry : list.entries) {
        std::printf("%s\n", entry.text.c_str());
    }
    std::fflush(stdout);
    return true;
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
        if (opt->adaptersOnly) {
            listAdapters();
            return;
        }
        const ChipDesc& chip = ctx.selectChip(opt->chipName);
        applyRouting(ctx, opt->routing, chip.McuType);
        if (ctx.state.g_blUseIspLib) {
            if (!librarySearch(ctx, opt->net)) {
                throw CLI::RuntimeError(1);
            }
            return;
        }
        auto net = makeNetContext(ctx, opt->net);
        if (!net) {
            throw CLI::RuntimeError(1);
        }
        net->showDeviceList = [&ctx](const std::vector<std::string>& entries) {
            ctx.printer.flush();
            for (const auto& entry : entries) {
                std::printf("%s\n", entry.c_str());
            }
            std::fflush(stdout);
        };
        g_searchStop = &ctx.state.g_blStopReq;
        std::signal(SIGINT, onSearchInterrupt);
        const bool ran = runNetSearch(ctx, *net, nullptr);
        std::signal(SIGINT, SIG_DFL);
        g_searchStop = nullptr;
        if (!ran) {
            throw CLI::RuntimeError(1);
        }
    });
}

}  // namespace zyn::isp::cli
