#pragma once
// The network boot loader of KX56x chips: 4116-byte frames over the TCP
// connection that the chip opens back to the tool, 512-byte answers
// (4116 for a DataFlash read).
//
// Error codes it answers: 1 data checksum wrong, 2 erase failed, 3 program
// failed (outside the flash, or not erased), 4 no key ("unlock failed"),
// 5 verify mismatch, 7 wrong magic, 9 chunk or block number out of order or
// range, 255 unknown command.

#include <cstdint>
#include <vector>

#include "sim/bootloader/boot_loader_engine.h"
#include "sim/bootloader/fault_rules.h"
#include "sim/bootloader/lab_chip.h"

namespace zyn::sim {

inline constexpr std::size_t kNetFrameSize = 4116;
inline constexpr std::size_t kNetAnswerSize = 512;
inline constexpr std::size_t kNetChunk = 4096;
inline constexpr std::uint32_t kNetRequestMagic = 0x000057AB;
inline constexpr std::uint32_t kNetAnswerMagic = 0x000055AA;

enum NetErrorCode : std::uint32_t {
    kNetOk = 0,
    kNetChecksum = 1,
    kNetEraseFailed = 2,
    kNetProgramFailed = 3,
    kNetLocked = 4,
    kNetVerifyMismatch = 5,
    kNetBadMagic = 7,
    kNetBadIndex = 9,
    kNetWrongModel = 10,
    kNetUnknown = 255,
};

class NetBootLoader : public BootLoaderEngine {
  public:
    NetBootLoader(LabChip& chip, ChipFaultPlan& faults);

    void receive(std::span<const std::uint8_t> bytes, EngineOutput& out) override;
    void powerOnReset() override;

    // True after End: the tool is done with this connection.
    bool sessionEnded() const { return ended_; }

  private:
    void handleFrame(std::span<const std::uint8_t> frame, EngineOutput& out);
    std::uint32_t execute(std::uint32_t code, std::uint32_t sequence, std::span<const std::uint8_t> data,
                          bool forceMismatch, std::vector<std::uint8_t>& readData);
    std::uint32_t chunk(std::uint32_t code, std::uint32_t sequence, std::span<const std::uint8_t> data,
                        bool forceMismatch);

    LabChip& chip_;
    ChipFaultPlan& faults_;  // shared with the device's UDP side: one count of frames
    std::vector<std::uint8_t> pending_;
    bool haveKey_ = false;
    bool ended_ = false;
    std::uint8_t key_[4] = {};
    std::uint32_t passCode_ = 0;
    std::uint32_t passNext_ = 0;
};

// Builds a 4116-byte network frame (the tool's side; used by tests and fuzzing).
std::vector<std::uint8_t> buildNetFrame(std::uint32_t code, std::uint32_t sequence,
                                        std::span<const std::uint8_t> data);

}  // namespace zyn::sim
