// zynisp image: loads a firmware image exactly as the download workers do,
// shows the same log lines, and can write the image bytes to a file.

#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/core/firmware_image.h"
#include "isptool/core/text_format.h"
#include "platform/files/file_io.h"

namespace zyn::isp::cli {
namespace {

struct ImageOptions {
    std::string file;
    std::string chip;
    std::string iapFile;
    std::string iapAddress;
    bool merged = false;
    std::string output;
};

void run(CliContext& ctx, const ImageOptions& opt) {
    const ChipDesc* chip = &ctx.findChip(opt.chip);
    const bool zh = ctx.chinese();
    RecordLog& log = ctx.app.log();
    // The loaders read the chip from the tool's state; nothing else runs.
    IspState state;
    state.g_pCurChip = chip;
    state.g_dwSeriesIdx = chip->McuType;

    ImageSources view;
    view.userFile = opt.file;
    view.iapFile = opt.iapFile;
    // The family code comes from the series table, so the loaders treat the image as that series
    // would.
    view.familyCode = seriesTraits(chip->McuType).familyCode;
    // IAP handling is on only when an IAP file is named; --iap-addr alone changes nothing in the
    // merged image.
    view.iapEnabled = !opt.iapFile.empty();
    view.iapAddressText = opt.iapAddress;
    LoaderContext loader{log, state, &ctx.app.profile(), view};

    FirmwareImage image;
    if (opt.merged) {
        if (!BuildMergedImage(loader, image)) {
            throw CLI::RuntimeError(1);
        }
        // The length and IAP start are logged after a successful merge; the IAP line appears only
        // with an IAP file.
        log.AddLogLine(kLogDefault, ZYN_TR(zh, "Merged image for %s: %u B", "%s合并映像: %u字节"),
                       chip->name.c_str(), image.dwLength);
        if (view.iapEnabled) {
            log.AddLogLine(kLogDefault, ZYN_TR(zh, "IAP start address: 0x%X", "IAP起始地址: 0x%X"),
                           image.dwIapStart);
        }
    } else {
        // The chip's flash size is the capacity handed to the user-image loader.
        std::uint32_t capacity = chip->MaxFlashSize;
        if (!LoadUserImage(loader, capacity, image)) {
            throw CLI::RuntimeError(1);
        }
    }
    // Nothing is written without -o; a failed write reports the path and ends with exit status 1.
    if (!opt.output.empty() && !platform::writeWholeFile(opt.output, image.bytes())) {
        ctx.error(formatText(ZYN_TR(zh, "cannot write %s", "无法写入 %s"), opt.output.c_str()));
        throw CLI::RuntimeError(1);
    }
}

}  // namespace

void addImageCommand(CLI::App& app, CliContext& ctx) {
    auto* cmd =
        app.add_subcommand("image", "Load a firmware image (Intel HEX or binary) as a download would");
    auto opt = std::make_shared<ImageOptions>();
    cmd->add_option("FILE", opt->file, "User program file (.hex or .bin)")->required();
    cmd->add_option("--chip", opt->chip, "Chip model from the catalogue (default: the KX56x start-up model)");
    cmd->add_option("--iap", opt->iapFile, "IAP program file, placed in the merged image");
    cmd->add_option("--iap-addr", opt->iapAddress, "IAP address in hex without prefix (binary IAP files)");
    cmd->add_flag("--merged", opt->merged, "Build the merged image of the chip's series");
    cmd->add_option("-o,--output", opt->output, "Write the image bytes to this file");
    cmd->callback([&ctx, opt] { run(ctx, *opt); });
}

}  // namespace zyn::isp::cli
