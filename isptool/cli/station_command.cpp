// zynisp station FILE ...: a production station. It waits for USB boot
// loaders and downloads each new one as it arrives (the desktop program's
// automatic download, for the command line): the devices found together go
// in one round, each with its own worker; the counters go on from round to
// round and each device's end goes to the lot log as soon as it is known; a
// line that cannot be written stops the station after the round under way.
// A device is new until it has been downloaded; it becomes new again once
// it has left the list.
// Ctrl-C stops cleanly: a running round ends first. Exit status 0 when every
// device succeeded, 1 when one failed, 130 when Ctrl-C cut a round short.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "isptool/app/station_arrivals.h"
#include "isptool/cli/download_setup.h"
#include "isptool/cli/production.h"
#include "isptool/cli/stop_signals.h"
#include "isptool/core/text_format.h"
#include "platform/devif/device_interface.h"

namespace zyn::isp::cli {
namespace {

// How often the list of boot loaders is read while the station waits.
constexpr auto kPollInterval = std::chrono::milliseconds(200);

struct StationOptions {
    DownloadOptions download;
    LotOptions lot;
};

// A chip on the bus that another program holds (another station) is not
// this station's to download: it is reported busy once for its arrival.
void reportHeld(CliContext& ctx, const std::vector<std::string>& onBus,
                const std::vector<api::UsbDevice>& listed, StationArrivals& arrivals) {
    for (const std::string& path : onBus) {
        if (arrivals.isDone(path) ||
            std::ranges::any_of(listed, [&](const api::UsbDevice& d) { return d.path == path; })) {
            continue;
        }
        std::uint32_t status = 0;
        const int handle = platform::openDeviceInterface(path, &status);
        if (handle != platform::kInvalidDeviceHandle) {
            platform::closeDeviceInterface(handle);
            continue;
        }
        if (status != platform::kStatusDeviceHeld) {
            continue;
        }
        arrivals.done(path);
        ctx.app.log().AddLogLine(kLogRed, "%s",
                                 formatText(ZYN_TR(ctx.chinese(), "%s is busy: another program holds it",
                                                   "%s 忙: 另一程序正在使用"),
                                            path.c_str())
                                     .c_str());
    }
}

void run(CliContext& ctx, const StationOptions& opt) {
    const bool zh = ctx.chinese();
    IspApp& app = ctx.app;
    if (interfaceType(opt.download.interface) != kInterfaceUsb) {
        ctx.fail(ZYN_TR(zh, "the station downloads USB boot loaders only", "工位仅用于USB下载"));
    }
    prepareDownload(ctx, opt.download);
    checkLotSettings(ctx, opt.lot, opt.download.file);
    const ChipDesc* chip = app.currentChip();
    std::atomic<bool> stopping{false};
    StopOnSignal stop([&] {
        stopping = true;
        app.stop();
    });
    StationArrivals arrivals;
    std::uint32_t failed = 0;
    bool cutShort = false;
    bool waitingShown = false;
    while (!stopping) {
        // The interface change lists the boot loaders present now.
        app.selectChip(*chip, kInterfaceUsb);
        const std::vector<api::UsbDevice> listed = app.listedUsbDevices();
        const std::vector<std::string> onBus = platform::listDeviceInterfaces();
        std::vector<std::uint32_t> fresh;
        for (const auto& d : arrivals.fresh(listed, onBus)) {
            fresh.push_back(d.number);
            ctx.emit(platform::JsonLine("device")
                         .add("interface", "usb")
                         .add("number", d.number)
                         .add("path", d.path));
        }
        reportHeld(ctx, onBus, listed, arrivals);
        if (fresh.empty()) {
            if (!waitingShown) {
                app.log().AddLogLine(kLogDefault, "%s",
                                     ZYN_TR(zh, "Waiting for devices (Ctrl-C ends the station)...",
                                            "等待设备 (Ctrl-C 结束)..."));
                waitingShown = true;
            }
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        waitingShown = false;
        const RoundOutcome outcome = downloadRound(ctx, fresh, opt.download.file, opt.lot);
        if (outcome.started != DownloadSession::StartResult::kStarted) {
            throw CLI::RuntimeError(platform::kExitBadInput);  // the log says why
        }
        failed += outcome.failed;
        cutShort = stopping;
        for (const auto& d : listed) {
            arrivals.done(d.path);
        }
        if (outcome.lotLineLost) {
            // No chip may go without its line: none is started after one was lost.
            ctx.error(ZYN_TR(zh, "the station stops: a lot line could not be written",
                             "工位停止: 无法写入批次记录"));
            break;
        }
    }
    const CounterValues counters = app.view().counters;
    if (!ctx.json) {
        ctx.printer.flush();
        std::printf("%s\n", formatText(ZYN_TR(zh, "Station: %u downloaded, %u succeed, %u failed",
                                              "工位: 下载%u个, 成功%u个, 失败%u个"),
                                       counters.total, counters.succ, counters.failure)
                                .c_str());
    }
    if (cutShort) {
        throw CLI::RuntimeError(platform::kExitInterrupted);
    }
    if (failed > 0) {
        throw CLI::RuntimeError(platform::kExitDeviceFailed);
    }
}

}  // namespace

void addStationCommand(CLI::App& app, CliContext& ctx) {
    auto* cmd = app.add_subcommand(
        "station", "Production station: download each USB boot loader as it arrives, until Ctrl-C");
    auto opt = std::make_shared<StationOptions>();
    addDownloadOptions(cmd, opt->download);
    addLotOptions(cmd, opt->lot);
    cmd->callback([&ctx, opt] { run(ctx, *opt); });
}

}  // namespace zyn::isp::cli
