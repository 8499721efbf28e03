// zynisp download / verify: one download session, as the main view's
// Download and Verify commands run it, on a USB device, a serial port or a
// networked chip, through the tool's own workers or the outside ISP library
// as the routing decides. The exit status is 0 only when the device succeeded.

#include <arpa/inet.h>

#include <csignal>
#include <cstdlib>

#include "isptool/cli/cli_context.h"
#include "isptool/cli/cli_session_port.h"
#include "isptool/cli/library_cli.h"
#include "isptool/cli/net_cli.h"
#include "isptool/cli/panel_cli.h"
#include "isptool/core/download_session.h"
#include "isptool/core/text_format.h"
#include "isptool/library/library_workers.h"
#include "isptool/panels/option_words.h"
#include "isptool/panels/ui_config_mapping.h"
#include "isptool/protocols/kx375_device_access.h"
#include "isptool/protocols/own_workers.h"
#include "isptool/protocols/usb_dev_table.h"
#include "platform/net/net_adapters.h"
#include "platform/serial/serial_port.h"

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

// Stop (Ctrl-C) raises the session's stop request, which the workers poll,
// and asks the library to stop.
DownloadSession* g_stopSession = nullptr;
extern "C" void onInterrupt(int) {
    if (g_stopSession != nullptr) {
        g_stopSession->Stop();
    }
}

bool parseHex(const std::string& text, std::uint32_t& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0' || v > 0xFFFFFFFFul) {
        return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

// The IAP box and IAP address box of the series' panel (none for KX56x, KX32).
struct IapControls {
    bool* enabled = nullptr;
    std::string* address = nullptr;
};
IapControls iapControls(SeriesPanels& panels, std::int32_t series) {
    switch (series) {
        case kSeriesKX55x:
            return {&panels.kx55x.iapEnabled, &panels.kx55x.iapAddress};
        case kSeriesKX54x:
            return {&panels.kx54x.iapEnabled, &panels.kx54x.iapAddress};
        case kSeriesKX57x:
            return {&panels.kx57x.iapEnabled, &panels.kx57x.iapAddress};
        default:
            return {};
    }
}

void selectListed(SessionViewState& view, std::uint32_t wanted) {
    if (wanted == 0) {
        view.deviceSelection = view.deviceItems.empty() ? -1 : 0;
        return;
    }
    auto it = std::find(view.deviceItems.begin(), view.deviceItems.end(), wanted);
    if (it == view.deviceItems.end()) {
        it = view.deviceItems.insert(view.deviceItems.end(), wanted);
    }
    view.deviceSelection = static_cast<int>(it - view.deviceItems.begin());
}

void run(CliContext& ctx, const DownloadOptions& opt, bool verifyOnly) {
    const bool zh = ctx.chinese();
    const ChipDesc* chip = &ctx.selectChip(opt.chip);
    IspState& state = ctx.state;
    const std::int32_t series = chip->McuType;
    applyRouting(ctx, opt.routing, series);

    LoadedPanels loaded = buildPanels(ctx, opt.panel, *chip);
    SeriesPanels& panels = loaded.panels;
    const IapControls iap = iapControls(panels, series);
    std::string iapFile = loaded.config ? loaded.config->pub.swzIapFileN : std::string();
    if (!opt.iapFile.empty()) {
        iapFile = opt.iapFile;
        if (iap.enabled != nullptr) {
            *iap.enabled = true;
        }
    }
    std::string dataFlashFile = loaded.config ? loaded.config->pub.swzDataFileN : std::string();
    if (!opt.dataFlashFile.empty()) {
        dataFlashFile = opt.dataFlashFile;
    }

    // The own workers' words: the file's, collected from the panels as the
    // Download command does, then the words given outright.
    OwnWorkerOptions words =
        loaded.config ? loadedWorkerOptions(*loaded.config, series, chip->chipid) : OwnWorkerOptions{};
    collectOptionWords(series, panels, chip->chipid, words);
    std::uint32_t word = 0;
    if (!opt.optionWord.empty()) {
        if (!parseHex(opt.optionWord, word)) {
            ctx.error(ZYN_TR(zh, "--option-word takes a hexadecimal number", "--option-word 需要十六进制数"));
            throw CLI::RuntimeError(1);
        }
        words.dwConfigV = word;
    }
    if (!opt.configWord.empty()) {
        if (!parseHex(opt.configWord, word) || word > 0xFFFF) {
            ctx.error(ZYN_TR(zh, "--config-word takes a 16-bit hexadecimal number",
                             "--config-word 需要16位十六进制数"));
            throw CLI::RuntimeError(1);
        }
        words.wKX55xCfg = static_cast<std::uint16_t>(word);
    }
    SessionOptions options;
    options.dwConfigV = words.dwConfigV;
    options.bVerifySet = opt.verifyConfig ? 1 : words.bVerifySet;
    options.wKX55xCfg = words.wKX55xCfg;
    options.blSerailNoKeyDn = words.blSerailNoKeyDn;
    options.bBootPinNum = words.bBootPinNum;
    Kx55xRunOptions runOptions;
    runOptions.runAfterDownload = panels.kx55x.runAfterDownload;
    runOptions.runIapAfterPowerOn = panels.kx55x.iapEnabled && panels.kx55x.runIapAfterPowerOn;

    CliSessionPort port(ctx.printer);
    ctx.log.setObserver(&port);
    ImageSources& sources = port.sources;
    sources.userFile = opt.file;
    sources.iapFile = iapFile;
    sources.familyCode = familyOfSeries(series);
    sources.iapEnabled = iap.enabled != nullptr && *iap.enabled;
    sources.iapAddressText = iap.address != nullptr ? *iap.address : std::string();
    port.view.userFile = opt.file;

    const bool usb = opt.interface == "usb";
    const bool net = opt.interface == "net";
    const std::uint32_t interfaceType = net ? kInterfaceNetwork : usb ? kInterfaceUsb : kInterfaceSerial;
    if (net) {
        NetCliOptions netOptions = opt.net;
        auto context = makeNetContext(ctx, netOptions);
        if (!context) {
            ctx.log.setObserver(&ctx.printer);
            throw CLI::RuntimeError(1);
        }
        panels.kx56x.adapterAddress = htonl(context->settings.adapterAddress);
    }

    LibraryView libraryView;
    libraryView.panels = panels;
    libraryView.dwDnInterType = interfaceType;
    libraryView.userFile = opt.file;
    libraryView.iapFile = iapFile;
    libraryView.dataFlashFile = dataFlashFile;
    LibraryCli library(ctx, port, libraryView);
    // A found IAP start goes back into the panel's box, which the library reads.
    const auto showIapStart = [&](std::uint32_t address) {
        const std::string text = formatText("%X", address);
        if (iap.address != nullptr) {
            *iap.address = text;
        }
        IapControls shown = iapControls(library.view().panels, series);
        if (shown.address != nullptr) {
            *shown.address = text;
        }
        sources.iapAddressText = text;
    };
    sources.iapAddressChanged = [&] {
        showIapStart(static_cast<std::uint32_t>(std::strtoul(sources.iapAddressText.c_str(), nullptr, 16)));
        library.options().setIspOption();
    };

    UsbDevTable table;
    auto env = std::make_shared<OwnWorkerEnvironment>();
    env->usbTable = &table;
    env->kx55xOptions = [runOptions] { return runOptions; };
    env->selectedPortName = [port = opt.port](DownloadSession&) { return port; };
    SessionRoutines routines;
    registerOwnWorkers(routines, env);
    auto libraryEnv = std::make_shared<LibraryWorkerEnvironment>();
    libraryEnv->options = &library.options();
    libraryEnv->dataFlashFile = [dataFlashFile] { return dataFlashFile; };
    libraryEnv->kx57xVerifyFlash = [&panels] { return panels.kx57x.verifyFlash; };
    libraryEnv->showIapStart = showIapStart;
    registerLibraryWorker(routines, libraryEnv);

    std::shared_ptr<NetContext> netContext;
    CliDeviceList list;
    if (net && !state.g_blUseIspLib) {
        netContext =
            prepareNetDownload(ctx, opt.net, opt.device, panels.kx56x.runAfterDownload, routines, port.view);
        if (!netContext) {
            ctx.log.setObserver(&ctx.printer);
            throw CLI::RuntimeError(1);
        }
    } else if (net || (!usb && state.g_blUseIspLib)) {
        library.listAndSelect(opt.interface, opt.device, opt.port, list);
        for (const auto& entry : list.entries) {
            port.view.deviceItems.push_back(entry.itemData);
        }
        port.view.deviceSelection = list.selected;
    } else if (usb) {
        // The device list as the panel's switch to USB fills it.
        if (library.listUsb(table)) {
            for (std::size_t i = 0; i < library.view().devices.size(); ++i) {
                port.view.deviceItems.push_back(static_cast<std::uint32_t>(i + 1));
            }
        } else {
            std::vector<bool> marks;
            for (std::uint32_t d = 0; d < UsbDevTable::kEntries; ++d) {
                if (table.occupied(d)) {
                    port.view.deviceItems.push_back(d + 1);
                    marks.push_back(table.entry(d).blOwnProtocol != 0);
                }
            }
            if (!opt.routing.library) {
                applyUsbListRouting(state, marks);
            }
        }
        selectListed(port.view, opt.device);
    } else {
        const auto ports = platform::listSerialPorts();
        for (std::size_t i = 0; i < ports.size(); ++i) {
            port.view.deviceItems.push_back(ports[i].number);
            if (ports[i].name == opt.port) {
                port.view.deviceSelection = static_cast<int>(i);
            }
        }
    }
    library.select(port.view.deviceSelection);

    Kx375DeviceAccess access(&table);
    DownloadSession session(state, ctx.log, port, &ctx.profile, &access, routines);
    session.dwDnInterType = interfaceType;
    session.options = options;

    g_stopSession = &session;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const auto started = verifyOnly ? session.Verify() : session.Download();
    session.waitForIdle();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_stopSession = nullptr;
    ctx.log.setObserver(&ctx.printer);

    if (started == DownloadSession::StartResult::kWorkerUnavailable) {
        const auto choice = session.lastChoice();
        ctx.error(
            formatText(ZYN_TR(zh, "%s is not available", "%s 不可用"), choice ? workerName(*choice) : "?"));
        throw CLI::RuntimeError(1);
    }
    if (started != DownloadSession::StartResult::kStarted || session.counters().dwSuccCnt != 1) {
        throw CLI::RuntimeError(1);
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
