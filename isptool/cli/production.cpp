/*
 * Runs one production round and its bookkeeping. addLotOptions binds the lot log, serial number
 * and lot database options; checkLotSettings opens a lot station once, before any device is waited
 * for, so bad settings fail early. downloadRound opens its own station, prepares the round with
 * each device's identity, then gives the model's downloadDevices a per-device recorder and, with a
 * station, a per-device image callback. The recorder runs on the device workers, so the texts of
 * unwritten lines are gathered under a mutex and printed only after waitForIdle, when the success
 * and failure counts are taken from the model's last round.
 */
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
    // IsMember limits the value to csv or json, so downloadRound only has to compare against
    // "json"; capture_default_str shows the csv default in the help.
    cmd->add_option("--lot-format", opt.format, "Lot log lines: csv (with a header line) or json")
        ->check(CLI::IsMember({"csv", "json"}))
        ->capture_default_str();
    production::LotSettings& lot = opt.lot;
    cmd->add_option(
        "--serial", lot.serial,
        "Give each device its own number START, START+STEP, ... (START[:STEP]), written into its copy "
        "of the image at --serial-at");
    cmd->add_option("--serial-at", lot.serialAt, "Image address of the device's number (0x3FF0 or decimal)");
    cmd->add_option("--serial-format", lot.serialFormat,
                    "How the number is written: le32, be32, bcd:N (N bytes), ascii:N (N digits) or mac")
        ->capture_default_str();
    cmd->add_option(
        "--mac-pool", lot.macPool,
        "With --serial-format mac: the MAC addresses START/COUNT to hand out (02:00:00:00:00:10/64)");
    cmd->add_flag("--reuse-void", lot.reuseVoid, "Hand out again the numbers of devices that failed");
    cmd->add_option("--lot-db", lot.database,
                    "Record each device in this lot database: a SQLite file, or a postgresql:// URL that "
                    "several stations share (and that hands out their numbers)");
    cmd->add_option("--lot", lot.lot, "The lot's name in the database")->capture_default_str();
    cmd->add_option("--station", lot.station, "This station's name in the database (default: the host name)");
}

namespace {

// Copies the lot settings, adds the output language and opens a station for the model's current
// chip; when the open fails, the station's error text goes to ctx.fail.
std::unique_ptr<production::LotStation> openLotStation(CliContext& ctx, const LotOptions& lot,
                                                       const std::string& image) {
    std::string error;
    production::LotSettings settings = lot.lot;
    settings.chinese = ctx.chinese();
    // Dereferences currentChip, so a chip must already be selected when this runs.
    auto station = production::LotStation::open(settings, image, *ctx.app.currentChip(), error);
    if (!station) {
        ctx.fail(error);
    }
    return station;
}

// A device's identity in the lot: its UID, or its port when it reported none.
std::string identityOf(const UsbDevEntry& entry) {
    std::string uid;
    bool any = false;
    for (const std::uint8_t b : entry.abChipUid) {
        uid += formatText("%02X", b);
        any = any || b != 0;
    }
    // Two upper-case hex digits per UID byte, e.g. bytes 01 AB give "01AB"; a UID of all zero
    // bytes counts as none, and the device path is used instead.
    return any ? uid : entry.szDevPath;
}

}  // namespace

// The station is opened only so that its own checks run; it is dropped at once and nothing is
// kept.
void checkLotSettings(CliContext& ctx, const LotOptions& lot, const std::string& image) {
    if (lot.lot.used()) {
        openLotStation(ctx, lot, image);
    }
}

RoundOutcome downloadRound(CliContext& ctx, const std::vector<std::uint32_t>& numbers,
                           const std::string& image, const LotOptions& lot) {
    IspApp& app = ctx.app;
    RoundOutcome outcome;
    // The digest is read only when a lot log file is given, since only its lines use it.
    const std::string sha1 = lot.file.empty() ? std::string() : fileSha1Hex(image);
    std::unique_ptr<production::LotStation> station;
    if (lot.lot.used()) {
        station = openLotStation(ctx, lot, image);
        std::vector<production::RoundDevice> devices;
        for (const std::uint32_t number : numbers) {
            // Device numbers start at 1 and the USB table at 0, so device 3 takes its identity
            // from entry 2.
            devices.push_back({number, identityOf(app.usbTable().entry(number - 1))});
        }
        std::string error;
        if (!station->prepareRound(devices, error)) {
            ctx.fail(error);  // before any device is touched
        }
    }
    // The recorder may run on several workers at once; every push to lost takes this mutex.
    std::mutex lostMutex;
    std::vector<std::string> lost;  // why lot lines could not be written
    IspApp::DeviceRecorder record;
    if (!lot.file.empty() || station) {
        // Each device's line is written and synced as its result is known, on its worker.
        record = [&](const DeviceResult& result) {
            std::string why;
            // The database record comes first; when it fails, no log line is written and false is
            // returned for this device.
            if (station &&
                !station->record(
                    {result.number, result.path, result.success, result.failedStep, result.duration}, why)) {
                std::lock_guard lock(lostMutex);
                lost.push_back(
                    formatText(ZYN_TR(ctx.chinese(), "cannot record the device in the lot database: %s",
                                      "无法写入批次数据库: %s"),
                               why.c_str()));
                return false;
            }
            // With a database but no lot log file, the device is done once recorded.
            if (lot.file.empty()) {
                return true;
            }
            LotRecord line;
            line.time = std::chrono::system_clock::now();
            line.device = result.number;
            line.path = result.path;
            line.bootLoaderVersion = result.bootLoaderVersion;
            line.image = image;
            line.sha1 = sha1;
            // With a station, the line's SHA-1, serial text and identity come from what the
            // station assigned to this device, since the image it got may differ from the shared
            // file.
            if (station) {
                const auto assigned = station->assigned(result.number);
                line.sha1 = assigned.sha1;
                line.serial = assigned.numberText;
                line.deviceId = assigned.identity;
            }
            line.success = result.success;
            line.duration = result.duration;
            if (appendLotRecord(lot.file, line, lot.format == "json" ? LotFormat::kJson : LotFormat::kCsv)) {
                return true;
            }
            // errno is saved straight after the failed append, before the lock and formatText can
            // change it.
            const int error = errno;
            std::lock_guard lock(lostMutex);
            lost.push_back(formatText(
                ZYN_TR(ctx.chinese(), "cannot write the lot log %s: %s", "无法写入批次记录 %s: %s"),
                lot.file.c_str(), std::strerror(error)));
            return false;
        };
    }
    IspApp::DeviceImage deviceImage;
    if (station) {
        // Without a station, deviceImage stays empty.
        deviceImage = [&station](std::uint32_t number) { return station->imageFor(number); };
    }
    // record and deviceImage hold references to this frame's locals, so once a round has started
    // this function must not return before the workers are idle; waitForIdle below keeps that
    // rule.
    outcome.started = app.downloadDevices(numbers, std::move(record), std::move(deviceImage));
    if (outcome.started != DownloadSession::StartResult::kStarted) {
        if (station) {
            station->roundNotStarted();
        }
        // A round that did not start returns zero counts and lotLineLost false.
        return outcome;
    }
    app.waitForIdle();
    for (const std::string& text : lost) {
        ctx.error(text);
    }
    outcome.lotLineLost = !lost.empty();
    // Counts come from the model's results for this round; a device whose lot line was lost is
    // counted as failed here.
    for (const DeviceResult& result : app.lastRoundResults()) {
        (result.success ? outcome.succeeded : outcome.failed) += 1;
    }
    return outcome;
}

}  // namespace zyn::isp::cli
