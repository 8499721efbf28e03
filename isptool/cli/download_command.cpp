// zynisp download / verify: one download session, as the main view's
// Download and Verify commands run it, on a USB device, a serial port or a
// networked chip, through the tool's own workers or the outside ISP library
// as the routing decides. The exit status is 0 only when the device succeeded;
// a refused start says why (bad file, no device, device unavailable).

#include <cstdlib>

#include "isptool/cli/cli_context.h"
#include "isptool/cli/device_choice.h"
#include "isptool/cli/net_cli.h"
#include "isptool/cli/panel_cli.h"
#include "isptool/cli/stop_signals.h"
#include "isptool/core/text_format.h"

namespace zyn::isp::cli {
namespace {

struct DownloadOptions {
    std::string file;
    std::string chip;
    std::string interface = "usb";
    std::uint32_t device = 0;  // 0: the first listed device
    std::string port;
    std::string iapFile;
    std::string dataFlashFile;
    std::string optionWord;  // KX56x dwConfigV, hex
    std::string configWord;  // KX55x wKX55xCfg, hex
    bool verifyConfig = false;
    RoutingOptions routing;
    PanelCliOptions panel;
    NetCliOptions net;
};

std::optional<std::uint32_t> parseHex(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0' || v > 0xFFFFFFFFul) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// The words given outright replace the collected ones.
IspApp::WordOverrides wordOverrides(CliContext& ctx, const DownloadOptions& opt) {
    const bool zh = ctx.chinese();
    IspApp::WordOverrides overrides;
    overrides.verifyConfig = opt.verifyConfig;
    if (!opt.optionWord.empty()) {
        overrides.dwConfigV = parseHex(opt.optionWord);
        if (!overrides.dwConfigV) {
            ctx.fail(ZYN_TR(zh, "--option-word takes a hexadecimal number", "--option-word 需要十六进制数"));
        }
    }
    if (!opt.configWord.empty()) {
        const auto word = parseHex(opt.configWord);
        if (!word || *word > 0xFFFF) {
            ctx.fail(ZYN_TR(zh, "--config-word takes a 16-bit hexadecimal number",
                            "--config-word 需要16位十六进制数"));
        }
        overrides.wKX55xCfg = static_cast<std::uint16_t>(*word);
    }
    return overrides;
}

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

void run(CliContext& ctx, const DownloadOptions& opt, bool verifyOnly) {
    const bool zh = ctx.chinese();
    IspApp& app = ctx.app;
    const ChipDesc& chip = ctx.findChip(opt.chip);
    const std::uint32_t interface = interfaceType(opt.interface);

    applyPanelOptions(ctx, opt.panel, chip);
    if (!opt.iapFile.empty()) {
        tickIapBox(app, chip.McuType);
    }
    app.setWordOverrides(wordOverrides(ctx, opt));
    if (interface == kInterfaceNetwork) {
        applyNetSettings(ctx, opt.net);
    }
    const MainView loaded = app.view();
    showChip(ctx, chip, opt.interface, opt.routing, opt.port);
    // The file boxes as given, also where the tab empties one (the KX32
    // DataFlash box): the user named the file.
    app.setFiles(opt.file, opt.iapFile.empty() ? loaded.iapFile : opt.iapFile,
                 opt.dataFlashFile.empty() ? loaded.dataFlashFile : opt.dataFlashFile);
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
            formatText(ZYN_TR(zh, "%s is not available", "%s 不可用"), choice ? workerName(*choice) : "?"));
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

void addOptions(CLI::App* cmd, DownloadOptions& opt) {
    cmd->add_option("FILE", opt.file, "User program file (.hex or .bin)")->required();
    cmd->add_option("--chip", opt.chip, "Chip model from the catalogue; its series picks the worker");
    cmd->add_option("--interface", opt.interface, "usb, serial or net")
        ->check(CLI::IsMember({"usb", "serial", "net"}));
    cmd->add_option("--device", opt.device,
                    "USB device number as 'zynisp list' shows it, or network device as 'zynisp search' "
                    "lists it (default: the first)")
        ->check(CLI::Range(1, 16));
    cmd->add_option("--port", opt.port, "Serial port to open (see 'zynisp list --interface serial')");
    cmd->add_option("--iap", opt.iapFile, "IAP program file (ticks the panel's IAP box)");
    cmd->add_option("--dataflash", opt.dataFlashFile, "DataFlash file to write (and verify)");
    cmd->add_option("--option-word", opt.optionWord,
                    "KX56x option word dwConfigV, hexadecimal (own protocol)");
    cmd->add_option("--config-word", opt.configWord, "KX55x configuration word, hexadecimal (own protocol)");
    cmd->add_flag("--verify-config", opt.verifyConfig, "Verify the configuration bits too (own protocol)");
    addPanelOptions(cmd, opt.panel);
    addAdapterOption(cmd, opt.net);
    addNetDownloadOptions(cmd, opt.net);
    addRoutingOptions(cmd, opt.routing);
}

}  // namespace

void addDownloadCommands(CLI::App& app, CliContext& ctx) {
    for (const bool verify : {false, true}) {
        auto* cmd = app.add_subcommand(verify ? "verify" : "download",
                                       verify ? "Verify a chip in its boot loader against a firmware file"
                                              : "Download a firmware file into a chip in its boot loader");
        auto opt = std::make_shared<DownloadOptions>();
        addOptions(cmd, *opt);
        cmd->callback([&ctx, opt, verify] { run(ctx, *opt, verify); });
    }
}

}  // namespace zyn::isp::cli
