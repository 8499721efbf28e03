#pragma once
// The outside ISP library's own commands, answered by the KX56x boot loader
// of the KX57x, KX32F and KX32V chips (and 0xC3 by the KX56x chips with a
// debug interface), and the read protection of the KX32 chips. Frames are
// KX56x-shaped: over USB code, u16 payload length, payload; over a serial
// line the usual 61 9E envelope. Answers start with 00 00 done / 01 00 refused.
//
//   0xC0  KX32: read the 12 option bytes; answer 00 00 and the bytes
//   0xC1  KX32: write the 12 option bytes (padding bytes 1, 3, 5, 7 zero);
//         KX57x: keep the u16 configuration word
//   0xC2  KX32: erase flash and DataFlash, read protection byte 0xA5
//   0xC3  start debug (KX56x) or simulation (KX57x): the chip reports
//         "NAME debug started" beside its answer and keeps serving
//
// While its read protection byte is not 0xA5 a KX32 chip refuses Key, Erase,
// Program, Verify, the DataFlash commands and 0xC1 (lifting protection
// without the erase of 0xC2 would hand out the flash). A chip without a
// command answers it 01 00.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/bootloader/boot_loader_engine.h"
#include "sim/bootloader/lab_chip.h"

namespace zyn::sim {

class LibraryCommands {
  public:
    explicit LibraryCommands(LabChip& chip) : chip_(chip) {}

    static bool isLibraryCommand(std::uint8_t code) { return code >= 0xC0 && code <= 0xC3; }
    // Largest payload a library frame may carry.
    static constexpr std::size_t kMaxPayload = 64;

    // The answer when this piece takes the command: a library command, or one
    // the read protection refuses. nullopt leaves it to the engine. Lines the
    // chip reports go to `out.notices`.
    std::optional<std::vector<std::uint8_t>> intercept(std::uint8_t code,
                                                       std::span<const std::uint8_t> payload,
                                                       EngineOutput& out);

  private:
    bool refusedByReadProtection(std::uint8_t code) const;
    std::vector<std::uint8_t> readOptionBytes() const;
    std::vector<std::uint8_t> writeConfiguration(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> removeReadProtection();
    std::vector<std::uint8_t> startDebug(EngineOutput& out);

    LabChip& chip_;
};

}  // namespace zyn::sim
