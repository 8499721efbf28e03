// zynisp dataflash read|write FILE: the DataFlash editor's Read and Write on
// the chip's DataFlash, through the path the routing, the interface and the
// series give. A read writes the DataFlash to FILE; a write sends FILE,
// which must be exactly as large as the chip's DataFlash.

#include "isptool/cli/cli_context.h"
#include "isptool/cli/device_choice.h"
#include "isptool/cli/net_cli.h"
#include "isptool/cli/panel_cli.h"
#include "isptool/cli/stop_signals.h"
#include "isptool/core/text_format.h"
#include "platform/files/file_io.h"

namespace zyn::isp::cli {
namespace {

// Parsed values of the dataflash subcommand. device 0 means no --device was given, and the first
// listed device is used.
struct DataFlashOptions {
    std::string action;
    std::string file;
    std::string chip;
    std::string interface = "usb";
    std::uint32_t device = 0;
    std::string port;
    RoutingOptions routing;
    NetCliOptions net;
};

// Checks the chip and the file, then selects the chip and chooses a device on the given interface.
// It runs the read or write while a stop signal can interrupt it. After a read, the DataFlash is
// stored in FILE.
void run(CliContext& ctx, const DataFlashOptions& opt) {
    const bool zh = ctx.chinese();
    IspApp& app = ctx.app;
    const ChipDesc& chip = ctx.findChip(opt.chip);
    // A chip whose DataFlash size is 0 has none, so it is refused before any file or device is
    // touched.
    if (chip.MaxEepromSize == 0) {
        ctx.fail(formatText(ZYN_TR(zh, "%s has no DataFlash", "%s 没有DataFlash"), chip.name.c_str()));
    }
    const bool write = opt.action == "write";
    std::vector<std::uint8_t> data;
    if (write) {
        // The read limit is one byte above the DataFlash size, so a larger file shows up as a size
        // mismatch below. For 2048 bytes, a read returning 2049 bytes is refused.
        auto file = platform::readWholeFile(opt.file, chip.MaxEepromSize + 1u);
        if (!file.ok) {
            ctx.fail(formatText(ZYN_TR(zh, "cannot read %s", "无法读取 %s"), opt.file.c_str()));
        }
        if (file.bytes.size() != chip.MaxEepromSize) {
            ctx.fail(formatText(ZYN_TR(zh, "%s holds %zu bytes; the DataFlash of %s holds %u",
                                       "%s 有%zu字节; %s 的DataFlash为%u字节"),
                                opt.file.c_str(), file.bytes.size(), chip.name.c_str(), chip.MaxEepromSize));
        }
        data = std::move(file.bytes);
    }
    const std::uint32_t interface = interfaceType(opt.interface);
    if (interface == kInterfaceNetwork) {
        // The network settings are applied before showChip, so the chip is selected with them
        // already in place.
        applyNetSettings(ctx, opt.net);
    }
    showChip(ctx, chip, opt.interface, opt.routing, opt.port);
    if (interface == kInterfaceNetwork) {
        // Network devices must be found by a search before one can be chosen. USB and serial
        // devices come from the listing.
        runSearch(ctx);
        chooseNetDevice(ctx, opt.net, opt.device);
    } else {
        chooseListedDevice(ctx, interface, opt.device, opt.port, true);
    }
    {
        // While this object is alive, a stop signal calls app.stop. Leaving the block ends that,
        // before the result is checked.
        StopOnSignal stop([&app] { app.stop(); });
        if (!(write ? app.writeDataFlash(std::move(data)) : app.readDataFlash())) {
            // A refused start leaves the reason to the model's own messages. The command only sets
            // the exit status.
            throw CLI::RuntimeError(platform::kExitDeviceFailed);  // the model said why
        }
        app.waitForIdle();
        // An interrupted run ends with the interrupted status instead of being reported as a
        // device failure.
        if (stop.fired()) {
            throw CLI::RuntimeError(platform::kExitInterrupted);
        }
    }
    if (!app.lastSucceeded()) {
        throw CLI::RuntimeError(platform::kExitDeviceFailed);
    }
    // After a successful read, the DataFlash is written atomically, so a failed write does not
    // leave a partial FILE.
    if (!write && !platform::writeFileAtomically(opt.file, app.dataFlash())) {
        ctx.fail(formatText(ZYN_TR(zh, "cannot write %s", "无法写入 %s"), opt.file.c_str()));
    }
}

}  // namespace

// Registers the subcommand with ACTION, FILE and --chip required. The shared options stay alive
// for the callback.
void addDataFlashCommand(CLI::App& app, CliContext& ctx) {
    auto* cmd =
        app.add_subcommand("dataflash", "Read a chip's DataFlash into a file, or write a file into it");
    auto opt = std::make_shared<DataFlashOptions>();
    cmd->add_option("ACTION", opt->action, "read or write")
        ->required()
        ->check(CLI::IsMember({"read", "write"}));
    cmd->add_option("FILE", opt->file, "The DataFlash image (.bin), exactly the chip's DataFlash size")
        ->required();
    cmd->add_option("--chip", opt->chip, "Chip model from the catalogue")->required();
    cmd->add_option("--interface", opt->interface, "usb, serial or net")
        ->check(CLI::IsMember({"usb", "serial", "net"}));
    // --device is limited to 1 through 16. The default 0 means the first listed device.
    cmd->add_option("--device", opt->device, "Device number as listed (default: the first)")
        ->check(CLI::Range(1, 16));
    cmd->add_option("--port", opt->port, "Serial port of the device");
    addAdapterOption(cmd, opt->net);
    addNetDownloadOptions(cmd, opt->net);
    addRoutingOptions(cmd, opt->routing);
    cmd->callback([&ctx, opt] { run(ctx, *opt); });
}

}  // namespace zyn::isp::cli
