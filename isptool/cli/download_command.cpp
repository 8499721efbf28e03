// zynisp download / verify: one download session, as the main view's
// Download and Verify commands run it, on a USB device or a serial port.
// The exit status is 0 only when the device succeeded.

#include <csignal>
#include <cstdlib>

#include "isptool/cli/cli_context.h"
#include "isptool/cli/cli_session_port.h"
#include "isptool/cli/net_cli.h"
#include "isptool/core/download_session.h"
#include "isptool/core/text_format.h"
#include "isptool/core/ui_config.h"
#include "isptool/panels/ui_config_mapping.h"
#include "isptool/protocols/kx375_device_access.h"
#include "isptool/protocols/own_workers.h"
#include "isptool/protocols/usb_dev_table.h"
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
    std::string iapAddress;
    std::string config;
    std::string optionWord;  // KX56x dwConfigV, hex
    std::string configWord;  // KX55x wKX55xCfg, hex
    bool verifyConfig = false;
    bool run = false;
    bool runIapAfterPowerOn = false;
    bool serialNoKey = false;
    int bootPin = -1;
    bool ownProtocol = false;
    NetCliOptions net;
};

// Stop (Ctrl-C) raises the session's stop request, which the serial workers
// poll in their handshakes and retries.
std::atomic<bool>* g_stopFlag = nullptr;
extern "C" void onInterrupt(int) {
    if (g_stopFlag != nullptr) {
        g_stopFlag->store(true);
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

void run(CliContext& ctx, const DownloadOptions& opt, bool verifyOnly) {
    const bool zh = ctx.chinese();
    const ChipDesc* chip = &ctx.selectChip(opt.chip);
    IspState& state = ctx.state;
    if (opt.ownProtocol) {
        state.g_blUseIspLib = false;  // the "BootloadV2.30 previous" mode
    }

    SessionOptions options;
    Kx55xRunOptions runOptions;
    ImageSources sources;
    sources.userFile = opt.file;
    sources.familyCode = familyOfSeries(chip->McuType);
    if (!opt.config.empty()) {
        UiConfigRecord record;
        if (!LoadUiConfig(opt.config, record)) {
            ctx.error(formatText(ZYN_TR(zh, "cannot read the UI configuration %s", "无法读取界面配置 %s"),
                                 opt.config.c_str()));
            throw CLI::RuntimeError(1);
        }
        // The panels as the GUI loads them, collected for this chip.
        const OwnWorkerOptions words = loadedWorkerOptions(record, chip->McuType, chip->chipid);
        options.dwConfigV = words.dwConfigV;
        options.bVerifySet = words.bVerifySet;
        options.wKX55xCfg = words.wKX55xCfg;
        options.blSerailNoKeyDn = words.blSerailNoKeyDn;
        options.bBootPinNum = words.bBootPinNum;
        SeriesPanels panels;
        uiConfigToPanels(record, panels);
        const KX55xPanel& kx55x = panels.kx55x;
        runOptions.runAfterDownload = kx55x.runAfterDownload;
        runOptions.runIapAfterPowerOn = kx55x.iapEnabled && kx55x.runIapAfterPowerOn;
        if (chip->McuType == kSeriesKX55x && kx55x.iapEnabled) {
            sources.iapEnabled = true;
            sources.iapAddressText = kx55x.iapAddress;
            sources.iapFile = record.pub.swzIapFileN;
        }
    }
    std::uint32_t word = 0;
    if (!opt.optionWord.empty()) {
        if (!parseHex(opt.optionWord, word)) {
            ctx.error(ZYN_TR(zh, "--option-word takes a hexadecimal number", "--option-word 需要十六进制数"));
            throw CLI::RuntimeError(1);
        }
        options.dwConfigV = word;
    }
    if (!opt.configWord.empty()) {
        if (!parseHex(opt.configWord, word) || word > 0xFFFF) {
            ctx.error(ZYN_TR(zh, "--config-word takes a 16-bit hexadecimal number",
                             "--config-word 需要16位十六进制数"));
            throw CLI::RuntimeError(1);
        }
        options.wKX55xCfg = static_cast<std::uint16_t>(word);
    }
    options.bVerifySet = opt.verifyConfig ? 1 : options.bVerifySet;
    options.blSerailNoKeyDn = opt.serialNoKey ? 1 : options.blSerailNoKeyDn;
    if (opt.bootPin >= 0) {
        options.bBootPinNum = static_cast<std::uint8_t>(opt.bootPin);
    }
    runOptions.runAfterDownload = runOptions.runAfterDownload || opt.run;
    runOptions.runIapAfterPowerOn = runOptions.runIapAfterPowerOn || opt.runIapAfterPowerOn;
    if (!opt.iapFile.empty()) {
        sources.iapEnabled = true;
        sources.iapFile = opt.iapFile;
    }
    if (!opt.iapAddress.empty()) {
        sources.iapAddressText = opt.iapAddress;
    }

    UsbDevTable table;
    auto env = std::make_shared<OwnWorkerEnvironment>();
    env->usbTable = &table;
    env->kx55xOptions = [runOptions] { return runOptions; };
    env->selectedPortName = [port = opt.port](DownloadSession&) { return port; };
    SessionRoutines routines;
    registerOwnWorkers(routines, env);

    CliSessionPort port(ctx.printer);
    ctx.log.setObserver(&port);
    port.sources = sources;
    port.view.userFile = opt.file;
    const bool usb = opt.interface == "usb";
    const bool net = opt.interface == "net";
    std::shared_ptr<NetContext> netContext;
    if (net) {
        // Only the tool's own network worker exists here: no library routing.
        state.g_blUseIspLib = false;
        netContext = prepareNetDownload(ctx, opt.net, opt.device, opt.run, routines, port.view);
        if (!netContext) {
            ctx.log.setObserver(&ctx.printer);
            throw CLI::RuntimeError(1);
        }
    } else if (usb) {
        // The device list as the panel's switch to USB fills it.
        EnumUsbDevices(table, state, 1);
        std::vector<bool> marks;
        for (std::uint32_t d = 0; d < UsbDevTable::kEntries; ++d) {
            if (table.occupied(d)) {
                port.view.deviceItems.push_back(d + 1);
                marks.push_back(table.entry(d).blOwnProtocol != 0);
            }
        }
        if (!opt.ownProtocol) {
            applyUsbListRouting(state, marks);
        }
        const std::uint32_t wanted = opt.device != 0                 ? opt.device
                                     : port.view.deviceItems.empty() ? 0
                                                                     : port.view.deviceItems.front();
        if (wanted != 0) {
            auto it = std::find(port.view.deviceItems.begin(), port.view.deviceItems.end(), wanted);
            if (it == port.view.deviceItems.end()) {
                it = port.view.deviceItems.insert(port.view.deviceItems.end(), wanted);
            }
            port.view.deviceSelection = static_cast<int>(it - port.view.deviceItems.begin());
        }
    } else {
        const auto ports = platform::listSerialPorts();
        for (std::size_t i = 0; i < ports.size(); ++i) {
            port.view.deviceItems.push_back(ports[i].number);
            if (ports[i].name == opt.port) {
                port.view.deviceSelection = static_cast<int>(i);
            }
        }
    }

    Kx375DeviceAccess access(&table);
    DownloadSession session(state, ctx.log, port, &ctx.profile, &access, routines);
    session.dwDnInterType = net ? kInterfaceNetwork : usb ? kInterfaceUsb : kInterfaceSerial;
    session.options = options;

    g_stopFlag = &state.g_blStopReq;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const auto started = verifyOnly ? session.Verify() : session.Download();
    session.waitForIdle();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_stopFlag = nullptr;
    ctx.log.setObserver(&ctx.printer);

    if (started == DownloadSession::StartResult::kWorkerUnavailable) {
        const auto choice = session.lastChoice();
        if (choice == WorkerId::kLibraryDownload) {
            ctx.error(ZYN_TR(zh,
                             "this download goes through the outside ISP library, which is not available yet "
                             "(series KX56x and KX55x: use --own-protocol)",
                             "此下载需要外部ISP库, 目前尚不可用 (KX56x/KX55x系列: 请用 --own-protocol)"));
        } else {
            ctx.error(formatText(ZYN_TR(zh, "%s is not available", "%s 不可用"),
                                 choice ? workerName(*choice) : "?"));
        }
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
        ->check(CLI::Range(1, 15));
    cmd->add_option("--port", opt.port, "Serial port to open (see 'zynisp list --interface serial')");
    cmd->add_option("--iap", opt.iapFile, "IAP program file (KX55x: ticks \"Run IAP\")");
    cmd->add_option("--iap-addr", opt.iapAddress, "IAP start address, hexadecimal");
    cmd->add_option("--config", opt.config, "Saved UI configuration (.INI) supplying the panel options");
    cmd->add_option("--option-word", opt.optionWord, "KX56x option word dwConfigV, hexadecimal");
    cmd->add_option("--config-word", opt.configWord, "KX55x configuration word, hexadecimal");
    cmd->add_flag("--verify-config", opt.verifyConfig, "Verify the configuration bits too");
    cmd->add_flag("--run", opt.run, "KX55x and network: run the target program after the download");
    cmd->add_flag("--run-iap", opt.runIapAfterPowerOn, "KX55x: run the IAP program after power on");
    cmd->add_flag("--serial-no-key", opt.serialNoKey, "KX55x: allow serial download without key");
    cmd->add_option("--boot-pin", opt.bootPin, "KX55x: download configuration pin (0 or 1)")
        ->check(CLI::Range(0, 1));
    addAdapterOption(cmd, opt.net);
    addNetDownloadOptions(cmd, opt.net);
    cmd->add_flag("--own-protocol", opt.ownProtocol,
                  "Use the tool's own boot-loader protocol (BootloadV2.30 previous mode)");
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
