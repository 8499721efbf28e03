#pragma once
// How each catalogue series appears in the lab: the boot-loader engine its
// chips run, the line speeds their serial boot loader hears, what erased
// DataFlash reads, and which of the outside library's own commands they
// answer.
//
//   series  engine  serial baud                  library commands
//   KX56x   KX56x   115200                       0xC3 on chip types 0x65, 0x69
//   KX55x   KX55x   57600                        none (KX555: DataFlash erases to 0x00)
//   KX54x   KX55x   57600                        none (DataFlash erases to 0x00)
//   KX57x   KX56x   115200, 1000000, 2000000     0xC1 configuration word, 0xC3
//   KX32F   KX56x   115200                       0xC0-0xC2 option bytes, read protection
//   KX32V   KX56x   115200                       as KX32F

#include <cstdint>
#include <optional>
#include <vector>

#include "isptool/core/chip_catalogue.h"
#include "sim/bootloader/lab_chip.h"

namespace zyn::sim {

struct LabSeriesFacts {
    BootLoaderFamily family = BootLoaderFamily::kKX56x;
    std::uint32_t eraseBlock = 0;  // code flash erase granularity
    std::uint8_t dataFlashErased = kErased;
    std::vector<unsigned> serialBauds;  // the first is the chip's own
    LibraryCommandSupport library;
};

// The facts for one catalogue chip; nullopt when the lab has no boot loader
// for its series.
std::optional<LabSeriesFacts> labSeriesFacts(const isp::ChipDesc& chip);

}  // namespace zyn::sim
