// zynisp protect --remove / debug --start: the panels' remove-protection
// (KX32F, KX32V) and start-debug / start-simulation (KX56x, KX57x) commands,
// run through the outside ISP library on one listed device.

#include "isptool/cli/cli_context.h"
#include "isptool/cli/cli_session_port.h"
#include "isptool/cli/library_cli.h"
#include "isptool/cli/panel_cli.h"
#include "isptool/core/text_format.h"

namespace zyn::isp::cli {
namespace {

constexpr std::uint32_t kLogSuccess = 0xC89600;  // RGB(0, 150, 200)

struct DeviceCommandOptions {
    std::string chip;
    std::string interface = "usb";
    std::uint32_t device = 0;
    std::string port;
    bool action = false;  // --remove / --start
    RoutingOptions routing;
    PanelCliOptions panel;
};

template <typename Action>
void runOnDevice(CliContext& ctx, const DeviceCommandOptions& opt, std::initializer_list<std::int32_t> series,
                 const std::string& refusedText, Action action) {
    const ChipDesc& chip = ctx.selectChip(opt.chip);
    if (std::find(series.begin(), series.end(), chip.McuType) == series.end()) {
        ctx.error(chip.name + refusedText);
        throw CLI::RuntimeError(1);
    }
    applyRouting(ctx, opt.routing, chip.McuType);
    ctx.state.g_blUseIspLib = true;  // these commands exist only in the library
    CliSessionPort port(ctx.printer);
    ctx.log.setObserver(&port);
    LibraryView view;
    view.panels = buildPanels(ctx, opt.panel, chip).panels;
    view.dwDnInterType = interfaceType(opt.interface);
    LibraryCli library(ctx, port, view);
    CliDeviceList list;
    const int index = library.listAndSelect(opt.interface, opt.device, opt.port, list);
    const bool ok =
        index >= 0 && library.options().setIspOption() && action(library.options().library(), index);
    ctx.log.setObserver(&ctx.printer);
    if (!ok) {
        throw CLI::RuntimeError(1);
    }
}

void addDeviceOptions(CLI::App* cmd, DeviceCommandOptions& opt) {
    cmd->add_option("--chip", opt.chip, "Chip model from the catalogue")->required();
    cmd->add_option("--interface", opt.interface, "usb or serial")->check(CLI::IsMember({"usb", "serial"}));
    cmd->add_option("--device", opt.device, "Device number as the library lists it (default: the first)")
        ->check(CLI::Range(1, 16));
    cmd->add_option("--port", opt.port, "Serial port of the device");
    addRoutingOptions(cmd, opt.routing);
    addPanelOptions(cmd, opt.panel);
}

}  // namespace

void addDeviceCommands(CLI::App& app, CliContext& ctx) {
    auto* protect = app.add_subcommand("protect", "KX32F / KX32V: remove the chip's read protection");
    auto protectOpt = std::make_shared<DeviceCommandOptions>();
    addDeviceOptions(protect, *protectOpt);
    protect->add_flag("--remove", protectOpt->action, "Erase the chip and lift its read protection")
        ->required();
    protect->callback([&ctx, protectOpt] {
        const bool zh = ctx.chinese();
        runOnDevice(
            ctx, *protectOpt, {kSeriesKX32F, kSeriesKX32V},
            ZYN_TR(zh, ": no read protection to remove (KX32F / KX32V only)",
                   ": 没有可解除的读保护 (仅KX32F / KX32V)"),
            [&](IspLibrary& library, int index) {
                const bool ok = library.removeProtection(index);
                if (ok) {
                    ctx.log.AddLogLine(kLogSuccess, "%s",
                                       ZYN_TR(zh, "Succ to remove code-protect!", "解除读写保护成功!"));
                } else {
                    ctx.log.ReportError(ZYN_TR(zh, "Fail to remove code-protect!", "解除读写保护失败!"));
                }
                return ok;
            });
    });

    auto* debug = app.add_subcommand("debug", "KX56x: start debugging; KX57x: start the simulation");
    auto debugOpt = std::make_shared<DeviceCommandOptions>();
    addDeviceOptions(debug, *debugOpt);
    debug->add_flag("--start", debugOpt->action, "Start debug (KX56x) or simulation (KX57x)")->required();
    debug->callback([&ctx, debugOpt] {
        const bool zh = ctx.chinese();
        runOnDevice(ctx, *debugOpt, {kSeriesKX56x, kSeriesKX57x},
                    ZYN_TR(zh, ": no debug start (KX56x / KX57x only)", ": 不支持启动调试 (仅KX56x / KX57x)"),
                    [&](IspLibrary& library, int index) {
                        const bool kx57x = ctx.state.g_dwSeriesIdx == kSeriesKX57x;
                        const bool ok = library.startSimulation(index);
                        if (ok) {
                            ctx.log.AddLogLine(kLogDefault, "%s",
                                               kx57x ? ZYN_TR(zh, "Succ to sumilat", "开启仿真成功!")
                                                     : ZYN_TR(zh, "Succ to Debug", "启动调试成功!"));
                        } else {
                            ctx.log.ReportError(kx57x ? ZYN_TR(zh, "Fail to sumilat!", "开启仿真失败!")
                                                      : ZYN_TR(zh, "Fail to Debug!", "启动调试失败!"));
                        }
                        return ok;
                    });
    });
}

}  // namespace zyn::isp::cli
