#pragma once
// Our device database for the Keil C51 IDE (UV4\ZYN.CDB): the 8051-class
// chips of the catalogue (KX55x and KX54x) in the IDE's device-database
// text, one block per chip with its vendor, family, core, clock and memory.

#include <string>

#include "isptool/core/chip_catalogue.h"

namespace zyn::isp::keil {

// The file's bytes: 8-bit text with CR LF line ends. Descriptions are the
// catalogue's English ones, with anything but printable ASCII shown as "?"
// (the IDE reads the file in the Windows code page).
std::string keilDatabase(const ChipCatalogue& catalogue);

}  // namespace zyn::isp::keil
