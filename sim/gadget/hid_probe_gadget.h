#pragma once
// The lab probe (its firmware and target, sim/probe) behind a HID gadget of
// usb_f_hid: 64-byte interrupt reports both ways without report numbers, so
// the host sees it through usbhid and hidraw as it sees the real probe.
// Serves /dev/hidgN on its own thread. Linux only.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/probe/probe_firmware.h"
#include "sim/probe/probe_target.h"
#include "sim/probe/virtual_probe.h"

namespace zyn::sim::gadget {

// The configfs attributes of the probe's hid function.
std::vector<std::pair<std::string, std::string>> probeHidAttributes();

class HidProbeGadget {
  public:
    // Throws std::runtime_error for an unusable flash file.
    HidProbeGadget(const VirtualProbeOptions& options, const std::vector<FaultRule>& faults,
                   std::function<void()> unplugged);
    ~HidProbeGadget();
    HidProbeGadget(const HidProbeGadget&) = delete;
    HidProbeGadget& operator=(const HidProbeGadget&) = delete;

    // Opens the gadget's device node (e.g. /dev/hidg0) and serves it.
    // Throws std::runtime_error.
    void start(const std::filesystem::path& node);
    void stop();
    // A new host: whatever transfer the last one left unfinished is over.
    void hostChanged();

  private:
    void serve();
    void saveFlash();

    VirtualProbeOptions options_;
    std::function<void()> unplugged_;
    std::mutex mutex_;  // the firmware between the serving thread and hostChanged
    ProbeTarget target_;
    ProbeFirmware firmware_{target_};
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The device node of a hid function folder in configfs (its `dev` numbers
// looked up in /sys/dev/char), or empty.
std::filesystem::path hidFunctionNode(const std::filesystem::path& functionFolder);

}  // namespace zyn::sim::gadget
