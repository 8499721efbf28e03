#include "isptool/cli/production.h"

#include <cerrno>
#include <cstring>

#include "isptool/core/file_digest.h"
#include "isptool/core/text_format.h"

namespace zyn::isp::cli {

void addLotOptions(CLI::App* cmd, LotOptions& opt) {
    cmd->add_option(
        "--lot-log", opt.file,
        "Append one line per device to this lot log (time, interface, device, boot loader, image, "
        "SHA-1, result, duration)");
    cmd->add_option("--lot-format", opt.format, "Lot log lines: csv (with a header line) or json")
        ->check(CLI::IsMember({"csv", "json"}))
        ->capture_default_str();
}

std::vector<ListedDevice> listedUsbDevices(CliContext& ctx) {
    std::vector<ListedDevice> devices;
    const UsbDevTable& table = ctx.app.usbTable();
    for (const auto& entry : ctx.app.view().devices) {
        const std::uint32_t slot = entry.itemData - 1;
        if (slot < UsbDevTable::kEntries && table.occupied(slot)) {
            devices.push_back({entry.itemData, table.entry(slot).szDevPath});
        }
    }
    return devices;
}

RoundOutcome downloadRound(CliContext& ctx, const std::vector<std::uint32_t>& numbers,
                           const std::string& image, const LotOptions& lot) {
    IspApp& app = ctx.app;
    RoundOutcome outcome;
    const std::string sha1 = lot.file.empty() ? std::string() : fileSha1Hex(image);
    outcome.started = app.downloadDevices(numbers);
    if (outcome.started != DownloadSession::StartResult::kStarted) {
        return outcome;
    }
    app.waitForIdle();
    const auto ended = std::chrono::system_clock::now();
    for (const DeviceResult& result : app.lastRoundResults()) {
        bool success = result.success;
        if (!lot.file.empty()) {
            LotRecord record;
            record.time = ended;
            record.device = result.number;
            record.path = result.path;
            record.bootLoaderVersion = result.bootLoaderVersion;
            record.image = image;
            record.sha1 = sha1;
            record.success = result.success;
            record.duration = result.duration;
            if (!appendLotRecord(lot.file, record,
                                 lot.format == "json" ? LotFormat::kJson : LotFormat::kCsv)) {
                ctx.error(formatText(
                    ZYN_TR(ctx.chinese(), "cannot write the lot log %s: %s", "无法写入批次记录 %s: %s"),
                    lot.file.c_str(), std::strerror(errno)));
                success = false;
            }
        }
        (success ? outcome.succeeded : outcome.failed) += 1;
    }
    return outcome;
}

}  // namespace zyn::isp::cli
