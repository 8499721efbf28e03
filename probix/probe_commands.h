#pragma once
// The probe's command sequences behind the exports, on an open link.
// Return values are the library's result codes.

#include <cstdint>
#include <span>

#include "probix/probe_link.h"

namespace zyn::probix {

enum class DownloadMode { program = 0, verify = 1, programAndVerify = 2 };

struct FlashRoutine {
    std::span<const std::uint8_t> descriptor;
    std::span<const std::uint8_t> code;
};

struct ChipInfo {
    std::uint8_t bytes[16];
};

int getDeviceVersion(ProbeLink& link, int& version);
int setChipType(ProbeLink& link, int chipType, int clockSpeed);
int checkReadProtection(ProbeLink& link);
int enableReadProtection(ProbeLink& link);
int disableReadProtection(ProbeLink& link);
int resetTarget(ProbeLink& link);
int eraseChip(ProbeLink& link);
int getChipInfo(ProbeLink& link, ChipInfo& info);
int resetToRv(ProbeLink& link);

// Start address of a download for the chip type and the address choice.
std::uint32_t downloadStartAddress(int chipType, int addressChoice);

// Loads the routine into the probe: true when the probe took it.
bool loadFlashRoutine(ProbeLink& link, const FlashRoutine& routine);

// Sends a loaded image (length a multiple of 4). The routine is loaded first
// in the modes that program.
int downloadImage(ProbeLink& link, DownloadMode mode, std::uint32_t startAddress,
                  std::span<const std::uint8_t> image, const FlashRoutine& routine);

int readMemory(ProbeLink& link, std::uint32_t start, std::span<std::uint8_t> buffer,
               std::uint32_t& readLength);

}  // namespace zyn::probix
