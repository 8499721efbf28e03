#pragma once
// The lab's ZYN-Link probe with its target, published as a virtual HID
// device (1A86:8011) in the runtime folder. The probe serves the host on its
// own thread (start/stop) or on the caller's (serve). With a flash file the
// target's 64 KiB flash is loaded at start and saved whenever it changes.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid/virtual_hid_endpoint.h"
#include "sim/probe/probe_firmware.h"
#include "sim/probe/probe_target.h"

namespace zyn::sim {

struct VirtualProbeOptions {
    std::filesystem::path flashFile;  // empty: flash lives in memory only
    bool startReadProtected = false;
    std::string label = "zyn-link";
};

// The target as the options start it: flash from the flash file when it
// exists, read protection when asked. Throws std::runtime_error for a flash
// file that is not a readable 64 KiB file.
ProbeTarget prepareProbeTarget(const VirtualProbeOptions& options);

class VirtualProbe {
  public:
    static constexpr std::uint16_t kVendorId = 0x1A86;
    static constexpr std::uint16_t kProductId = 0x8011;

    // Throws std::runtime_error when the flash file is unusable or the device
    // cannot be published.
    explicit VirtualProbe(VirtualProbeOptions options);
    ~VirtualProbe();
    VirtualProbe(const VirtualProbe&) = delete;
    VirtualProbe& operator=(const VirtualProbe&) = delete;

    const std::filesystem::path& devicePath() const { return endpoint_.path(); }

    void start();
    void stop();
    // Serves on the calling thread until keepRunning() turns false.
    template <typename KeepRunning>
    void serve(KeepRunning keepRunning) {
        while (keepRunning()) {
            serveOnce(std::chrono::milliseconds(100));
        }
    }

    // Views and controls for tests and the lab's command line; safe from any thread.
    std::vector<std::uint8_t> flash() const;
    bool readProtected() const;
    void injectFault(FaultRule rule);
    bool pluggedIn() const;
    void plugIn();

  private:
    void serveOnce(std::chrono::milliseconds timeout);
    void saveFlash();

    VirtualProbeOptions options_;
    mutable std::mutex mutex_;
    ProbeTarget target_;
    ProbeFirmware firmware_{target_};
    platform::VirtualHidEndpoint endpoint_;
    std::atomic<bool> running_{false};
    // The endpoint belongs to the serving thread; others ask it to re-plug.
    std::atomic<bool> plugged_{true};
    std::atomic<bool> replugRequested_{false};
    std::uint64_t servedGeneration_ = 0;  // the endpoint's host the firmware last served
    std::thread thread_;
};

}  // namespace zyn::sim
