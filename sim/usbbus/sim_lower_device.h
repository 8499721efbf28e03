#pragma once
// The simulated USB bus under one driver device: a LowerDevice that runs a
// SimDeviceModel. Bulk and interrupt transfers queue per endpoint and are
// served by a bus thread that polls the model; control requests run at once.
// By default the bus answers at once; with SimBusTiming::kFullSpeedFrames
// bulk and interrupt transfers keep the frame rules of sim/usbbus/bus_frames.h.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "driver/lower/lower_device.h"
#include "sim/usbbus/bus_frames.h"
#include "sim/usbbus/sim_device_model.h"

namespace zyn::driver {

enum class SimBusTiming : std::uint8_t { kInstant, kFullSpeedFrames };

class SimLowerDevice final : public LowerDevice, private sim::SimBusContext {
  public:
    explicit SimLowerDevice(std::unique_ptr<sim::SimDeviceModel> model,
                            SimBusTiming timing = SimBusTiming::kInstant);
    ~SimLowerDevice() override;

    // Frame timing only (0 without it): the bus frame running now, and the
    // frame the latest packet moved in (what a model's callback belongs to).
    std::uint64_t busFrame() const;
    std::uint64_t lastPacketFrame() const { return lastPacketFrame_.load(); }

    std::uint16_t vendorId() const { return vendorId_; }
    std::uint16_t productId() const { return productId_; }

    // The cable is pulled: pending transfers fail, the port reads disconnected.
    void unplug();
    // Bus power for the model (suspend and resume).
    void setPowered(bool powered);
    // What the host does when the model leaves the bus by itself; the
    // handler runs on the bus thread and must not remove the device there.
    void setLeaveBusHandler(std::function<void()> handler);

    NtStatus submit(std::shared_ptr<UsbRequest> request) override;
    void cancel(const std::shared_ptr<UsbRequest>& request) override;
    NtStatus abortPipe(std::uint8_t endpoint) override;
    NtStatus resetPipe(std::uint8_t endpoint) override;
    NtStatus resetPort() override;
    NtStatus readPortStatus(std::uint32_t& portStatus) override;
    NtStatus selectConfiguration(std::uint8_t configurationValue, std::uint8_t interfaceNumber,
                                 std::uint8_t alternateSetting, std::uint32_t maxTransferSize,
                                 std::vector<PipeInfo>& pipes) override;

  private:
    struct Pending {
        std::shared_ptr<UsbRequest> request;
        std::uint32_t done = 0;
        std::uint32_t packetsOut = 0;  // frame timing: packets of an OUT transfer on the bus so far
    };
    using Completion = std::pair<std::shared_ptr<UsbRequest>, std::pair<NtStatus, std::uint32_t>>;
    // Frame timing: a finished transfer the host learns of at `at`.
    struct Finished {
        Completion completion;
        std::uint8_t endpoint;
        sim::BusFrames::Clock::time_point at;
    };

    void wake() override;
    void wakeAfter(std::chrono::milliseconds delay) override;
    void leaveBus() override;

    bool anyWaiting() const;  // queueLock_ held
    void busThread();
    // Serves the front transfers of one endpoint; model lock held.
    void serveEndpoint(std::uint8_t endpoint, std::vector<Completion>& completions);
    NtStatus control(UsbRequest& request, std::uint32_t& transferred);
    void failAll(NtStatus status, std::vector<Completion>& completions);
    // Finishes a served transfer: at once, or with frame timing at its frame's
    // end. queueLock_ held.
    void finish(std::uint8_t endpoint, Completion completion, std::vector<Completion>& completions);
    // Frame timing: a packet's room in the current frame, else the bus looks
    // again at the next frame. queueLock_ held.
    bool takePacket();
    // Finished transfers (of one endpoint, or all) reported now; queueLock_ held.
    void takeFinished(std::optional<std::uint8_t> endpoint, std::vector<Completion>& completions);
    static void fire(std::vector<Completion>& completions);

    std::unique_ptr<sim::SimDeviceModel> model_;
    std::vector<std::uint8_t> deviceDescriptor_;
    std::vector<std::uint8_t> configDescriptor_;
    std::uint16_t vendorId_ = 0;
    std::uint16_t productId_ = 0;

    std::mutex modelLock_;  // one model callback at a time; taken before queueLock_
    // Held from serving transfers until their completions are delivered, so
    // transfers complete in the order they were served.
    std::mutex completionLock_;
    std::mutex queueLock_;
    std::condition_variable queueCond_;
    std::map<std::uint8_t, std::deque<Pending>> queues_;
    std::optional<sim::BusFrames> frames_;  // set with frame timing
    std::deque<Finished> finished_;         // in the order served
    std::atomic<std::uint64_t> lastPacketFrame_{0};
    std::map<std::uint8_t, std::uint16_t> maxPacket_;  // endpoints of the selected configuration
    std::set<std::uint8_t> halted_;
    bool dirty_ = false;
    std::chrono::steady_clock::time_point wakeAt_ = std::chrono::steady_clock::time_point::max();
    bool stopping_ = false;
    bool connected_ = true;
    bool powered_ = true;
    std::function<void()> leaveBusHandler_;  // guarded by queueLock_
    std::thread thread_;
};

}  // namespace zyn::driver
