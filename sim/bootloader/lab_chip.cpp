/*
 * Keeps one chip's code flash, DataFlash, configuration word and record, and option bytes behind
 * one mutex, and every member that touches that state locks it first. Erases clip their range to
 * the memory and fill it with the erased value. Programs refuse a range that is out of bounds or
 * holds any byte other than the erased value, so writing a byte needs an erase before it. Each
 * erase or program that changes memory bumps a generation counter; loads and the configuration and
 * option setters leave the counters alone. readProtected picks its rule by option store first,
 * then family, then the flash header word.
 */
#include "sim/bootloader/lab_chip.h"

#include <algorithm>
#include <cstring>

namespace zyn::sim {
namespace {

// Byte offset of the 4-byte header word that compareFlash can skip and readProtected reads as a
// little-endian word.
constexpr std::uint32_t kHeaderWordOffset = 20;

// Clips [offset, offset + length) to a memory of `size` bytes.
std::pair<std::uint32_t, std::uint32_t> clip(std::uint32_t offset, std::uint32_t length, std::size_t size) {
    // An offset at or past the end gives an empty range, which callers treat as nothing to do.
    if (offset >= size) {
        return {0, 0};
    }
    // Sums in 64 bits so offset + length cannot wrap; e.g. size 0x10000, offset 0xFF00, length
    // 0x200 gives end 0x10000 and count 0x100.
    auto end = std::min<std::uint64_t>(std::uint64_t{offset} + length, size);
    return {offset, static_cast<std::uint32_t>(end - offset)};
}

bool inBounds(std::uint32_t offset, std::size_t length, std::size_t size) {
    // The 64-bit sum keeps lengths near 2^32 from wrapping past the check; an empty range at
    // offset == size counts as in bounds.
    return std::uint64_t{offset} + length <= size;
}

}  // namespace

// Option bytes start unprotected (0xA5), with the complement slots 0 and the other slots 0xFF.
LabChip::LabChip(LabChipSpec spec)
    : spec_(std::move(spec)),
      flash_(spec_.flashSize, kErased),
      dataFlash_(spec_.dataFlashSize, spec_.dataFlashErased),
      optionBytes_{kNotProtected, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF} {
    // Only the read protection byte changes; 0x00 is not 0xA5, so readProtected reports true on
    // option-byte chips.
    if (spec_.startReadProtected) {
        optionBytes_[0] = 0x00;
    }
}

void LabChip::eraseFlash(std::uint32_t address, std::uint32_t length) {
    std::lock_guard lock(mutex_);
    auto [from, count] = clip(address, length, flash_.size());
    // A range wholly past the end changes nothing, not even the generation counter.
    if (count == 0) {
        return;
    }
    std::fill_n(flash_.begin() + from, count, kErased);
    // Any erase starting at address 0, even of one byte, reopens the once-only configuration word
    // write.
    if (from == 0) {
        configWritable_ = true;
    }
    ++flashGen_;
}

void LabChip::eraseAllFlash() {
    eraseFlash(0, static_cast<std::uint32_t>(spec_.flashSize));
}

bool LabChip::programFlash(std::uint32_t address, std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    if (!inBounds(address, data.size(), flash_.size())) {
        return false;
    }
    auto target = flash_.begin() + address;
    // A single already-programmed byte refuses the whole write and leaves flash untouched.
    if (!std::all_of(target, target + static_cast<std::ptrdiff_t>(data.size()),
                     [](std::uint8_t b) { return b == kErased; })) {
        return false;
    }
    std::copy(data.begin(), data.end(), target);
    ++flashGen_;
    return true;
}

std::int64_t LabChip::compareFlash(std::uint32_t address, std::span<const std::uint8_t> data,
                                   bool maskHeaderWord) const {
    std::lock_guard lock(mutex_);
    if (!inBounds(address, data.size(), flash_.size())) {
        // An out-of-range compare reports a difference at offset 0.
        return 0;
    }
    // One memcmp settles the common all-equal case; only a mismatch reaches the byte loop, which
    // still returns -1 when every difference lies in the masked word.
    if (data.empty() || std::memcmp(flash_.data() + address, data.data(), data.size()) == 0) {
        return -1;  // the usual verify: all equal
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::uint64_t at = std::uint64_t{address} + i;
        // The mask tests the absolute address, so it holds wherever the compare starts; e.g.
        // address 16 with 16 bytes skips indices 4..7, and a returned index is relative to
        // address.
        if (maskHeaderWord && at >= kHeaderWordOffset && at < kHeaderWordOffset + 4) {
            continue;
        }
        if (flash_[at] != data[i]) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

bool LabChip::flashRangeValid(std::uint32_t address, std::uint32_t length) const {
    return inBounds(address, length, spec_.flashSize);
}

void LabChip::eraseDataFlash(std::uint32_t offset, std::uint32_t length) {
    std::lock_guard lock(mutex_);
    auto [from, count] = clip(offset, length, dataFlash_.size());
    if (count == 0) {
        return;
    }
    std::fill_n(dataFlash_.begin() + from, count, spec_.dataFlashErased);
    ++dataFlashGen_;
}

bool LabChip::programDataFlash(std::uint32_t offset, std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    if (!inBounds(offset, data.size(), dataFlash_.size())) {
        return false;
    }
    auto target = dataFlash_.begin() + offset;
    // Same erased-only rule, using the model's DataFlash erased value, which may be 0x00.
    if (!std::all_of(target, target + static_cast<std::ptrdiff_t>(data.size()),
                     [erased = spec_.dataFlashErased](std::uint8_t b) { return b == erased; })) {
        return false;
    }
    std::copy(data.begin(), data.end(), target);
    ++dataFlashGen_;
    return true;
}

std::vector<std::uint8_t> LabChip::readDataFlash(std::uint32_t offset, std::uint32_t length) const {
    std::lock_guard lock(mutex_);
    // An offset past the end returns an empty vector; a read running past the end returns fewer
    // bytes.
    auto [from, count] = clip(offset, length, dataFlash_.size());
    return {dataFlash_.begin() + from, dataFlash_.begin() + from + count};
}

bool LabChip::writeConfigWord(std::uint16_t word) {
    std::lock_guard lock(mutex_);
    // After one write the word is locked until an erase from address 0 or removeReadProtection; a
    // locked write of the same word still reports success.
    if (!configWritable_) {
        return word == configWord_;
    }
    configWord_ = word;
    configWritable_ = false;
    return true;
}

std::uint16_t LabChip::configWord() const {
    std::lock_guard lock(mutex_);
    return configWord_;
}

void LabChip::setConfigRecord(std::span<const std::uint8_t, 8> record) {
    std::lock_guard lock(mutex_);
    record_.written = true;
    std::copy(record.begin(), record.end(), record_.bytes.begin());
}

Kx55xConfigRecord LabChip::configRecord() const {
    std::lock_guard lock(mutex_);
    return record_;
}

void LabChip::setConfigWord(std::uint16_t word) {
    std::lock_guard lock(mutex_);
    // Leaves configWritable_ as it is.
    configWord_ = word;
}

LabChip::OptionBytes LabChip::optionBytes() const {
    std::lock_guard lock(mutex_);
    return optionBytes_;
}

void LabChip::setOptionBytes(const OptionBytes& bytes) {
    std::lock_guard lock(mutex_);
    optionBytes_ = bytes;
}

void LabChip::removeReadProtection() {
    std::lock_guard lock(mutex_);
    // Both memories count as changed and the configuration word write reopens; the stored word
    // itself is kept.
    std::fill(flash_.begin(), flash_.end(), kErased);
    std::fill(dataFlash_.begin(), dataFlash_.end(), spec_.dataFlashErased);
    ++flashGen_;
    ++dataFlashGen_;
    configWritable_ = true;
    optionBytes_[0] = kNotProtected;
}

bool LabChip::readProtected() const {
    std::lock_guard lock(mutex_);
    // A KX32 option-byte chip uses its byte whatever its family; otherwise KX55x uses bit 15, e.g.
    // 0x7FFF is protected and 0xFFFF is not.
    if (spec_.library.options == LibraryOptionStore::kKx32OptionBytes) {
        return optionBytes_[0] != kNotProtected;
    }
    if (spec_.family == BootLoaderFamily::kKX55x) {
        return (configWord_ & 0x8000) == 0;
    }
    // Flash too short to hold the header word is reported unprotected.
    if (flash_.size() < kHeaderWordOffset + 4) {
        return false;
    }
    std::uint32_t word =
        flash_[20] | (flash_[21] << 8) | (flash_[22] << 16) | (std::uint32_t{flash_[23]} << 24);
    // An erased word is unprotected; otherwise bits 12-23 all clear mean protected, e.g.
    // 0x12000FFF is protected and 0x00001000 is not.
    return word != 0xFFFFFFFF && (word & 0x00FFF000) == 0;
}

std::vector<std::uint8_t> LabChip::flashSnapshot() const {
    std::lock_guard lock(mutex_);
    return flash_;
}

std::vector<std::uint8_t> LabChip::dataFlashSnapshot() const {
    std::lock_guard lock(mutex_);
    return dataFlash_;
}

void LabChip::loadFlash(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    // Erases first so a short file leaves the tail erased; no generation moves.
    std::fill(flash_.begin(), flash_.end(), kErased);
    std::copy_n(bytes.begin(), std::min(bytes.size(), flash_.size()), flash_.begin());
}

void LabChip::loadDataFlash(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    std::fill(dataFlash_.begin(), dataFlash_.end(), spec_.dataFlashErased);
    std::copy_n(bytes.begin(), std::min(bytes.size(), dataFlash_.size()), dataFlash_.begin());
}

std::uint64_t LabChip::flashGeneration() const {
    std::lock_guard lock(mutex_);
    return flashGen_;
}

std::uint64_t LabChip::dataFlashGeneration() const {
    std::lock_guard lock(mutex_);
    return dataFlashGen_;
}

}  // namespace zyn::sim
