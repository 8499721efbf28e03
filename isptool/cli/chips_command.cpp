// zynisp chips: the chip catalogue as the tool reads it.

#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/core/text_format.h"
#include "platform/ini/ini_document.h"

namespace zyn::isp::cli {
namespace {

// Joins the names of the interfaces whose download flag is nonzero, in the fixed order USB,
// serial, network, separated by commas. For example, IsUsbDown=1, IsSerialDown=0 and
// IsNetworkDown=1 give "USB,network" in English. A chip with no flag set gives an empty string.
std::string interfaces(const ChipDesc& chip, bool zh) {
    std::string text;
    auto add = [&](std::uint32_t flag, const char* name) {
        if (flag != 0) {
            // The comma is added before every name except the first, so the list never starts or
            // ends with a separator.
            text += text.empty() ? "" : ",";
            text += name;
        }
    };
    add(chip.IsUsbDown, "USB");
    add(chip.IsSerialDown, ZYN_TR(zh, "serial", "串口"));
    add(chip.IsNetworkDown, ZYN_TR(zh, "network", "网络"));
    return text;
}

}  // namespace

// The option values live in shared_ptrs that the callback captures by value. CLI11 writes parsed
// values through references, and the callback runs after this function has returned, so the
// storage must outlive the locals.
void addChipsCommand(CLI::App& app, CliContext& ctx) {
    auto* cmd =
        app.add_subcommand("chips", "List the chip catalogue (series, chip, flash, DataFlash, interfaces)");
    auto series = std::make_shared<std::string>();
    auto verbose = std::make_shared<bool>(false);
    cmd->add_option("--series", *series, "Only this series (KX56x, KX55x, KX54x, KX57x, KX32F, KX32V)");
    cmd->add_flag("-v,--verbose", *verbose, "Show each chip's description");
    cmd->callback([&ctx, series, verbose] {
        // Without a catalogue there is nothing to list, so the command ends with the bad-input
        // exit status.
        if (!ctx.app.loadCatalogue()) {
            throw CLI::RuntimeError(platform::kExitBadInput);
        }
        const bool zh = ctx.chinese();
        // The column header is printed only in text mode, so that JSON output holds nothing but
        // event lines.
        if (!ctx.json) {
            std::printf("%-6s %-10s %9s %18s  %-4s  %s\n", ZYN_TR(zh, "Series", "系列"),
                        ZYN_TR(zh, "Chip", "型号"), ZYN_TR(zh, "Flash", "程序闪存"),
                        ZYN_TR(zh, "DataFlash", "数据闪存"), ZYN_TR(zh, "Type", "类型"),
                        ZYN_TR(zh, "Interfaces", "下载接口"));
        }
        bool any = false;
        for (const auto& chip : ctx.app.catalogue()) {
            // An empty --series keeps every chip. Otherwise the series name is compared ignoring
            // case, so "kx32f" selects KX32F chips.
            if (!series->empty() && !platform::equalsIgnoreCase(seriesName(chip.McuType), *series)) {
                continue;
            }
            // Records that at least one chip passed the filter. The error after the loop depends
            // on it.
            any = true;
            if (ctx.json) {
                ctx.emit(platform::JsonLine("chip")
                             .add("series", seriesName(chip.McuType))
                             .add("name", chip.name)
                             .add("flash", chip.MaxFlashSize)
                             .add("dataflash", chip.MaxEepromSize)
                             .add("dataflash_address", chip.eepromStartAddr)
                             .add("chip_type", chip.chipid)
                             .add("usb", chip.IsUsbDown != 0)
                             .add("serial", chip.IsSerialDown != 0)
                             .add("net", chip.IsNetworkDown != 0)
                             .add("description", zh ? chip.Introduction : chip.IntroductionEn));
                // In JSON mode the chip is fully reported by the event, so the text row and the
                // verbose description are skipped.
                continue;
            }
            // The DataFlash column shows "-" when the chip has none, and size@address otherwise.
            // For example, 2048 bytes at 0x8000 gives "2048@0x8000".
            std::string dataFlash = chip.MaxEepromSize == 0
                                        ? std::string("-")
                                        : formatText("%u@0x%X", chip.MaxEepromSize, chip.eepromStartAddr);
            // The field widths match the header printed above, so the rows line up under their
            // titles.
            std::printf("%-6s %-10s %9u %18s  0x%02X  %s\n", seriesName(chip.McuType), chip.name.c_str(),
                        chip.MaxFlashSize, dataFlash.c_str(), chip.chipid, interfaces(chip, zh).c_str());
            if (*verbose) {
                std::printf("       %s\n", (zh ? chip.Introduction : chip.IntroductionEn).c_str());
            }
        }
        // When no chip was printed, the command reports the requested series. fail throws, so the
        // command ends with the bad-input status.
        if (!any) {
            ctx.fail(formatText(ZYN_TR(zh, "no chip of series %s", "没有 %s 系列的芯片"), series->c_str()));
        }
    });
}

}  // namespace zyn::isp::cli
