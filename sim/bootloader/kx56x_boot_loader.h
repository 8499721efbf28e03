#pragma once
// The KX56x boot loader: KX56x frames over USB (one frame per bulk
// transfer, Program/Verify carry their image offset) or over a serial line
// (61 9E envelope with a length, chunks strictly in image order).
//
// What it checks, as the chip does: the key before Erase, Program, Verify and
// the DataFlash commands; Erase before Program (flash is only programmed
// where erased); chunks of a pass in order and inside the flash; the
// identify text. Acknowledges: 00 00 done, 01 00 refused, 02 w verify
// mismatch (w = 4-byte words from the first differing word to the end of a
// 256-byte unit), 03 00 wrong model, 04 00 out of range.
//
// The outside library's own commands (0xC0-0xC3) and the KX32 read
// protection are LibraryCommands' business; this engine only frames them.

#include <cstdint>
#include <vector>

#include "sim/bootloader/boot_loader_engine.h"
#include "sim/bootloader/fault_rules.h"
#include "sim/bootloader/lab_chip.h"
#include "sim/bootloader/library_commands.h"

namespace zyn::sim {

enum class LabTransport : std::uint8_t { kUsb, kSerial };

class Kx56xBootLoader : public BootLoaderEngine {
  public:
    Kx56xBootLoader(LabChip& chip, LabTransport transport, ChipFaultPlan faults = {});

    void receive(std::span<const std::uint8_t> bytes, EngineOutput& out) override;
    void endOfTransfer(EngineOutput& out) override;
    void lineIdle(EngineOutput& out) override;
    void powerOnReset() override;

  private:
    // Length of the frame at the start of the buffer: 0 = need more bytes,
    // -1 = not a frame.
    std::int64_t usbFrameLength() const;
    std::int64_t serialFrameLength() const;
    void handleFrame(std::span<const std::uint8_t> frame, EngineOutput& out);
    // One decoded command; returns the answer (empty = none).
    std::vector<std::uint8_t> execute(std::uint8_t code, std::span<const std::uint8_t> frame,
                                      std::span<const std::uint8_t> payload, bool forceMismatch,
                                      EngineOutput& out);
    std::vector<std::uint8_t> chunk(std::uint8_t code, std::uint32_t offset,
                                    std::span<const std::uint8_t> data, bool forceMismatch);
    std::vector<std::uint8_t> dataFlashRead(std::uint32_t offset, std::uint32_t length) const;
    std::vector<std::uint8_t> informationRecord() const;

    LabChip& chip_;
    LabTransport transport_;
    ChipFaultPlan faults_;
    LibraryCommands library_;
    std::vector<std::uint8_t> pending_;

    bool haveKey_ = false;
    std::uint8_t key_[4] = {};
    std::uint8_t passCode_ = 0;   // Program/Verify code of the running pass, 0 = none
    std::uint32_t passNext_ = 0;  // next image offset the pass expects
    std::uint32_t passChunks_ = 0;
};

}  // namespace zyn::sim
