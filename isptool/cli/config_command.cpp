// zynisp config --read: the KX32F / KX32V panels' read configuration, the
// chip's option bytes shown as the panel would show them.
// zynisp config --save UI.INI: the panel options given on the command line
// saved as a UI configuration, as the GUI's Save configuration writes it.

#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/cli/cli_session_port.h"
#include "isptool/cli/library_cli.h"
#include "isptool/cli/panel_cli.h"
#include "isptool/core/text_format.h"
#include "isptool/panels/read_configuration.h"
#include "isptool/panels/ui_config_mapping.h"

namespace zyn::isp::cli {
namespace {

constexpr std::uint32_t kLogProtectMode = 0x0000DC;  // RGB(220, 0, 0)

struct ConfigOptions {
    std::string chip;
    std::string interface = "usb";
    std::string port;
    bool read = false;
    std::string save;
    std::string userFile, iapFile, dataFlashFile;
    RoutingOptions routing;
    PanelCliOptions panel;
};

void printKX32Panel(const KX32Panel& p, bool isKX32F, bool readProtected) {
    std::printf("read-protect=%d\n", readProtected ? 1 : 0);
    std::printf("long-reset=%d\n", p.longPowerOnReset ? 1 : 0);
    if (isKX32F) {
        std::printf("usbd-pull-up=%d\nusbd-low-speed=%d\n", p.usbdPullUp ? 1 : 0, p.usbdLowSpeed ? 1 : 0);
    }
    std::printf("no-standby-reset=%d\nno-stop-reset=%d\nsoftware-watchdog=%d\n", p.noStandbyReset ? 1 : 0,
                p.noStopReset ? 1 : 0, p.softwareWatchdog ? 1 : 0);
    std::printf("data0=%s\ndata1=%s\nwrp=%s,%s,%s,%s\n", p.data0.c_str(), p.data1.c_str(), p.wrp[0].c_str(),
                p.wrp[1].c_str(), p.wrp[2].c_str(), p.wrp[3].c_str());
    std::fflush(stdout);
}

void readConfiguration(CliContext& ctx, const ConfigOptions& opt, const ChipDesc& chip) {
    const bool zh = ctx.chinese();
    const std::int32_t series = chip.McuType;
    if (series != kSeriesKX32F && series != kSeriesKX32V) {
        ctx.error(formatText(ZYN_TR(zh, "%s has no configuration to read (KX32F / KX32V only)",
                                    "%s 无可读取的配置 (仅KX32F / KX32V)"),
                             chip.name.c_str()));
        throw CLI::RuntimeError(1);
    }
    applyRouting(ctx, opt.routing, series);
    CliSessionPort port(ctx.printer);
    ctx.log.setObserver(&port);
    LibraryView view;
    view.panels = buildPanels(ctx, opt.panel, chip).panels;
    view.dwDnInterType = interfaceType(opt.interface);
    LibraryCli library(ctx, port, view);
    CliDeviceList list;
    // The read always asks device 0, whichever device the list shows.
    const bool listed = library.listAndSelect(opt.interface, 0, opt.port, list) >= 0;
    KX32Panel& panel = series == kSeriesKX32F ? library.view().panels.kx32f : library.view().panels.kx32v;
    const ReadConfigOutcome outcome =
        listed ? readKX32Configuration(series, series, panel,
                                       [&](KX32OptionBytes& bytes) {
                                           return library.options().library().readConfiguration(0, bytes);
                                       })
               : ReadConfigOutcome{ReadConfigResult::kFailed, false};
    if (outcome.result != ReadConfigResult::kShown) {
        ctx.log.AppendToLogLine(RecordLog::kLastLine, "%s", readConfigFailureText(zh));
        ctx.log.setObserver(&ctx.printer);
        throw CLI::RuntimeError(1);
    }
    if (outcome.readProtected) {
        ctx.log.AddLogLine(kLogProtectMode, "%s", protectModeLine(zh));
    }
    ctx.log.setObserver(&ctx.printer);
    ctx.printer.flush();
    printKX32Panel(panel, series == kSeriesKX32F, outcome.readProtected);
}

void saveConfiguration(CliContext& ctx, const ConfigOptions& opt, const ChipDesc& chip) {
    UiConfigRecord record = defaultUiSettings();
    panelsToUiConfig(buildPanels(ctx, opt.panel, chip).panels, record);
    record.pub.bMCUType = static_cast<std::uint8_t>(chip.McuType);
    record.pub.swzUserFileN = opt.userFile;
    record.pub.swzIapFileN = opt.iapFile;
    record.pub.swzDataFileN = opt.dataFlashFile;
    const auto path = normaliseUiConfigPath(opt.save);
    if (!SaveUiConfig(path, record)) {
        ctx.error(formatText(ZYN_TR(ctx.chinese(), "cannot write %s", "无法写入 %s"), path.c_str()));
        throw CLI::RuntimeError(1);
    }
    std::printf("%s\n", path.c_str());
}

}  // namespace

void addConfigCommand(CLI::App& app, CliContext& ctx) {
    auto* cmd =
        app.add_subcommand("config", "Read a KX32F / KX32V chip's configuration, or save panel options");
    auto opt = std::make_shared<ConfigOptions>();
    cmd->add_option("--chip", opt->chip, "Chip model from the catalogue");
    auto* read = cmd->add_flag("--read", opt->read, "Read the chip's option bytes (KX32F, KX32V)");
    auto* save = cmd->add_option("--save", opt->save, "Save the panel options as a UI configuration file");
    read->excludes(save);
    cmd->add_option("--interface", opt->interface, "--read: usb or serial")
        ->check(CLI::IsMember({"usb", "serial"}));
    cmd->add_option("--port", opt->port, "--read: serial port of the device");
    cmd->add_option("--user-file", opt->userFile, "--save: user program file box");
    cmd->add_option("--iap-file", opt->iapFile, "--save: IAP program file box");
    cmd->add_option("--dataflash", opt->dataFlashFile, "--save: DataFlash file box");
    addRoutingOptions(cmd, opt->routing);
    addPanelOptions(cmd, opt->panel);
    cmd->callback([&ctx, opt] {
        if (!opt->read && opt->save.empty()) {
            ctx.error(ZYN_TR(ctx.chinese(), "config needs --read or --save FILE",
                             "config 需要 --read 或 --save FILE"));
            throw CLI::RuntimeError(1);
        }
        const ChipDesc& chip = ctx.selectChip(opt->chip);
        if (opt->read) {
            readConfiguration(ctx, *opt, chip);
        } else {
            saveConfiguration(ctx, *opt, chip);
        }
    });
}

}  // namespace zyn::isp::cli
