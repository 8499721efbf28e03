/*
 * LabUsbChip::make resolves the chip, loads and starts its memory store, and keeps the fault
 * rules. Each plug builds a new boot loader model over the same shared chip, with its fault plan
 * made from a copy of the rules. The destructor flushes the store.
 */
#include "sim/usb/lab_usb_devices.h"

#include "sim/usb/lab_usb_device.h"

namespace zyn::sim {

std::unique_ptr<LabUsbChip> LabUsbChip::make(const LabOptions& options, std::string& error) {
    auto setup = prepareLabChip(labCatalogue(), options, "usb", error);
    if (!setup) {
        return nullptr;
    }
    // Built with new because the constructor is private.
    std::unique_ptr<LabUsbChip> lab(new LabUsbChip());
    lab->chip_ = std::make_shared<LabChip>(setup->spec);
    lab->store_ = std::make_unique<MemoryStore>(*lab->chip_, options.flashFile, options.dataFlashFile);
    if (!lab->store_->load(error)) {
        return nullptr;
    }
    lab->store_->flush();
    lab->store_->start();
    lab->faults_ = std::move(setup->faults);
    return lab;
}

LabUsbChip::~LabUsbChip() {
    if (store_) {
        store_->flush();
    }
}

std::unique_ptr<SimDeviceModel> LabUsbChip::plug(std::function<void(const std::string&)> notice) {
    return std::make_unique<LabUsbBootLoader>(chip_, faults_, std::move(notice));
}

}  // namespace zyn::sim
