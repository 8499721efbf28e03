/*
 * Turns the download options into model state before a session starts. wordOverrides parses the
 * hexadecimal option and configuration words, and prepareDownload applies, in order, the panel
 * options, the IAP box, the word overrides, the network settings, the chip with its interface, and
 * the file boxes. The file boxes are set last because showing the chip can change them; their
 * earlier values are kept from a view taken before the chip is shown. addDownloadOptions binds all
 * of these fields to the command line for download and verify.
 */
#include "isptool/cli/download_setup.h"

#include <cstdlib>

namespace zyn::isp::cli {
namespace {

std::optional<std::uint32_t> parseHex(const std::string& text) {
    // An empty text is rejected here because strtoul would read it as 0 with end already on the
    // terminator.
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    // Trailing characters are refused ("12G" fails), and so are values above 32 bits where
    // unsigned long is wider. "1A2B" gives 0x1A2B.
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
        // The configuration word must fit 16 bits: "FFFF" passes, "1FFFF" parses but is refused.
        if (!word || *word > 0xFFFF) {
            ctx.fail(ZYN_TR(zh, "--config-word takes a 16-bit hexadecimal number",
                            "--config-word 需要16位十六进制数"));
        }
        overrides.wKX55xCfg = static_cast<std::uint16_t>(*word);
    }
    return overrides;
}

}  // namespace

void prepareDownload(CliContext& ctx, const DownloadOptions& opt) {
    IspApp& app = ctx.app;
    const ChipDesc& chip = ctx.findChip(opt.chip);
    const std::uint32_t interface = interfaceType(opt.interface);

    // Panel options go in before the chip is shown so the panel state is in place when showChip
    // builds the device list.
    applyPanelOptions(ctx, opt.panel, chip);
    if (!opt.iapFile.empty()) {
        // Only a given --iap ticks the box; without it the box stays as the panel had it.
        tickIapBox(app, chip.McuType);
    }
    app.setWordOverrides(wordOverrides(ctx, opt));
    if (interface == kInterfaceNetwork) {
        applyNetSettings(ctx, opt.net);
    }
    // Snapshot before showChip, which can empty file boxes; the empty options fall back to these
    // earlier values.
    const MainView loaded = app.view();
    showChip(ctx, chip, opt.interface, opt.routing, opt.port);
    // The file boxes as given, also where the tab empties one (the KX32
    // DataFlash box): the user named the file.
    app.setFiles(opt.file, opt.iapFile.empty() ? loaded.iapFile : opt.iapFile,
                 opt.dataFlashFile.empty() ? loaded.dataFlashFile : opt.dataFlashFile);
}

void addDownloadOptions(CLI::App* cmd, DownloadOptions& opt) {
    cmd->add_option("FILE", opt.file, "User program file (.hex or .bin)")->required();
    // --chip is not marked required here; findChip receives whatever text is given, empty
    // included.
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

}  // namespace zyn::isp::cli
