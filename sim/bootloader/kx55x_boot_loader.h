#pragma once
// The KX55x boot loader: KX55x frame bodies (code, length byte, fields),
// sent bare over USB and wrapped in 61 9E ... checksum over a serial line.
//
// What it checks, as the chip does: the serial checksum (a bad one is
// answered 55 AA, "retry requested"); the key before Erase, Program, Verify
// and the DataFlash writes, unless the configuration record allows serial
// download without key; 1 KB block erase before Program; chunks of a pass
// in address order, inside the flash; the identify text. Acknowledges:
// 00 00 done, 01 00 refused, 02 w verify mismatch (w = 4-byte words from the
// first differing word to the end of a 64-byte unit), 03 00 wrong model,
// 04 00 out of range, 40 00 configuration word not written (already set
// since the last erase of block 0).

#include <cstdint>
#include <vector>

#include "sim/bootloader/boot_loader_engine.h"
#include "sim/bootloader/fault_rules.h"
#include "sim/bootloader/kx56x_boot_loader.h"
#include "sim/bootloader/lab_chip.h"

namespace zyn::sim {

class Kx55xBootLoader : public BootLoaderEngine {
  public:
    Kx55xBootLoader(LabChip& chip, LabTransport transport, ChipFaultPlan faults = {});

    void receive(std::span<const std::uint8_t> bytes, EngineOutput& out) override;
    void endOfTransfer(EngineOutput& out) override;
    void lineIdle(EngineOutput& out) override;
    void powerOnReset() override;

    // Length of the body that starts with `code` and length byte `n`, or 0
    // when no body can have these.
    static std::size_t bodyLength(std::uint8_t code, std::uint8_t n);

  private:
    void handleBody(std::span<const std::uint8_t> body, EngineOutput& out);
    std::vector<std::uint8_t> execute(std::span<const std::uint8_t> body, bool forceMismatch);
    std::vector<std::uint8_t> chunk(std::uint8_t code, std::uint16_t address,
                                    std::span<const std::uint8_t> data, bool forceMismatch);
    bool keyed() const;

    LabChip& chip_;
    LabTransport transport_;
    ChipFaultPlan faults_;
    std::vector<std::uint8_t> pending_;

    bool haveKey_ = false;
    std::uint8_t key_[4] = {};
    std::uint8_t passCode_ = 0;
    std::uint32_t passStart_ = 0;
    std::uint32_t passNext_ = 0;
    std::uint32_t passChunks_ = 0;
};

}  // namespace zyn::sim
