// zynisp download / verify: one download session, as the main view's
// Download and Verify commands run it, on a USB device, a serial port or a
// networked chip, through the tool's own workers or the outside ISP library
// as the routing decides. The exit status is 0 only when the device succeeded;
// a refused start says why (bad file, no device, device unavailable).
// download --all downloads every listed USB boot loader at the same time.

#include <cstdlib>

#include "isptool/cli/download_setup.h"
#include "isptool/cli/production.h"
#include "isptool/cli/stop_signals.h"
#include "isptool/core/text_format.h"

namespace zyn::isp::cli {
namespace {

// Why the model refused to start (it logged the reason).
int refusalStatus(const IspApp& app) {
    switch (app.lastRefusal()) {
        case DownloadSession::Refusal::kNoDevice:
            return platform::kExitNoDevice;
        case DownloadSession::Refusal::kDeviceUnavailable:
            return platform::kExitDeviceBusy;
        default:
            return platform::kExitBadInput;
    }
}

// --all: one round over every listed USB boot loader, each device's end in the lot log.
void runAll(CliContext& ctx, const DownloadOptions& opt, const LotOptions& lot) {
    const bool zh = ctx.chinese();
    if (interfaceType(opt.interface) != kInterfaceUsb) {
        ctx.fail(ZYN_TR(zh, "--all downloads USB boot loaders only", "--all 仅用于USB下载"));
    }
    prepareDownload(ctx, opt);
    const std::vector<api::UsbDevice> devices = ctx.app.listedUsbDevices();
    if (devices.empty()) {
        ctx.fail(ZYN_TR(zh, "no device was found", "未找到设备"), platform::kExitNoDevice);
    }
    std::vector<std::uint32_t> numbers;
    for (const auto& d : devices) {
        numbers.push_back(d.number);
        ctx.emit(
            platform::JsonLine("device").add("interface", "usb").add("number", d.number).add("path", d.path));
    }
    RoundOutcome outcome;
    bool interrupted = false;
    {
        StopOnSignal stop([&ctx] { ctx.app.stop(); });
        outcome = downloadRound(ctx, numbers, opt.file, lot);
        interrupted = stop.fired();
    }
    if (outcome.started != DownloadSession::StartResult::kStarted) {
        throw CLI::RuntimeError(platform::kExitBadInput);  // the log says why
    }
    if (interrupted) {
        throw CLI::RuntimeError(platform::kExitInterrupted);
    }
    if (outcome.failed > 0) {
        throw CLI::RuntimeError(platform::kExitDeviceFailed);
    }
}

void run(CliContext& ctx, const DownloadOptions& opt, bool verifyOnly) {
    const bool zh = ctx.chinese();
    IspApp& app = ctx.app;
    prepareDownload(ctx, opt);
    const std::uint32_t interface = interfaceType(opt.interface);
    if (interface == kInterfaceNetwork) {
        runSearch(ctx);
        chooseNetDevice(ctx, opt.net, opt.device);
    } else {
        chooseListedDevice(ctx, interface, opt.device, opt.port, false);
    }

    DownloadSession::StartResult started;
    bool interrupted = false;
    {
        StopOnSignal stop([&app] { app.stop(); });
        started = verifyOnly ? app.verify() : app.download();
        app.waitForIdle();
        interrupted = stop.fired();
    }
    if (started == DownloadSession::StartResult::kWorkerUnavailable) {
        const auto choice = app.lastWorker();
        ctx.fail(
            formatText(ZYN_TR(zh, "%s is not available", "%s 不可用"), choice ? routeName(*choice) : "?"));
    }
    if (started != DownloadSession::StartResult::kStarted) {
        throw CLI::RuntimeError(refusalStatus(app));
    }
    const bool success = app.lastSucceeded();
    const MainView view = app.view();
    if (view.deviceSelection >= 0 && view.deviceSelection < static_cast<int>(view.devices.size())) {
        ctx.emit(platform::JsonLine("result")
                     .add("number", view.devices[static_cast<std::size_t>(view.deviceSelection)].itemData)
                     .add("success", success));
    }
    if (interrupted) {
        throw CLI::RuntimeError(platform::kExitInterrupted);
    }
    if (!success) {
        throw CLI::RuntimeError(platform::kExitDeviceFailed);
    }
}

}  // namespace

void addDownloadCommands(CLI::App& app, CliContext& ctx) {
    for (const bool verify : {false, true}) {
        auto* cmd = app.add_subcommand(verify ? "verify" : "download",
                                       verify ? "Verify a chip in its boot loader against a firmware file"
                                              : "Download a firmware file into a chip in its boot loader");
        struct Options {
            DownloadOptions download;
            bool all = false;
            LotOptions lot;
        };
        auto opt = std::make_shared<Options>();
        addDownloadOptions(cmd, opt->download);
        if (!verify) {
            cmd->add_flag("--all", opt->all,
                          "Download every listed USB boot loader at the same time, one worker per device "
                          "(own protocol)");
            addLotOptions(cmd, opt->lot);
        }
        cmd->callback([&ctx, opt, verify] {
            if (!opt->all && !opt->lot.file.empty()) {
                ctx.fail(ZYN_TR(ctx.chinese(), "--lot-log goes with --all (or zynisp station)",
                                "--lot-log 需与 --all (或 zynisp station) 一起使用"));
            }
            if (!opt->all && opt->lot.lot.used()) {
                ctx.fail(ZYN_TR(ctx.chinese(),
                                "--serial, --mac-pool and --lot-db go with --all (or zynisp station)",
                                "--serial, --mac-pool 与 --lot-db 需与 --all (或 zynisp station) 一起使用"));
            }
            if (opt->all) {
                runAll(ctx, opt->download, opt->lot);
            } else {
                run(ctx, opt->download, verify);
            }
        });
    }
}

}  // namespace zyn::isp::cli
