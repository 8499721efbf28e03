#pragma once
// A lab chip's boot loader as a device model of the lab's simulated USB bus
// (sim/usbbus): vendor 0x4B58, product 0x55E0; frames arrive on the bulk
// OUT pipe 0x02, answers leave on the bulk IN pipe 0x82 (64-byte packets);
// the interrupt IN pipe 0x81 and auxiliary OUT pipe 0x01 exist as on the
// real boot loader but carry nothing. Lines the chip reports (debug started)
// go to the notice routine (zynsim usb: its standard output), else to the
// debug trace.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/bootloader/boot_loader_engine.h"
#include "sim/bootloader/fault_rules.h"
#include "sim/bootloader/lab_chip.h"
#include "sim/usbbus/sim_device_model.h"

namespace zyn::sim {

inline constexpr std::uint16_t kLabUsbVendorId = 0x4B58;
inline constexpr std::uint16_t kLabUsbProductId = 0x55E0;

class LabUsbBootLoader : public SimDeviceModel {
  public:
    // The chip outlives the device: unplugging and plugging keeps its memory.
    LabUsbBootLoader(std::shared_ptr<LabChip> chip, std::vector<ChipFaultRule> faults,
                     std::function<void(const std::string&)> notice = {});

    void attach(SimBusContext& bus) override;
    std::vector<std::uint8_t> deviceDescriptor() const override;
    std::vector<std::uint8_t> configurationDescriptor() const override;
    SimReply onOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) override;
    SimReply onIn(std::uint8_t endpoint, std::span<std::uint8_t> packet) override;
    void onPortReset() override;

  private:
    std::shared_ptr<LabChip> chip_;
    std::unique_ptr<BootLoaderEngine> engine_;
    SimBusContext* bus_ = nullptr;
    std::deque<std::vector<std::uint8_t>> answers_;
    std::size_t sent_ = 0;  // bytes of answers_.front() already delivered
    std::chrono::steady_clock::time_point readyAt_{};
    bool gone_ = false;  // unplug fault: the device no longer answers anything
    std::function<void(const std::string&)> notice_;
};

}  // namespace zyn::sim
