// zynisp protect --remove / debug --start: the panels' remove-protection
// (KX32F, KX32V) and start-debug / start-simulation (KX56x, KX57x) commands,
// run through the outside ISP library on one listed device.

#include "isptool/cli/cli_context.h"
#include "isptool/cli/device_choice.h"
#include "isptool/cli/panel_cli.h"
#include "isptool/core/series.h"
#include "isptool/core/text_format.h"

namespace zyn::isp::cli {
namespace {

// Options of one device command; the parser writes into the fields, and runOnDevice reads them
// when the subcommand's callback runs.
struct DeviceCommandOptions {
    std::string chip;
    std::string interface = "usb";
    std::uint32_t device = 0;
    std::string port;
    bool action = false;  // --remove / --start
    RoutingOptions routing;
    PanelCliOptions panel;
};

// Runs the panel command on the chosen device and waits for its result.
void runOnDevice(CliContext& ctx, const DeviceCommandOptions& opt, bool SeriesTraits::*capability,
                 const std::string& refusedText, bool (IspApp::*command)()) {
    // The two pointer-to-member parameters choose the work: capability names the SeriesTraits flag
    // the chip's series must have, and command names the IspApp method to run.
    const ChipDesc& chip = ctx.findChip(opt.chip);
    if (!(seriesTraits(chip.McuType).*capability)) {
        ctx.fail(chip.name + refusedText);
    }
    applyPanelOptions(ctx, opt.panel, chip);
    // These commands exist only in the library.
    RoutingOptions routing = opt.routing;
    routing.ownProtocol = false;
    routing.library = true;
    showChip(ctx, chip, opt.interface, routing, opt.port);
    // requireDevice is true: unlike a download, these commands also treat an empty device list as
    // an error.
    chooseListedDevice(ctx, interfaceType(opt.interface), opt.device, opt.port, true);
    // A false return means the command did not start; the exit status is 1 with no further text
    // here.
    if (!(ctx.app.*command)()) {
        throw CLI::RuntimeError(1);
    }
    // The result is read only after the model goes idle, so lastSucceeded reflects this command's
    // outcome.
    ctx.app.waitForIdle();
    if (!ctx.app.lastSucceeded()) {
        throw CLI::RuntimeError(1);
    }
}

// --device is limited to 1..16; left unset it stays 0, which chooses the first listed device. Only
// usb and serial are offered, not net.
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
    // The options live in a shared_ptr so they outlive this function: the parser writes through
    // the reference and the callback copy keeps them alive. ctx is captured by reference and must
    // outlive the parse.
    auto protectOpt = std::make_shared<DeviceCommandOptions>();
    addDeviceOptions(protect, *protectOpt);
    // The flag is required, so the subcommand does nothing without --remove.
    protect->add_flag("--remove", protectOpt->action, "Erase the chip and lift its read protection")
        ->required();
    protect->callback([&ctx, protectOpt] {
        runOnDevice(ctx, *protectOpt, &SeriesTraits::protection,
                    ZYN_TR(ctx.chinese(), ": no read protection to remove (KX32F / KX32V only)",
                           ": 没有可解除的读保护 (仅KX32F / KX32V)"),
                    &IspApp::removeProtection);
    });

    auto* debug = app.add_subcommand("debug", "KX56x: start debugging; KX57x: start the simulation");
    auto debugOpt = std::make_shared<DeviceCommandOptions>();
    addDeviceOptions(debug, *debugOpt);
    debug->add_flag("--start", debugOpt->action, "Start debug (KX56x) or simulation (KX57x)")->required();
    debug->callback([&ctx, debugOpt] {
        runOnDevice(ctx, *debugOpt, &SeriesTraits::debugStart,
                    ZYN_TR(ctx.chinese(), ": no debug start (KX56x / KX57x only)",
                           ": 不支持启动调试 (仅KX56x / KX57x)"),
                    &IspApp::startDebug);
    });
}

}  // namespace zyn::isp::cli
