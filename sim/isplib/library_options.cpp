/*
 * Turns a copied ISP option record into typed settings for the library. Plain fields are read as
 * little-endian words, a flag is any nonzero word, and the two network addresses are read with
 * their first byte as the top octet. From these fields the code builds the per-series
 * configuration words and the KX32 option bytes. Chip memory facts come from a chip catalogue that
 * is loaded once per process, on the first lookup, and then shared by every LibraryOptions. Each
 * getter reads the stored record again, so none depends on another having run first.
 */
#include "sim/isplib/library_options.h"

#include <algorithm>
#include <mutex>

#include "isptool/core/chip_catalogue.h"

namespace zyn::isplib {
namespace rec = isp::isp_record;

bool usesKX55xFrames(Series series) {
    return series == Series::kKX55x || series == Series::kKX54x;
}

// KX56x, and any series not named in the switch, falls through to 0x10. For example,
// Series::kKX56x breaks out of the switch and returns 0x10, while kKX32V returns 0x15.
std::uint8_t familyByte(Series series) {
    switch (series) {
        case Series::kKX55x:
            return 0x11;
        case Series::kKX54x:
            return 0x12;
        case Series::kKX57x:
            return 0x13;
        case Series::kKX32F:
            return 0x14;
        case Series::kKX32V:
            return 0x15;
        case Series::kKX56x:
            break;
    }
    return 0x10;
}

// The span's static extent makes a wrong-sized record a compile error. A default-constructed
// object keeps an all-zero record instead, which reads as interface code 0 (USB) and series code 0
// (KX55x).
LibraryOptions::LibraryOptions(std::span<const std::uint8_t, rec::kSize> record) {
    std::copy(record.begin(), record.end(), record_.begin());
}

// Bytes 01 02 00 00 give 0x00000201. The fourth byte is widened to 32 bits before its 24-bit
// shift, so a top byte of 0x80 or more is not shifted within a signed int.
std::uint32_t LibraryOptions::u32(std::size_t offset) const {
    return record_[offset] | (record_[offset + 1] << 8) | (record_[offset + 2] << 16) |
           (std::uint32_t{record_[offset + 3]} << 24);
}

Interface LibraryOptions::interface() const {
    // Only codes 1 and 2 select serial and network. Any other value, 0 included, means USB.
    switch (u32(rec::kInterface)) {
        case 1:
            return Interface::kSerial;
        case 2:
            return Interface::kNetwork;
        default:
            return Interface::kUsb;
    }
}

Series LibraryOptions::series() const {
    const std::uint8_t code = u8(rec::kSeriesCode);
    // Codes 0 to 5 map one to one onto the enum. Anything larger, such as 9, is treated as KX56x.
    return code <= 5 ? static_cast<Series>(code) : Series::kKX56x;
}

std::uint32_t LibraryOptions::serialBaud() const {
    // For KX57x, the record's baud is taken only when it is exactly 1000000 or 2000000. A value of
    // 0 or 115200 gives 115200.
    if (series() == Series::kKX57x) {
        const std::uint32_t baud = u32(rec::kBaudRate);
        return baud == 1000000 || baud == 2000000 ? baud : 115200;
    }
    // KX55x and KX54x always get 57600, whatever the record holds. Every other series gets 115200.
    return usesKX55xFrames(series()) ? 57600 : 115200;
}

// Network byte order in the record: the first byte is the first octet.
std::uint32_t LibraryOptions::adapterAddress() const {
    const std::size_t at = rec::kAdapterAddress;
    // The record bytes 127, 0, 0, 1 give 0x7F000001.
    return std::uint32_t{record_[at]} << 24 | record_[at + 1] << 16 | record_[at + 2] << 8 | record_[at + 3];
}

std::uint32_t LibraryOptions::deviceIp() const {
    const std::size_t at = rec::kDeviceIp;
    return std::uint32_t{record_[at]} << 24 | record_[at + 1] << 16 | record_[at + 2] << 8 | record_[at + 3];
}

std::array<std::uint8_t, 6> LibraryOptions::netDeviceIdentity() const {
    std::array<std::uint8_t, 6> identity{};
    std::copy_n(record_.begin() + rec::kNetDeviceIdentity, identity.size(), identity.begin());
    return identity;
}

// A chip of 0x46 with no flags gives 0x00FFF000. Chip 0x65 with protection set leaves those bits
// clear and gives 0. Adding the ICE simulation flag sets 0x10000000, and the RAM buffer flag sets
// 0x20000000.
std::uint32_t LibraryOptions::kx56xOptionWord() const {
    std::uint32_t word = 0;
    // Only these two chips offer code protection on the KX56x panel; the
    // field keeps another series' value otherwise.
    const bool offersProtection = chipId() == 0x65 || chipId() == 0x69;
    if (!(offersProtection && flag(rec::kProtection))) {
        word |= 0x00FFF000;
    }
    if (flag(rec::kIceSimulation)) {
        word |= 0x10000000;
    }
    if (flag(rec::kRamBuffer)) {
        word |= 0x20000000;
    }
    return word;
}

std::uint16_t LibraryOptions::configurationWord() const {
    const bool protect = flag(rec::kProtection);
    const bool longReset = flag(rec::kLongResetDelay);
    switch (series()) {
        case Series::kKX54x: {
            std::uint16_t word = 0x42FF;
            // With long reset set, 0x42FF becomes 0x62FF.
            word &= protect ? 0x7FFF : 0xFFFF;
            return static_cast<std::uint16_t>(word | (longReset ? 0x2000 : 0));
        }
        case Series::kKX57x: {
            std::uint16_t word = 0x40FF;
            // With protection set, 0x40FF becomes 0x407F.
            word &= protect ? 0xFF7F : 0xFFFF;
            return static_cast<std::uint16_t>(word | (longReset ? 0x0010 : 0));
        }
        default:
            break;
    }
    // KX55x, and any series not handled above, builds the word here from five flags. For example,
    // crystal drive plus reset pin gives 0x42FF | 0x1000 | 0x0800 = 0x5AFF.
    std::uint16_t word = 0x42FF;
    word &= protect ? 0x7FFF : 0xFFFF;
    word |= longReset ? 0x2000 : 0;
    word |= flag(rec::kCrystalDrive) ? 0x1000 : 0;
    word |= flag(rec::kResetPin) ? 0x0800 : 0;
    word |= flag(rec::kP0PullUp) ? 0x0400 : 0;
    if (chipId() >= 0x51 && chipId() <= 0x54) {
        // These chips keep the manual-reset choice in bit 12 and have no
        // crystal-drive or P0 pull-up bits.
        word = static_cast<std::uint16_t>(((word & 0x0800) << 1) | (word & 0xE2FF) | 0x42FF);
    }
    return word;
}

// Odd indices 1, 3, 5 and 7 stay zero. Index 0 holds the protection byte, 2 the user byte, 4 and 6
// the two data bytes, and 8 to 11 the four WRP bytes.
std::array<std::uint8_t, 12> LibraryOptions::kx32OptionBytes() const {
    std::array<std::uint8_t, 12> bytes{};
    bytes[0] = flag(rec::kProtection) ? 0x00 : 0xA5;
    std::uint8_t user = 0xC0;
    // Here a set flag clears its bit. On KX32F, with the watchdog and USBD pull-up set and nothing
    // else, the user byte is 0xC0 | 0x20 | 0x08 | 0x01 = 0xE9.
    user |= flag(rec::kLongPowerOnReset) ? 0 : 0x20;
    if (series() == Series::kKX32F) {
        user |= flag(rec::kUsbdPullUp) ? 0 : 0x10;
        user |= flag(rec::kUsbdLowSpeed) ? 0 : 0x08;
    } else {
        // On KX32V both USBD bits are always set.
        user |= 0x18;
    }
    user |= flag(rec::kNoStandbyReset) ? 0x04 : 0;
    user |= flag(rec::kNoStopReset) ? 0x02 : 0;
    user |= flag(rec::kSoftwareWatchdog) ? 0x01 : 0;
    bytes[2] = user;
    bytes[4] = u8(rec::kData0);
    bytes[6] = u8(rec::kData1);
    std::copy_n(record_.begin() + rec::kWrp, 4, bytes.begin() + 8);
    return bytes;
}

std::uint8_t LibraryOptions::erasedDataFlashByte() const {
    // Erased DataFlash reads as 0x00 for every KX54x chip and for KX55x chip 0x55 only. All other
    // chips read 0xFF.
    const bool zeroErased = series() == Series::kKX54x || (series() == Series::kKX55x && chipId() == 0x55);
    return zeroErased ? 0x00 : 0xFF;
}

// The catalogue's chips of the options' series.
std::vector<const isp::ChipDesc*> LibraryOptions::seriesChips() const {
    static std::once_flag loaded;
    static isp::ChipCatalogue catalogue;
    // std::call_once makes concurrent first calls load the catalogue once. Every later call reuses
    // the same static object.
    std::call_once(loaded, [] { isp::LoadChipCatalogue(isp::defaultCatalogueFile(), catalogue); });
    // The catalogue numbers the first two series the other way round.
    std::int32_t mcuType = static_cast<std::int32_t>(series());
    if (series() == Series::kKX55x) {
        mcuType = isp::kSeriesKX55x;
    } else if (series() == Series::kKX56x) {
        mcuType = isp::kSeriesKX56x;
    }
    return isp::chipsOfSeries(catalogue, mcuType);
}

ChipFacts LibraryOptions::chip() const {
    // This is a linear search over the series' chips, and the first match wins. An unknown chip ID
    // yields facts with known false and all sizes zero.
    for (const isp::ChipDesc* chip : seriesChips()) {
        if (chip->chipid == chipId()) {
            return {true, chip->MaxFlashSize, chip->MaxEepromSize, chip->eepromStartAddr};
        }
    }
    return {};
}

bool LibraryOptions::seriesHasChipType(std::uint8_t chipType) const {
    // Each call filters the catalogue again, so a repeated check costs a full pass.
    const auto chips = seriesChips();
    return std::any_of(chips.begin(), chips.end(),
                       [chipType](const isp::ChipDesc* chip) { return chip->chipid == chipType; });
}

}  // namespace zyn::isplib
