// zynisp config --read: the KX32F / KX32V panels' read configuration, the
// chip's option bytes shown as the panel would show them.
// zynisp config --save UI.INI: the panel options given on the command line
// saved as a UI configuration, as the GUI's Save configuration writes it.
// zynisp config --show: the option words and the ISP option record a
// download would use with these options (a line's configuration checked
// without a chip).

#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/cli/device_choice.h"
#include "isptool/cli/panel_cli.h"
#include "isptool/core/series.h"
#include "isptool/core/text_format.h"

namespace zyn::isp::cli {
namespace {

// Parsed values of the config subcommand. interface defaults to "usb". An empty save means --save
// was not given.
struct ConfigOptions {
    std::string chip;
    std::string interface = "usb";
    std::string port;
    bool read = false;
    bool show = false;
    std::string save;
    std::string userFile, iapFile, dataFlashFile;
    RoutingOptions routing;
    PanelCliOptions panel;
};

// One NAME=VALUE line, or an `option` event with --json.
void printOption(const CliContext& ctx, const std::string& name, const std::string& value) {
    if (ctx.json) {
        ctx.emit(platform::JsonLine("option").add("name", name).add("value", value));
    } else {
        std::printf("%s=%s\n", name.c_str(), value.c_str());
    }
}

// Flags are printed as "1" or "0" through printOption, so text and JSON output share one format.
void printFlag(const CliContext& ctx, const std::string& name, bool on) {
    printOption(ctx, name, on ? "1" : "0");
}

// The two USB device flags exist only on the KX32F panel, so they are printed only when isKX32F is
// set.
void printKX32Panel(const CliContext& ctx, const KX32Panel& p, bool isKX32F, bool readProtected) {
    printFlag(ctx, "read-protect", readProtected);
    printFlag(ctx, "long-reset", p.longPowerOnReset);
    if (isKX32F) {
        printFlag(ctx, "usbd-pull-up", p.usbdPullUp);
        printFlag(ctx, "usbd-low-speed", p.usbdLowSpeed);
    }
    printFlag(ctx, "no-standby-reset", p.noStandbyReset);
    printFlag(ctx, "no-stop-reset", p.noStopReset);
    printFlag(ctx, "software-watchdog", p.softwareWatchdog);
    printOption(ctx, "data0", p.data0);
    printOption(ctx, "data1", p.data1);
    // The four write-protection fields are joined into one comma-separated value.
    printOption(ctx, "wrp", p.wrp[0] + "," + p.wrp[1] + "," + p.wrp[2] + "," + p.wrp[3]);
    std::fflush(stdout);
}

// Applies the panel options and selects the chip and a listed device. It then runs the model's
// read and waits for it to finish, and prints the panel values the read produced.
void readConfiguration(CliContext& ctx, const ConfigOptions& opt, const ChipDesc& chip) {
    const bool zh = ctx.chinese();
    // Only series whose traits carry protection have option bytes to read. Any other chip ends the
    // command with the bad-input status.
    if (!seriesTraits(chip.McuType).protection) {
        ctx.fail(formatText(ZYN_TR(zh, "%s has no configuration to read (KX32F / KX32V only)",
                                   "%s 无可读取的配置 (仅KX32F / KX32V)"),
                            chip.name.c_str()));
    }
    applyPanelOptions(ctx, opt.panel, chip);
    showChip(ctx, chip, opt.interface, opt.routing, opt.port);
    // The final true makes an empty device list fail with the no-device status.
    chooseListedDevice(ctx, interfaceType(opt.interface), 0, opt.port, true);
    IspApp& app = ctx.app;
    // A refused start and a failed run both end with status 1. The model is left to report the
    // reason.
    if (!app.readConfiguration()) {
        throw CLI::RuntimeError(1);
    }
    // readConfiguration only starts the work, so the panels are read only after the model is idle
    // and reports success.
    app.waitForIdle();
    if (!app.lastSucceeded()) {
        throw CLI::RuntimeError(1);
    }
    // The log is flushed before printing, so the NAME=VALUE lines come after the log output.
    ctx.printer.flush();
    const SeriesPanels panels = app.panels();
    // The chip's series picks which panel is printed. Every other protected series falls back to
    // the KX32V panel.
    printKX32Panel(ctx, chip.McuType == kSeriesKX32F ? panels.kx32f : panels.kx32v,
                   chip.McuType == kSeriesKX32F, app.view().chipReadProtected);
}

void saveConfiguration(CliContext& ctx, const ConfigOptions& opt, const ChipDesc& chip) {
    IspApp& app = ctx.app;
    // Device listing is turned off because saving and previewing need no device.
    app.setDeviceListing(false);
    applyPanelOptions(ctx, opt.panel, chip);
    // In save mode the file boxes are always set, even when empty, so the saved configuration
    // records exactly the given files.
    app.setFiles(opt.userFile, opt.iapFile, opt.dataFlashFile);
    // The chip's first interface; no device is listed: saving needs none.
    showChip(ctx, chip, chip.IsUsbDown != 0 ? "usb" : chip.IsSerialDown != 0 ? "serial" : "net", opt.routing);
    const auto path = app.saveUiConfig(opt.save);
    // An empty result means the file could not be written. The message shows the path as
    // normaliseUiConfigPath rewrites it, so it matches the file the model tried.
    if (!path) {
        ctx.fail(formatText(ZYN_TR(ctx.chinese(), "cannot write %s", "无法写入 %s"),
                            normaliseUiConfigPath(opt.save).c_str()));
    }
    if (ctx.json) {
        ctx.emit(platform::JsonLine("saved").add("file", path->string()));
    } else {
        std::printf("%s\n", path->c_str());
    }
}

void showConfiguration(CliContext& ctx, const ConfigOptions& opt, const ChipDesc& chip) {
    IspApp& app = ctx.app;
    app.setDeviceListing(false);
    applyPanelOptions(ctx, opt.panel, chip);
    // In show mode the file boxes are replaced only when at least one file option is given, so an
    // empty command line keeps what the model already holds.
    if (!opt.userFile.empty() || !opt.iapFile.empty() || !opt.dataFlashFile.empty()) {
        app.setFiles(opt.userFile, opt.iapFile, opt.dataFlashFile);
    }
    showChip(ctx, chip, opt.interface, opt.routing);
    const IspApp::OptionPreview preview = app.previewOptions();
    // The words the tool's own workers send: the KX56x and KX55x series.
    const OwnWorkerOptions& w = preview.words;
    const std::optional<Family> family = seriesTraits(chip.McuType).own;
    // Only the KX56x and KX55x families have option words to print. Other series print only the
    // record, since their family is empty.
    if (family == Family::kKX56x) {
        printOption(ctx, "dwConfigV", formatText("%08X", w.dwConfigV));
        printOption(ctx, "bVerifySet", formatText("%u", w.bVerifySet));
    } else if (family == Family::kKX55x) {
        printOption(ctx, "wKX55xCfg", formatText("%04X", w.wKX55xCfg));
        printOption(ctx, "blSerailNoKeyDn", formatText("%u", w.blSerailNoKeyDn));
        printOption(ctx, "bBootPinNum", formatText("%u", w.bBootPinNum));
    }
    // The record cannot be filled when a file path is too long. The command fails before printing
    // a partial record.
    if (preview.filled != IspOptionFill::kFilled) {
        ctx.fail(ZYN_TR(ctx.chinese(), "the ISP option record cannot be filled (a file path is too long)",
                        "无法填写ISP参数记录 (文件路径过长)"));
    }
    std::string hex;
    // The record is printed as one run of uppercase hex pairs, two digits per byte.
    for (const std::uint8_t byte : preview.record.bytes()) {
        hex += formatText("%02X", byte);
    }
    printOption(ctx, "record", hex);
    std::fflush(stdout);
}

}  // namespace

void addConfigCommand(CLI::App& app, CliContext& ctx) {
    auto* cmd = app.add_subcommand("config",
                                   "Read a KX32F / KX32V chip's configuration, save panel options or show "
                                   "the option words and record they give");
    // The options are kept in a shared_ptr so that the values CLI11 writes stay alive for the
    // callback.
    auto opt = std::make_shared<ConfigOptions>();
    cmd->add_option("--chip", opt->chip, "Chip model from the catalogue");
    auto* read = cmd->add_flag("--read", opt->read, "Read the chip's option bytes (KX32F, KX32V)");
    auto* save = cmd->add_option("--save", opt->save, "Save the panel options as a UI configuration file");
    auto* show = cmd->add_flag("--show", opt->show,
                               "Print the option words and the ISP option record a download would use");
    // --read, --show and --save pair-wise exclude each other, so at most one mode reaches the
    // callback.
    read->excludes(save);
    show->excludes(read)->excludes(save);
    cmd->add_option("--interface", opt->interface, "--read, --show: usb, serial or net")
        ->check(CLI::IsMember({"usb", "serial", "net"}));
    cmd->add_option("--port", opt->port, "--read: serial port of the device");
    cmd->add_option("--user-file", opt->userFile, "--save, --show: user program file box");
    cmd->add_option("--iap-file", opt->iapFile, "--save, --show: IAP program file box");
    cmd->add_option("--dataflash", opt->dataFlashFile, "--save, --show: DataFlash file box");
    addRoutingOptions(cmd, opt->routing);
    addPanelOptions(cmd, opt->panel);
    cmd->callback([&ctx, opt] {
        // The exclusions allow giving none of the three modes. That case is refused here, before
        // the catalogue is loaded.
        if (!opt->read && !opt->show && opt->save.empty()) {
            ctx.fail(ZYN_TR(ctx.chinese(), "config needs --read, --show or --save FILE",
                            "config 需要 --read, --show 或 --save FILE"));
        }
        const ChipDesc& chip = ctx.findChip(opt->chip);
        if (opt->read) {
            // Reading works only over USB or serial, so a network interface is refused before any
            // chip or device is chosen.
            if (opt->interface == "net") {
                ctx.fail(ZYN_TR(ctx.chinese(), "--read takes usb or serial", "--read 需要 usb 或 serial"));
            }
            readConfiguration(ctx, *opt, chip);
        } else if (opt->show) {
            showConfiguration(ctx, *opt, chip);
        } else {
            saveConfiguration(ctx, *opt, chip);
        }
    });
}

}  // namespace zyn::isp::cli
