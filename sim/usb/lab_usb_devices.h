#pragma once
// A lab chip on the lab's simulated USB bus, as `zynsim usb` runs it: the
// catalogue model turned into a lab chip by the common lab options
// (lab_options.h), its memory files, and its boot loader as a device model.
//
// The chip outlives the device models made from it: unplugging a model and
// plugging a new one keeps the memory, as re-plugging a real chip does.

#include <functional>
#include <memory>
#include <string>

#include "sim/bootloader/lab_chip.h"
#include "sim/bootloader/lab_options.h"
#include "sim/bootloader/memory_store.h"
#include "sim/usbbus/sim_device_model.h"

namespace zyn::sim {

class LabUsbChip {
  public:
    // The chip named by options.chip from the catalogue beside the program,
    // with its memory files loaded; null with a message for a model the lab
    // has no boot loader for, a bad option or an unreadable memory file.
    static std::unique_ptr<LabUsbChip> make(const LabOptions& options, std::string& error);
    ~LabUsbChip();

    // A device model of the chip: its boot loader, reporting its notices
    // (e.g. "KX575 debug started") to `notice`, or to the debug trace.
    std::unique_ptr<SimDeviceModel> plug(std::function<void(const std::string&)> notice = {});

    const LabChipSpec& spec() const { return chip_->spec(); }
    // Saves what changed; false when a write failed.
    bool flush() { return store_->flush(); }

  private:
    LabUsbChip() = default;

    std::shared_ptr<LabChip> chip_;
    std::unique_ptr<MemoryStore> store_;
    std::vector<ChipFaultRule> faults_;
};

}  // namespace zyn::sim
