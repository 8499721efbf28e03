/*
 * Turns a command's panel options into edits of the series panels. applyPanelOptions first loads
 * the optional UI configuration. It then copies the model's panels, applies the options that fit
 * the chip's series to the copy, and writes the whole copy back in one editPanels call; options
 * for other series are ignored. Most flags are ORed in, so they only switch a box on, and a box
 * ticked by the configuration stays ticked. --verify-dataflash can only switch verifyFlash off,
 * while --protect/--no-protect, --boot-pin, --baud and the KX32 values set their fields either
 * way. tickIapBox separately ticks the series' IAP box.
 */
#include "isptool/cli/panel_cli.h"

#include <array>
#include <sstream>

#include "isptool/core/text_format.h"
#include "isptool/panels/kx32_options.h"
#include "isptool/panels/panel_fields.h"
#include "isptool/panels/ui_config_mapping.h"

namespace zyn::isp::cli {
namespace {

// Accepts 1 to 8 hex digits without a prefix. For example, "1F" passes, while "0x1F" fails on the
// 'x' and "" fails outright.
bool isHexText(const std::string& text) {
    return !text.empty() && text.size() <= 8 &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// The KX32 user-option boxes by their command-line names.
bool* kx32Bit(KX32Panel& panel, const std::string& name, bool isKX32F) {
    if (name == "long-reset") {
        return &panel.longPowerOnReset;
    }
    if (name == "no-standby-reset") {
        return &panel.noStandbyReset;
    }
    if (name == "no-stop-reset") {
        return &panel.noStopReset;
    }
    if (name == "software-watchdog") {
        return &panel.softwareWatchdog;
    }
    if (isKX32F && name == "usbd-pull-up") {
        return &panel.usbdPullUp;
    }
    if (isKX32F && name == "usbd-low-speed") {
        return &panel.usbdLowSpeed;
    }
    return nullptr;
}

void applyKX32(CliContext& ctx, const PanelCliOptions& opt, KX32Panel& panel, bool isKX32F) {
    const bool zh = ctx.chinese();
    // With neither flag the panel's value stays. --no-protect stores false because the two flags
    // exclude each other, which leaves opt.protect false.
    if (opt.protect || opt.noProtect) {
        panel.readProtect = opt.protect;
    }
    for (const std::string& setting : opt.kx32Bits) {
        const auto eq = setting.find('=');
        const std::string name = setting.substr(0, eq);
        // With no '=', the value is empty and the setting is refused. For example, "long-reset=1"
        // sets the box, while "long-reset" alone or "long-reset=2" fails.
        const std::string value = eq == std::string::npos ? "" : setting.substr(eq + 1);
        bool* box = kx32Bit(panel, name, isKX32F);
        if (box == nullptr || (value != "0" && value != "1")) {
            ctx.fail(formatText(ZYN_TR(zh, "--kx32 takes NAME=0|1 with NAME one of %s (got %s)",
                                       "--kx32 需要 NAME=0|1, NAME 为 %s 之一 (收到 %s)"),
                                isKX32F ? "long-reset, usbd-pull-up, usbd-low-speed, no-standby-reset, "
                                          "no-stop-reset, software-watchdog"
                                        : "long-reset, no-standby-reset, no-stop-reset, software-watchdog",
                                setting.c_str()));
        }
        *box = value == "1";
    }
    // An empty option leaves its field alone; otherwise the hex text is stored exactly as typed.
    for (const auto& [text, field] :
         {std::pair{&opt.data0, &panel.data0}, std::pair{&opt.data1, &panel.data1}}) {
        if (text->empty()) {
            continue;
        }
        if (!isHexText(*text)) {
            ctx.fail(ZYN_TR(zh, "--data0 / --data1 take a hexadecimal byte",
                            "--data0 / --data1 需要十六进制字节"));
        }
        *field = *text;
    }
    if (!opt.wrp.empty()) {
        std::array<std::string, 4> parts;
        std::istringstream in(opt.wrp);
        std::size_t count = 0;
        // Setting count past the array size marks a bad list, whether from a fifth part or a part
        // that is not hex. Too few parts also fail the size check below. For example, "A5,5A,FF"
        // stops at 3, and "A5,5A,FF,00,11" breaks on its fifth part.
        for (std::string part; std::getline(in, part, ',');) {
            if (count == parts.size() || !isHexText(part)) {
                count = parts.size() + 1;
                break;
            }
            parts[count++] = part;
        }
        if (count != parts.size()) {
            ctx.fail(ZYN_TR(zh, "--wrp takes four hexadecimal bytes: WRP0,WRP1,WRP2,WRP3",
                            "--wrp 需要四个十六进制字节: WRP0,WRP1,WRP2,WRP3"));
        }
        for (std::size_t k = 0; k < parts.size(); ++k) {
            panel.wrp[k] = parts[k];
        }
        // Called only after all four parts have passed the checks and been stored.
        wrpTextsToBitBoxes(panel);
    }
}

template <typename Panel>
void applyCommon(const PanelCliOptions& opt, Panel& panel) {
    if (opt.protect || opt.noProtect) {
        panel.protection = opt.protect;
    }
    panel.runAfterDownload = panel.runAfterDownload || opt.run;
    panel.clearDataFlash = panel.clearDataFlash || opt.clearDataFlash;
}

template <typename Panel>
void applyPinAndKey(const PanelCliOptions& opt, Panel& panel) {
    panel.serialNoKey = panel.serialNoKey || opt.serialNoKey;
    if (opt.bootPin >= 0) {
        panel.bootPinRight = opt.bootPin == 1;
    }
}

}  // namespace

void addPanelOptions(CLI::App* cmd, PanelCliOptions& opt) {
    cmd->add_option("--config", opt.config, "Saved UI configuration (.INI) supplying the panel options");
    auto* protect = cmd->add_flag("--protect", opt.protect, "Code and data (read) protection on");
    // excludes makes the parser refuse a command line that has both flags.
    cmd->add_flag("--no-protect", opt.noProtect, "Code and data (read) protection off")->excludes(protect);
    cmd->add_flag("--run", opt.run, "Run the target program after the download");
    cmd->add_flag("--clear-dataflash", opt.clearDataFlash, "Erase the DataFlash instead of writing a file");
    cmd->add_flag("--serial-no-key", opt.serialNoKey, "KX55x, KX54x, KX57x: serial download without key");
    cmd->add_option("--boot-pin", opt.bootPin, "KX55x, KX54x, KX57x: download configuration pin (0 or 1)")
        ->check(CLI::Range(0, 1));
    cmd->add_option("--iap-addr", opt.iapAddress, "IAP start address, hexadecimal");
    cmd->add_flag("--run-iap", opt.runIap, "KX55x: run the IAP program after power on; KX57x: at power-on");
    // Only these three rates pass the parser, and they are mapped to an index below.
    cmd->add_option("--baud", opt.baudRate, "KX57x: download baud rate")
        ->check(CLI::IsMember({115200, 1000000, 2000000}));
    cmd->add_flag("--verify-dataflash", opt.verifyDataFlash,
                  "KX57x verify: check the DataFlash, not the flash");
    cmd->add_option("--kx32", opt.kx32Bits,
                    "KX32F / KX32V user option NAME=0|1: long-reset, usbd-pull-up, usbd-low-speed (KX32F), "
                    "no-standby-reset, no-stop-reset, software-watchdog");
    cmd->add_option("--data0", opt.data0, "KX32F / KX32V: DATA0 byte, hexadecimal");
    cmd->add_option("--data1", opt.data1, "KX32F / KX32V: DATA1 byte, hexadecimal");
    cmd->add_option("--wrp", opt.wrp,
                    "KX32F / KX32V: write protection bytes WRP0,WRP1,WRP2,WRP3, hexadecimal");
}

void applyPanelOptions(CliContext& ctx, const PanelCliOptions& opt, const ChipDesc& chip) {
    const bool zh = ctx.chinese();
    // The configuration is loaded before the panels are copied, so the command-line options apply
    // on top of it.
    if (!opt.config.empty() && !ctx.app.loadUiConfig(opt.config, false)) {
        ctx.fail(formatText(ZYN_TR(zh, "cannot read the UI configuration %s", "无法读取界面配置 %s"),
                            opt.config.c_str()));
    }
    // The IAP address is checked for every series, even those whose panel has no IAP address.
    if (!opt.iapAddress.empty() && !isHexText(opt.iapAddress)) {
        ctx.fail(ZYN_TR(zh, "--iap-addr takes a hexadecimal address", "--iap-addr 需要十六进制地址"));
    }
    // All edits go to this copy, so the model's panels change only in the final editPanels call.
    SeriesPanels p = ctx.app.panels();
    switch (chip.McuType) {
        case kSeriesKX56x:
            applyCommon(opt, p.kx56x);
            break;
        case kSeriesKX55x:
            applyCommon(opt, p.kx55x);
            applyPinAndKey(opt, p.kx55x);
            p.kx55x.runIapAfterPowerOn = p.kx55x.runIapAfterPowerOn || opt.runIap;
            if (!opt.iapAddress.empty()) {
                p.kx55x.iapAddress = opt.iapAddress;
            }
            break;
        case kSeriesKX54x:
            applyCommon(opt, p.kx54x);
            applyPinAndKey(opt, p.kx54x);
            if (!opt.iapAddress.empty()) {
                p.kx54x.iapAddress = opt.iapAddress;
            }
            break;
        case kSeriesKX57x:
            applyCommon(opt, p.kx57x);
            applyPinAndKey(opt, p.kx57x);
            p.kx57x.runIapAtPowerOn = p.kx57x.runIapAtPowerOn || opt.runIap;
            if (!opt.iapAddress.empty()) {
                p.kx57x.iapAddress = opt.iapAddress;
            }
            if (opt.baudRate != 0) {
                // For example, 1000000 stores 1, 2000000 stores 2 and 115200 stores 0. A baudRate
                // of 0 means --baud was not given, so the stored index stays.
                p.kx57x.baudRate = opt.baudRate == 1000000 ? 1 : opt.baudRate == 2000000 ? 2 : 0;
            }
            // verifyFlash stays true only when it was already set and --verify-dataflash was not
            // given.
            p.kx57x.verifyFlash = p.kx57x.verifyFlash && !opt.verifyDataFlash;
            break;
        case kSeriesKX32F:
            applyKX32(ctx, opt, p.kx32f, true);
            break;
        case kSeriesKX32V:
            applyKX32(ctx, opt, p.kx32v, false);
            break;
        // Other series take no panel options, but the configuration above is still loaded.
        default:
            break;
    }
    ctx.app.editPanels([&p](SeriesPanels& panels) { panels = p; });
}

void tickIapBox(IspApp& app, std::int32_t series) {
    app.editPanels([series](SeriesPanels& p) {
        // iapBoxes gives the series' IAP box, or null when it has none; a null box leaves the
        // panels unchanged.
        if (IapBoxes iap = iapBoxes(p, series); iap.enabled != nullptr) {
            *iap.enabled = true;
        }
    });
}

}  // namespace zyn::isp::cli
