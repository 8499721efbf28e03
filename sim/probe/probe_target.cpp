/*
 * Models the target chip's memory as three byte vectors, flash, SRAM and the system area, and maps
 * debugger addresses onto them. The constructor fills each memory, then refreshSystemArea writes
 * the flash size, unique ID and option bytes over the system area; switching read protection on or
 * off reruns it so the option bytes follow the flag. Programming, reads and SRAM writes check
 * their range with within first, and read hides the flash, but not the system area or SRAM, while
 * protection is on.
 */
#include "sim/probe/probe_target.h"

#include <algorithm>

namespace zyn::sim {
namespace {

constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint8_t kRdpUnprotected = 0xA5;

// True when [address, address+length) lies inside [base, base+size), tested with offsets so
// nothing overflows: with base 0x08000000 and size 0x10000, address 0x0800FFE0 gives offset 0xFFE0
// and leaves room for 0x20 bytes, so a length of 64 fails.
bool within(std::uint32_t address, std::uint32_t length, std::uint32_t base, std::uint32_t size) {
    return address >= base && address - base <= size && length <= size - (address - base);
}

}  // namespace

ProbeTarget::ProbeTarget()
    : flash_(kFlashSize, kErased), sram_(kSramSize, 0), system_(kSystemSize, kErased), uniqueId_{0x37, 0xFF,
                                                                                                 0xD8, 0x05,
                                                                                                 0x4D, 0x46,
                                                                                                 0x33, 0x30,
                                                                                                 0x21, 0x57,
                                                                                                 0x11, 0x43} {
    // The lab's boot code area: a recognisable, fixed pattern.
    for (std::uint32_t i = 0; i < 0x800; ++i) {
        // The pattern covers system offsets 0 to 0x7FF, which include the flash size register and
        // unique ID, so refreshSystemArea must run after it to write them back over the pattern.
        system_[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    refreshSystemArea();
}

void ProbeTarget::refreshSystemArea() {
    auto at = [this](std::uint32_t address) { return system_.begin() + (address - kSystemBase); };
    std::uint16_t kb = flashSizeKb();
    *at(kFlashSizeRegister) = static_cast<std::uint8_t>(kb);
    *at(kFlashSizeRegister + 1) = static_cast<std::uint8_t>(kb >> 8);
    std::copy(uniqueId_.begin(), uniqueId_.end(), at(kUniqueIdAddress));
    // Option bytes: each value followed by its complement; RDP first.
    std::uint8_t rdp = readProtected_ ? 0x00 : kRdpUnprotected;
    const std::uint8_t values[8] = {rdp, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (std::uint32_t i = 0; i < 8; ++i) {
        *at(kOptionBytes + 2 * i) = values[i];
        *at(kOptionBytes + 2 * i + 1) = static_cast<std::uint8_t>(~values[i]);
    }
}

bool ProbeTarget::loadFlash(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kFlashSize) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), flash_.begin());
    return true;
}

void ProbeTarget::enableReadProtection() {
    readProtected_ = true;
    refreshSystemArea();
}

void ProbeTarget::disableReadProtection() {
    // The flash is wiped before the flag drops, so there is never an unprotected moment with the
    // old contents; the refresh then shows the RDP byte as kRdpUnprotected.
    eraseAll();
    readProtected_ = false;
    refreshSystemArea();
}

void ProbeTarget::eraseAll() {
    std::fill(flash_.begin(), flash_.end(), kErased);
}

void ProbeTarget::erasePage(std::uint32_t flashOffset) {
    // Rounds down to the page start, so offset 0x7FF erases 0x400 to 0x7FF; an offset past the
    // flash is ignored.
    std::uint32_t start = flashOffset / kPageSize * kPageSize;
    if (start < kFlashSize) {
        std::fill_n(flash_.begin() + start, kPageSize, kErased);
    }
}

bool ProbeTarget::program(std::uint32_t flashOffset, std::span<const std::uint8_t> bytes) {
    if (!within(flashOffset, static_cast<std::uint32_t>(bytes.size()), 0, kFlashSize)) {
        return false;
    }
    bool ok = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint8_t& cell = flash_[flashOffset + i];
        // ANDing can only clear bits, and the loop goes on after a mismatch: a cell holding 0xF0
        // asked for 0x0F becomes 0x00 and the call returns false.
        cell &= bytes[i];
        ok = ok && cell == bytes[i];
    }
    return ok;
}

std::optional<std::uint32_t> ProbeTarget::flashOffset(std::uint32_t address, std::uint32_t length) {
    if (within(address, length, kFlashBase, kFlashSize)) {
        return address - kFlashBase;
    }
    // The flash base is tried before the alias at 0, so a range below 0x10000 that fits is taken
    // as flash, and read applies read protection to it too.
    if (within(address, length, 0, kFlashSize)) {
        return address;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ProbeTarget::read(std::uint32_t address,
                                                           std::uint32_t length) const {
    auto slice = [&](const std::vector<std::uint8_t>& memory, std::uint32_t offset) {
        return std::vector<std::uint8_t>(memory.begin() + offset, memory.begin() + offset + length);
    };
    if (auto offset = flashOffset(address, length)) {
        if (readProtected_) {
            return std::nullopt;
        }
        return slice(flash_, *offset);
    }
    if (within(address, length, kSystemBase, kSystemSize)) {
        return slice(system_, address - kSystemBase);
    }
    if (within(address, length, kSramBase, kSramSize)) {
        return slice(sram_, address - kSramBase);
    }
    return std::nullopt;
}

bool ProbeTarget::writeSram(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (!within(address, static_cast<std::uint32_t>(bytes.size()), kSramBase, kSramSize)) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), sram_.begin() + (address - kSramBase));
    return true;
}

}  // namespace zyn::sim
