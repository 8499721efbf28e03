// zynisp station FILE ...: a production station. It waits for USB boot
// loaders and downloads each new one as it arrives (the desktop program's
// automatic download, for the command line): the devices found together go
// in one round, each with its own worker; the counters go on from round to
// round and each device's end goes to the lot log. A device is new until it
// has been downloaded; it becomes new again once it has left the list.
// Ctrl-C stops cleanly: a running round ends first. Exit status 0 when every
// device succeeded, 1 when one failed, 130 when Ctrl-C cut a round short.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "isptool/cli/download_setup.h"
#include "isptool/cli/production.h"
#include "isptool/cli/stop_signals.h"
#include "isptool/core/text_format.h"

namespace zyn::isp::cli {
namespace {

// How often the list of boot loaders is read while the station waits.
constexpr auto kPollInterval = std::chrono::milliseconds(200);

struct StationOptions {
    DownloadOptions download;
    LotOptions lot;
};

void run(CliContext& ctx, const StationOptions& opt) {
    const bool zh = ctx.chinese();
    IspApp& app = ctx.app;
    if (interfaceType(opt.download.interface) != kInterfaceUsb) {
        ctx.fail(ZYN_TR(zh, "the station downloads USB boot loaders only", "工位仅用于USB下载"));
    }
    prepareDownload(ctx, opt.download);
    const ChipDesc* chip = app.currentChip();
    std::atomic<bool> stopping{false};
    StopOnSignal stop([&] {
        stopping = true;
        app.stop();
    });
    std::set<std::string> done;  // paths downloaded and still listed
    std::uint32_t failed = 0;
    bool cutShort = false;
    bool waitingShown = false;
    while (!stopping) {
        // The interface change lists the boot loaders present now.
        app.selectChip(*chip, kInterfaceUsb);
        const std::vector<ListedDevice> listed = listedUsbDevices(ctx);
        std::set<std::string> present;
        std::vector<std::uint32_t> fresh;
        for (const auto& d : listed) {
            present.insert(d.path);
            if (!done.contains(d.path)) {
                fresh.push_back(d.number);
                ctx.emit(platform::JsonLine("device")
                             .add("interface", "usb")
                             .add("number", d.number)
                             .add("path", d.path));
            }
        }
        std::erase_if(done, [&](const std::string& path) { return !present.contains(path); });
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
            done.insert(d.path);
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
