#pragma once
// Runs a device model of the lab's simulated bus (sim_device_model.h) as the
// function of a real USB gadget through FunctionFS, so the host's kernel
// talks to the same boot loader engines as the lab's bus does.
//
// The model's interface and endpoint descriptors go to FunctionFS as the
// endpoint plan orders them (endpoint_plan.h), fillers included; fillers
// are never served.
// Each OUT endpoint is read one full-speed packet at a time and handed to
// the model, so a transfer ends at its short packet exactly as on the lab's
// bus and no zero-length packet is needed; each IN endpoint sends what the
// model supplies, a packet per write, and waits for wake() after a NAK.
// A port reset, a configuration change or an unplug disables the function:
// the model hears onPortReset(), as a chip restarting its boot loader does.
// Vendor control requests are stalled. Linux only; needs a mounted
// FunctionFS instance.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "sim/gadget/endpoint_plan.h"
#include "sim/usbbus/sim_device_model.h"

namespace zyn::sim::gadget {

// The FunctionFS descriptor block (full speed) for a function's
// descriptors (an endpoint plan's).
std::vector<std::uint8_t> functionFsDescriptors(std::span<const std::uint8_t> descriptors);

class FunctionFsDevice : private SimBusContext {
  public:
    // `mount` is the FunctionFS mount point; `leftBus` runs (on a serving
    // thread) when the model leaves the bus by itself.
    FunctionFsDevice(std::unique_ptr<SimDeviceModel> model, EndpointPlan plan, std::filesystem::path mount,
                     std::function<void()> leftBus);
    ~FunctionFsDevice() override;
    FunctionFsDevice(const FunctionFsDevice&) = delete;
    FunctionFsDevice& operator=(const FunctionFsDevice&) = delete;

    // Writes the descriptors, opens the endpoints and starts serving; the
    // gadget can then be bound. Throws std::runtime_error.
    void start();
    // Ends every serving thread (call after unbinding).
    void stop();
    // A fresh model for the next plug-in (a re-plugged chip restarts).
    void replaceModel(std::unique_ptr<SimDeviceModel> model);

  private:
    void wake() override;
    void wakeAfter(std::chrono::milliseconds delay) override;
    void leaveBus() override;

    void serveControl();
    void serveOut(std::uint8_t address, int fd);
    void serveIn(std::uint8_t address, int fd);
    void waitForWake(std::uint64_t& seen);

    std::filesystem::path mount_;
    std::function<void()> leftBus_;
    EndpointPlan plan_;

    std::mutex modelMutex_;  // the model is called by one thread at a time
    std::unique_ptr<SimDeviceModel> model_;

    std::mutex wakeMutex_;
    std::condition_variable woken_;
    std::uint64_t wakes_ = 0;
    std::chrono::steady_clock::time_point wakeAt_ = std::chrono::steady_clock::time_point::max();

    int control_ = -1;
    std::vector<int> endpoints_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
    std::vector<std::unique_ptr<std::atomic<bool>>> finished_;
};

}  // namespace zyn::sim::gadget
