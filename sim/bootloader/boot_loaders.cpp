/*
 * Builds the boot-loader engine that matches the family in a lab chip's spec, giving it the chip,
 * the transport and the fault plan; a family with no case here yields nullptr.
 */
#include "sim/bootloader/boot_loaders.h"

#include "sim/bootloader/kx55x_boot_loader.h"

namespace zyn::sim {

std::unique_ptr<BootLoaderEngine> makeBootLoader(LabChip& chip, LabTransport transport,
                                                 ChipFaultPlan faults) {
    switch (chip.spec().family) {
        case BootLoaderFamily::kKX56x:
            return std::make_unique<Kx56xBootLoader>(chip, transport, std::move(faults));
        case BootLoaderFamily::kKX55x:
            return std::make_unique<Kx55xBootLoader>(chip, transport, std::move(faults));
    }
    return nullptr;
}

}  // namespace zyn::sim
