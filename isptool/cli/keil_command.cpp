// zynisp keil-install: Add  ZYN MCU Database to Keil, for machines without a
// display. The Keil folder comes from the Wine prefix unless it is named.

#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/keil/keil_location.h"

namespace zyn::isp::cli {

void addKeilCommand(CLI::App& app, CliContext& ctx) {
    auto* cmd = app.add_subcommand(
        "keil-install",
        "Add the ZYN MCU database to the Keil C51 IDE (under Wine, found through $WINEPREFIX, else ~/.wine)");
    auto folder = std::make_shared<std::string>();
    cmd->add_option("--keil-dir", *folder, "The Keil folder, the one holding TOOLS.INI and UV4");
    cmd->callback([&ctx, folder] {
        if (!ctx.app.loadCatalogue()) {
            throw CLI::RuntimeError(1);
        }
        std::filesystem::path keilFolder = *folder;
        if (keilFolder.empty()) {
            const std::optional<std::filesystem::path> found = keil::findKeilFolder(keil::winePrefix());
            if (!found) {
                ctx.fail(keil::keilFolderUnknownMessage(ctx.chinese()) + " (--keil-dir)");
            }
            keilFolder = *found;
            if (ctx.json) {
                ctx.emit(platform::JsonLine("keil").add("folder", keilFolder.string()));
            } else {
                std::printf("Keil: %s\n", keilFolder.c_str());
            }
        }
        if (!keil::keilSucceeded(ctx.app.installKeilDatabase(keilFolder))) {
            throw CLI::RuntimeError(1);
        }
    });
}

}  // namespace zyn::isp::cli
