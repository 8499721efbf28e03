// What a USB device host costs while nobody uses it, and whether its memory
// stays put under use:
// - wake-ups (context switches of all its threads) during 3 s without
//   traffic: zynlinkd as users start it, and a device attached to the driver
//   core and host (zynsim usb, which runs the same code per device as
//   zynlinkd) with no handle open and with one open handle that has
//   time-outs set. No polling loop means no wake-ups.
// - the resident memory of that host after 1000 open / transfer / close
//   cycles through libkx375, against the memory after 100 warm-up cycles.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/support/ratio_reporter.h"
#include "kx375dll/kx375.h"
#include "platform/devif/device_interface.h"
#include "tests/support/child_process.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr auto kIdleWindow = std::chrono::seconds(3);
constexpr int kWarmUpCycles = 100;
constexpr int kCycles = 1000;

// A field ("voluntary_ctxt_switches:", "VmRSS:") of a /proc status file.
long statusField(const std::filesystem::path& file, const std::string& name) {
    std::ifstream in(file);
    std::string word;
    while (in >> word) {
        if (word == name) {
            long value = 0;
            in >> value;
            return value;
        }
    }
    return 0;
}

// Context switches of every thread of the process so far.
long wakeUps(int pid) {
    long total = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        total += statusField(task.path() / "status", "voluntary_ctxt_switches:") +
                 statusField(task.path() / "status", "nonvoluntary_ctxt_switches:");
    }
    return total;
}

long residentKiB(int pid) {
    return statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
}

void reportIdle(const std::string& what, int pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let start-up settle
    const long before = wakeUps(pid);
    std::this_thread::sleep_for(kIdleWindow);
    const long woke = wakeUps(pid) - before;
    zyn::bench::printTableRow(what + ", wake-ups in 3 s idle", "none", std::to_string(woke), "0", woke == 0);
}

// One open / write / read / close of the device interface; false on failure.
bool cycle(const std::string& path) {
    const int handle = zyn::platform::openDeviceInterface(path);
    if (handle == zyn::platform::kInvalidDeviceHandle) {
        return false;
    }
    const auto device = static_cast<std::uint32_t>(handle);
    KX375SetTimeout(device, 1000, 1000);
    std::uint8_t frame[64] = {};
    std::uint32_t length = sizeof(frame);
    bool ok = KX375WriteData(device, frame, &length) != 0 && length == sizeof(frame);
    length = 2;
    ok = KX375ReadData(device, frame, &length) != 0 && length == 2 && ok;
    zyn::platform::closeDeviceInterface(handle);
    return ok;
}

}  // namespace

int main() {
    zyn::test::TempDir dir;
    const auto runtime = dir / "run";
    ::setenv("ZYN_RUNTIME_DIR", runtime.c_str(), 1);

    zyn::test::BackgroundProcess daemon(
        {zyn::test::programPath("zynlinkd").string(), "--runtime-dir", (dir / "daemon").string()});
    if (!daemon.waitForOutput("serving", std::chrono::seconds(10))) {
        std::fprintf(stderr, "zynlinkd did not start: %s\n", daemon.output().c_str());
        return 1;
    }
    reportIdle("zynlinkd as started by users", daemon.pid());
    daemon.stop(SIGTERM);

    zyn::test::LabChipOptions options;
    options.env = {{"ZYN_RUNTIME_DIR", runtime.string()}};
    options.memoryFiles = false;
    zyn::test::LabChip ack(zyn::test::LabLink::kUsb, "ack", dir.path(), options);
    if (!ack.ready()) {
        return 1;
    }
    const int host = ack.process().pid();
    const std::string path = ack.devicePath();
    reportIdle("driver core + host, device attached, no handle", host);
    {
        const int handle = zyn::platform::openDeviceInterface(path);
        if (handle == zyn::platform::kInvalidDeviceHandle) {
            return 1;
        }
        KX375SetTimeout(static_cast<std::uint32_t>(handle), 1000, 1000);
        reportIdle("driver core + host, device attached, one open handle", host);
        zyn::platform::closeDeviceInterface(handle);
    }

    for (int i = 0; i < kWarmUpCycles; ++i) {
        if (!cycle(path)) {
            std::fprintf(stderr, "open / transfer / close failed\n");
            return 1;
        }
    }
    const long before = residentKiB(host);
    for (int i = 0; i < kCycles; ++i) {
        if (!cycle(path)) {
            std::fprintf(stderr, "open / transfer / close failed\n");
            return 1;
        }
    }
    const long after = residentKiB(host);
    char value[64];
    const double ratio = before > 0 ? static_cast<double>(after) / static_cast<double>(before) : 0;
    std::snprintf(value, sizeof(value), "%.3f (%ld -> %ld KiB)", ratio, before, after);
    zyn::bench::printTableRow("driver core + host memory after 1000 open/transfer/close cycles",
                              "after 100 warm-up cycles", value, "<= 1.01", before > 0 && ratio <= 1.01);
    ack.stop();
    return 0;
}
