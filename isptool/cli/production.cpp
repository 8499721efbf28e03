#include "isptool/cli/production.h"

#include <cerrno>
#include <cstring>
#include <mutex>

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
    std::mutex lostMutex;
    std::vector<std::string> lost;  // why lot lines could not be written
    IspApp::DeviceRecorder record;
    if (!lot.file.empty()) {
        // Each device's line is written and synced as its result is known, on its worker.
        record = [&](const DeviceResult& result) {
            LotRecord line;
            line.time = std::chrono::system_clock::now();
            line.device = result.number;
            line.path = result.path;
            line.bootLoaderVersion = result.bootLoaderVersion;
            line.image = image;
            line.sha1 = sha1;
            line.success = result.success;
            line.duration = result.duration;
            if (appendLotRecord(lot.file, line, lot.format == "json" ? LotFormat::kJson : LotFormat::kCsv)) {
                return true;
            }
            const int error = errno;
            std::lock_guard lock(lostMutex);
            lost.push_back(formatText(
                ZYN_TR(ctx.chinese(), "cannot write the lot log %s: %s", "无法写入批次记录 %s: %s"),
                lot.file.c_str(), std::strerror(error)));
            return false;
        };
    }
    outcome.started = app.downloadDevices(numbers, std::move(record));
    if (outcome.started != DownloadSession::StartResult::kStarted) {
        return outcome;
    }
    app.waitForIdle();
    for (const std::string& text : lost) {
        ctx.error(text);
    }
    outcome.lotLineLost = !lost.empty();
    for (const DeviceResult& result : app.lastRoundResults()) {
        (result.success ? outcome.succeeded : outcome.failed) += 1;
    }
    return outcome;
}

}  // namespace zyn::isp::cli
