#pragma once
// The boot-loader families the lab can put on a chip (which series runs
// which engine: lab_series.h). A new family adds its engine here.

#include <memory>

#include "sim/bootloader/boot_loader_engine.h"
#include "sim/bootloader/fault_rules.h"
#include "sim/bootloader/kx56x_boot_loader.h"
#include "sim/bootloader/lab_chip.h"

namespace zyn::sim {

std::unique_ptr<BootLoaderEngine> makeBootLoader(LabChip& chip, LabTransport transport, ChipFaultPlan faults);

}  // namespace zyn::sim
