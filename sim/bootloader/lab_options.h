#pragma once
// The options every lab chip takes on the command line, and how they turn a
// catalogue model into a lab chip:
//   --chip NAME             catalogue model (any series, see lab_series.h)
//   --flash-file FILE       keep the code flash in FILE
//   --dataflash-file FILE   keep the DataFlash in FILE
//   --version X.YZ          boot-loader version (KX55x also takes 0xHHHH, the raw 0xBB answer)
//   --identity HEX          8 identity bytes (16 hex digits; 12 digits = a MAC, padded with 00 00)
//   --reported-type HEX     chip-type byte the boot loader reports (00 = none); default the model's
//   --fault RULE            fault rule (repeatable), see fault_rules.h
//   --slow MS               every answer comes MS ms late
//   --read-protected        KX32F/KX32V: start read-protected

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "isptool/core/chip_catalogue.h"
#include "sim/bootloader/fault_rules.h"
#include "sim/bootloader/lab_chip.h"

namespace CLI {
class App;
}

namespace zyn::sim {

struct LabOptions {
    std::string chip;
    std::filesystem::path flashFile;
    std::filesystem::path dataFlashFile;
    std::string version = "2.20";
    std::string identity;
    std::string reportedType;
    std::vector<std::string> faults;
    unsigned slowMs = 0;
    bool readProtected = false;
};

// Adds the options above to a subcommand (--chip is required).
void addLabOptions(CLI::App& app, LabOptions& options);

struct LabSetup {
    LabChipSpec spec;
    std::vector<ChipFaultRule> faults;
};

// Builds the chip from its catalogue model and the options. `seed` makes
// the default identity differ between devices (e.g. the link path or port).
std::optional<LabSetup> prepareLabChip(const isp::ChipCatalogue& catalogue, const LabOptions& options,
                                       const std::string& seed, std::string& error);

// Same, for a catalogue model given directly (USB models, tests).
std::optional<LabSetup> prepareLabChip(const isp::ChipDesc& chip, const LabOptions& options,
                                       const std::string& seed, std::string& error);

// Parses "X.YZ" (digits 0-9/A-F) or "0xHHHH" into digits and the raw 16-bit version.
bool parseBootLoaderVersion(const std::string& text, std::array<std::uint8_t, 3>& digits, std::uint16_t& raw);

// The catalogue beside the program, loaded once.
const isp::ChipCatalogue& labCatalogue();

}  // namespace zyn::sim
