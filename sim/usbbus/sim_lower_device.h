#pragma once
// The simulated USB bus under one driver device: a LowerDevice that runs a
// SimDeviceModel. Bulk and interrupt transfers queue per endpoint and are
// served by a bus thread that polls the model; control requests run at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "sim/usbbus/sim_device_model.h"
#include "driver/lower/lower_device.h"

namespace zyn::driver {

class SimLowerDevice final : public LowerDevice, private sim::SimBusContext {
  public:
    explicit SimLowerDevice(std::unique_ptr<sim::SimDeviceModel> model);
    ~SimLowerDevice() override;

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
    };
    using Completion = std::pair<std::shared_ptr<UsbRequest>, std::pair<NtStatus, std::uint32_t>>;

    void wake() override;
    void wakeAfter(std::chrono::milliseconds delay) override;
    void leaveBus() override;

    void busThread();
    // Serves the front transfers of one endpoint; model lock held.
    void serveEndpoint(std::uint8_t endpoint, std::vector<Completion>& completions);
    NtStatus control(UsbRequest& request, std::uint32_t& transferred);
    void failAll(NtStatus status, std::vector<Completion>& completions);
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
